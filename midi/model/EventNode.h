// EventNode: the base of every MIDI event of the in-memory MIDI model (channel and system
// events, tempo, user, meta and system-exclusive events, platform event holders). An event
// knows the track and pattern that hold it, its uid in the sequence tree, its status value
// without the channel, its position in beats and its channel.
// Events are held by shared_ptr and used by one thread at a time; `dumpout` lines go through
// safeprint (they appear on the main thread after the call). Made with std::make_shared
// (the plain constructor) or the kinds' static `make` factories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PatternNode;
class TrackNode;

// An event's place in the merged order of the file it was read from (the order a player that
// merges the file's tracks hears one tick's events in), or none (0) for an event made here.
// Places compare events of one time: the save writes a tick's events in the order of their
// places, the playback sends them so. 24 bits, held in three bytes so that a node stays as
// small as it was (a loaded song holds millions of them).
class EventPlace {
public:
    constexpr EventPlace() = default;
    constexpr explicit EventPlace(std::uint32_t place)
        : bytes_{static_cast<std::uint8_t>(place), static_cast<std::uint8_t>(place >> 8),
                 static_cast<std::uint8_t>(place >> 16)} {}
    constexpr std::uint32_t value() const {
        return bytes_[0] | (std::uint32_t{bytes_[1]} << 8) | (std::uint32_t{bytes_[2]} << 16);
    }
    constexpr bool known() const { return value() != 0; }

private:
    std::uint8_t bytes_[3] = {0, 0, 0};
};

class EventNode {
public:
    // [any-thread] A detached event: no track, no pattern, uid -1, status 0, position 0.0,
    // channel 0.
    EventNode() = default;
    virtual ~EventNode() = default;
    EventNode(const EventNode&) = delete;
    EventNode& operator=(const EventNode&) = delete;

    // The track and pattern that list the event (set when a track or pattern adds it). Held
    // weakly: the tree owns its events, not the other way round.
    std::weak_ptr<TrackNode> track;
    std::weak_ptr<PatternNode> pattern;
    // Identity in the sequence tree: -1 until a pattern or track adds the event.
    std::int64_t uid = -1;
    // Time in beats from the start of the sequence.
    double position = 0.0;
    // The two bytes last, where the kinds' own small fields can follow them without padding
    // (a loaded song holds millions of events).
    // Status value of the kind without the channel (0x90 for a note, 0xF8 for clock; 0 for
    // kinds without a MIDI status).
    std::uint8_t statusMask = 0;
    // MIDI channel 0–15 for channel events; 0 for system and meta events; 255 for tempo.
    std::uint8_t channel = 0;
    // Its place in the order of the file it was read from (none for an event made here). A note
    // keeps the place of its end beside it (MidiNoteEvent::endPlace).
    EventPlace place;

    // [any-thread] "0x%2X": "0x 5", "0xAB".
    static std::string toHex(std::uint8_t value);

    // [any-thread] Seven lines (pattern, track, uid, status mask, status byte, position,
    // channel) through safeprint.
    virtual void dumpout() const;

    // [any-thread] statusMask + channel. A sum above 255 is no status byte: it is never
    // wrapped into another status; channel events (0x80–0xEF) give statusMask | (channel &
    // 0x0F), others statusMask, and one warning is logged.
    std::uint8_t getStausByte() const;

protected:
    void dumpBase() const;
};
