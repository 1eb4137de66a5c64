// Test listener for sequence imports: records every report (operation and node) in order.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "midi/sequence/SequenceFoundDelegate.h"

namespace testing_support {

class RecordingSequenceDelegate : public SequenceFoundDelegate {
public:
    std::vector<std::pair<FoundOperation, std::shared_ptr<EventNode>>> reports;

#define QOV_RECORD_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>& event) override { reports.emplace_back(FoundOperation::name, event); }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_RECORD_FOUND)
#undef QOV_RECORD_FOUND
};

}  // namespace testing_support
