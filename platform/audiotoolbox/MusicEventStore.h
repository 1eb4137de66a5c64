// Internal to the music-sequence service: one stored event (time, type and its record bytes
// at a stable, 8-byte aligned address) and the plain content of a sequence that the Standard
// MIDI File codec reads into and writes from. Not for use outside platform/audiotoolbox.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audiotoolbox/MusicSequence.h"

namespace music_sequence_store {

// One event. Small records live inside the object, larger ones in one heap block; either way
// the bytes are zero-padded to at least the declared record's size so that a reader copying
// a declared record never reads past them.
class Event {
public:
    Event() = default;
    Event(MusicTimeStamp time, MusicEventType type, const void* record, std::uint32_t size,
          std::uint32_t minimumStored) {
        time_ = time;
        type_ = type;
        size_ = size;
        const std::uint32_t stored = size > minimumStored ? size : minimumStored;
        std::uint8_t* dst = small_;
        if (stored > sizeof(small_)) {
            big_.reset(new std::uint64_t[(stored + 7) / 8]);
            dst = reinterpret_cast<std::uint8_t*>(big_.get());
        }
        if (size) std::memcpy(dst, record, size);
        std::memset(dst + size, 0, (stored > sizeof(small_) ? (stored + 7) / 8 * 8 : sizeof(small_)) - size);
        stored_ = stored;
    }
    Event(Event&&) noexcept = default;
    Event& operator=(Event&&) noexcept = default;

    Event copy() const { return Event(time_, type_, data(), size_, stored_); }

    MusicTimeStamp time() const { return time_; }
    void setTime(MusicTimeStamp t) { time_ = t; }
    MusicEventType type() const { return type_; }
    std::uint32_t size() const { return size_; }
    const std::uint8_t* data() const { return big_ ? reinterpret_cast<const std::uint8_t*>(big_.get()) : small_; }
    std::uint8_t* data() { return big_ ? reinterpret_cast<std::uint8_t*>(big_.get()) : small_; }

    // Beats the event covers: a note's duration, 0 for every other kind.
    double duration() const {
        if (type_ != kMusicEventType_MIDINoteMessage) return 0.0;
        float d;
        std::memcpy(&d, data() + 4, sizeof d);
        return d;
    }

private:
    MusicTimeStamp time_ = 0.0;
    MusicEventType type_ = kMusicEventType_NULL;
    std::uint32_t size_ = 0;
    std::uint32_t stored_ = 0;
    alignas(8) std::uint8_t small_[24] = {};
    std::unique_ptr<std::uint64_t[]> big_;
};

// The declared size of each record (what a reader may copy at most without looking at its
// length field).
std::uint32_t declaredRecordSize(MusicEventType type);

struct TrackContent {
    std::vector<Event> events;  // sorted by time, equal times in insertion order
    MusicTimeStamp length = 0.0;
};

struct SequenceContent {
    std::int16_t resolution = 480;
    TrackContent tempo;
    std::vector<TrackContent> tracks;
};

// A read-only view of one track for the writer.
struct TrackView {
    std::vector<const Event*> events;
    MusicTimeStamp length = 0.0;
};

}  // namespace music_sequence_store
