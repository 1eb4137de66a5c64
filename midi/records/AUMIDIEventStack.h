// AUMIDIEventStack: a ring of MAXEVENTS pre-built MIDI event records of MAXBYTES data bytes each,
// handed out in turn by next(). The render block builds one when its render block is made (off
// the render thread) and takes one record per incoming MIDI event on the render thread, so the
// render thread can hold a copy of an event without allocating. One thread at a time, no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"

class AUMIDIEventStack {
public:
    static constexpr std::int64_t MAXEVENTS = 512;

    // [main-thread] Builds the ring: MAXEVENTS records of type MIDI, MAXBYTES zero bytes, time 0.
    AUMIDIEventStack();

    // [render-thread] The next record of the ring (0, 1, ..., 511, 0, ...). The caller may
    // overwrite it freely; it is handed out again after MAXEVENTS further calls. With an empty
    // ring a new record is made and returned (that path allocates).
    std::shared_ptr<AUMIDIEventEx> next();

    // [main-thread] The ring itself and the index next() hands out next.
    const std::vector<std::shared_ptr<AUMIDIEventEx>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<AUMIDIEventEx>> items) { items_ = std::move(items); }
    std::int64_t currentIndex() const { return currentIndex_; }
    void setCurrentIndex(std::int64_t index) { currentIndex_ = index; }

private:
    static std::shared_ptr<AUMIDIEventEx> makeRecord();

    std::vector<std::shared_ptr<AUMIDIEventEx>> items_;
    std::int64_t currentIndex_ = 0;
};
