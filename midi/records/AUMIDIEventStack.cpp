/*
 * Builds the ring of pool records and hands them out cyclically; each is made through the
 * byte-vector constructor with MAXBYTES bytes, so its capacity lets InitializeWith refill it in
 * place.
 */
#include "midi/records/AUMIDIEventStack.h"

std::shared_ptr<AUMIDIEventEx> AUMIDIEventStack::makeRecord() {
    return std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDI,
                                           std::vector<std::uint8_t>(AUMIDIEventEx::MAXBYTES, 0),
                                           AUMIDIEventEx::MAXBYTES, 0);
}

AUMIDIEventStack::AUMIDIEventStack() {
    items_.reserve(std::size_t(MAXEVENTS));
    for (std::int64_t i = 0; i < MAXEVENTS; ++i) items_.push_back(makeRecord());
}

std::shared_ptr<AUMIDIEventEx> AUMIDIEventStack::next() {
    if (items_.empty()) return makeRecord();
    // A negative index (only reachable through setCurrentIndex) restarts the ring too.
    if (currentIndex_ < 0 || currentIndex_ >= std::int64_t(items_.size())) currentIndex_ = 0;
    // Post-increment returns index k and leaves k + 1, which the check above wraps to 0 on the
    // next call.
    return items_[std::size_t(currentIndex_++)];
}
