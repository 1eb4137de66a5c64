// AUAudioUnitBusArray: the ordered input or output busses an audio unit shows to hosts. A unit
// builds its arrays on the main thread; hosts read them there (count, elements, type). Taking a
// bus in sets the bus's index and type to its place in the array.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnitBus.h"

class AUAudioUnit;

class AUAudioUnitBusArray {
public:
    // [main-thread] An array of `busType` owned by `owner` (may be null), holding `busses`
    // in order (null entries are dropped).
    AUAudioUnitBusArray(std::weak_ptr<AUAudioUnit> owner, AUAudioUnitBusType busType,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses = {});

    // [main-thread]
    NSInteger count() const { return NSInteger(busses_.size()); }
    // [main-thread] The bus at `index`; null when the index is outside the array.
    std::shared_ptr<AUAudioUnitBus> operator[](NSInteger index) const;
    AUAudioUnitBusType busType() const { return busType_; }
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }
    const std::vector<std::shared_ptr<AUAudioUnitBus>>& busses() const { return busses_; }

    // [main-thread] Replaces every bus (indexes and types renumbered).
    void replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses);

    // One-line text: type, count and each bus's format.
    std::string description() const;

private:
    std::weak_ptr<AUAudioUnit> owner_;
    AUAudioUnitBusType busType_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
};
