// What the parameter panel reads from the view controller that owns it: the unit's parameter
// list in ascending address order and the unit's parameter tree. The plug-in's view controller
// implements it; `QOVParameterTreeSource` serves a tree on its own (tools, tests).
// [main-thread]
#pragma once

#include <memory>
#include <vector>

#include "platform/audiotoolbox/AUParameters.h"

class QOVParametricViewSource {
public:
    virtual ~QOVParametricViewSource() = default;
    // [main-thread] Every parameter of the unit's tree, sorted by ascending address; empty when
    // there is no unit.
    virtual std::vector<std::shared_ptr<AUParameter>> getParameters() = 0;
    // [main-thread] The unit's parameter tree, or null.
    virtual std::shared_ptr<AUParameterTree> getParameterTree() = 0;
    // [main-thread] Touch editing holds the owner's own gestures off while a finger edits the
    // panel (true) and releases them (false). Sources without gestures ignore it.
    virtual void setTouchesLocked(bool) {}
};

// A source over one parameter tree (or none).
class QOVParameterTreeSource final : public QOVParametricViewSource {
public:
    explicit QOVParameterTreeSource(std::shared_ptr<AUParameterTree> tree) : tree_(std::move(tree)) {}
    std::vector<std::shared_ptr<AUParameter>> getParameters() override;
    std::shared_ptr<AUParameterTree> getParameterTree() override { return tree_; }

private:
    std::shared_ptr<AUParameterTree> tree_;
};
