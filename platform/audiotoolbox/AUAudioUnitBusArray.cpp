/*
 * Holds the ordered busses of one direction and renumbers them whenever the set changes. The
 * constructor goes through replaceBusses, so busses given at creation get their index and type the
 * same way as later replacements.
 */
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"

#include <algorithm>

AUAudioUnitBusArray::AUAudioUnitBusArray(std::weak_ptr<AUAudioUnit> owner, AUAudioUnitBusType busType,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses)
    : owner_(std::move(owner)), busType_(busType) {
    replaceBusses(std::move(busses));
}

std::shared_ptr<AUAudioUnitBus> AUAudioUnitBusArray::operator[](NSInteger index) const {
    // Out-of-range indexes, negative ones included, yield null instead of reading past the vector.
    if (index < 0 || index >= count()) return nullptr;
    return busses_[std::size_t(index)];
}

void AUAudioUnitBusArray::replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses) {
    // Nulls are removed before numbering so indexes stay contiguous: given {A, null, B}, A gets 0
    // and B gets 1.
    std::erase(busses, nullptr);
    busses_ = std::move(busses);
    for (std::size_t i = 0; i < busses_.size(); ++i) {
        busses_[i]->setIndex(NSInteger(i));
        // The array's type overwrites whatever type the bus had before.
        busses_[i]->setBusType(busType_);
    }
}

std::string AUAudioUnitBusArray::description() const {
    std::string text = std::string("<AUAudioUnitBusArray ") + AUAudioUnitBusTypeName(busType_) +
                       " count: " + std::to_string(busses_.size());
    for (const auto& bus : busses_) text += "; " + bus->description();
    return text + ">";
}
