#include "platform/audiotoolbox/MidiFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace midi_file {

using music_sequence_store::Event;
using music_sequence_store::EventList;
using music_sequence_store::kNone;
using music_sequence_store::SequenceContent;
using music_sequence_store::TrackContent;
using music_sequence_store::TrackRef;
using music_sequence_store::TrackView;

namespace {

constexpr std::uint64_t kMaxDelta = 0x0FFFFFFF;

// What bridges a gap wider than a delta can say: an empty sequencer-specific meta event. A
// meta event is never sent to an instrument, and one without a manufacturer id is nobody's, so
// every player passes over it and a merged playback of the tracks stays note for note what it
// was. (A channel message such as a note-off would not: the key it names may be sounding on
// another track, or the filler may stand in the tempo track.) Its length is written in two
// bytes (80 00), which every reader decodes as 0 but which no other event of ours ever has, as
// the writer spells every length in the fewest bytes: our reader drops exactly this sequence
// and so never mistakes a song's own event for a filler, nor reads one back as an event.
constexpr std::uint8_t kGapFiller[] = {0xFF, 0x7F, 0x80, 0x00};

// ---- Reading --------------------------------------------------------------------------------

class Cursor {
public:
    Cursor(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
    bool atEnd() const { return p_ >= end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    bool byte(std::uint8_t& b) {
        if (p_ >= end_) return false;
        b = *p_++;
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool vlq(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b)) return false;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    // Past a gap filler (kGapFiller, after its FF) when one stands here.
    bool skipGapFiller() {
        constexpr std::size_t n = sizeof kGapFiller - 1;
        if (remaining() < n || std::memcmp(p_, kGapFiller + 1, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool take(std::uint32_t n, const std::uint8_t*& at) {
        if (n > remaining()) return false;
        at = p_;
        p_ += n;
        return true;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Data bytes after a system status inside an F7 escape, or -1 for statuses that are not a
// single system common or real-time message.
int systemDataCount(std::uint8_t status) {
    switch (status) {
        case 0xF1: case 0xF3: return 1;
        case 0xF2: return 2;
        case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 0;
        default: return -1;
    }
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The sources (a file's chunks, a sequence's tracks) that still have events, by the tick of
// their next event: the earliest tick's sources are taken together, in ascending order. A few
// sources (a file's usual 17 chunks, nearly all busy at every tick) are scanned; many go
// through a heap.
class TickQueue {
public:
    explicit TickQueue(std::size_t sources) : scanned_(sources <= kScanned) {
        if (scanned_) ticks_.assign(sources, kEmpty);
    }
    bool empty() const { return count_ == 0; }
    void push(std::uint64_t tick, std::uint32_t source) {
        ++count_;
        if (scanned_) {
            ticks_[source] = tick;
        } else {
            heap_.emplace_back(tick, source);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
    }
    // Takes the sources of the earliest tick into `out` (ascending) and returns the tick.
    std::uint64_t takeEarliest(std::vector<std::uint32_t>& out) {
        out.clear();
        if (scanned_) {
            const std::uint64_t tick = *std::min_element(ticks_.begin(), ticks_.end());
            for (std::uint32_t i = 0; i < ticks_.size(); ++i) {
                if (ticks_[i] != tick) continue;
                out.push_back(i);
                ticks_[i] = kEmpty;
            }
            count_ -= out.size();
            return tick;
        }
        const std::uint64_t tick = heap_.front().first;
        while (!heap_.empty() && heap_.front().first == tick) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            out.push_back(heap_.back().second);
            heap_.pop_back();
        }
        count_ -= out.size();
        return tick;
    }

private:
    static constexpr std::size_t kScanned = 32;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    using Next = std::pair<std::uint64_t, std::uint32_t>;
    static bool later(const Next& a, const Next& b) { return a > b; }
    const bool scanned_;
    std::vector<std::uint64_t> ticks_;  // scanned: each source's next tick, kEmpty when out
    std::vector<Next> heap_;
    std::size_t count_ = 0;
};

// Reads the track chunks of one file in the order a player that merges them hears them: by
// tick, the events of one tick in chunk order (a chunk's own in their order there). Each event
// goes straight into the track it ends up in (the tempo track, and either one track per chunk,
// flag 0, or one per channel plus one for the rest, flag 1), so every track comes out in time
// order, and takes the next place in that order (MusicSequence.h). Notes are paired as that
// player pairs them: a note-off ends the oldest sounding note of its channel and key, whichever
// chunk holds either; one that finds none ends nothing and is left out (counted), and a note no
// note-off ends lasts to the end of the song (counted).
class Reader {
public:
    Reader(std::uint16_t format, std::uint16_t division, MusicSequenceLoadFlags flags, const Limits& limits)
        : format_(format), ppq_(division), split_(flags & kMusicSequenceLoadSMF_ChannelsToTracks), limits_(limits) {
        // The first tick at or past the end of the time line, so that each event's tick is
        // checked without a division.
        lastTick_ = static_cast<std::uint64_t>(kMusicTimeStamp_EndOfTrack * ppq_);
        while (lastTick_ > 0 && beats(lastTick_ - 1) >= kMusicTimeStamp_EndOfTrack) --lastTick_;
        while (beats(lastTick_) < kMusicTimeStamp_EndOfTrack) ++lastTick_;
    }

    // A chunk's bytes, in file order; read by run().
    void addChunk(const std::uint8_t* p, std::size_t n) { chunks_.emplace_back(p, n); }
    // Reads every chunk; false when the file is refused.
    bool run();
    // Why run() refused the file: a limit's status, or kMusicSequenceErr_InvalidFile.
    OSStatus failure() const { return failure_; }
    // False when the file makes more tracks than a file can hold again.
    bool finish(SequenceContent& result);

private:
    // The link kept in a sounding note's record (bytes 3-7: its release velocity and duration
    // once it ends) to the next sounding note of its key: that note's slot (3 bytes) and the
    // track that holds it (2 bytes: flag 1 its channel, flag 0 its chunk).
    static constexpr std::uint32_t kLinkSlots = 0xFFFFFF;  // slot kLinkSlots: no next note
    // A sounding note: its event (which stays put while the chunks are read: slots never move)
    // and the track that holds it (flag 1: its channel; flag 0: its chunk).
    struct Sounding {
        Event* note = nullptr;
        std::uint32_t track = 0;
    };
    // The notes of one channel and key still sounding, oldest first, chained through the note
    // records (see kLinkSlots): the first at hand with its track, and the last by its slot and
    // track (kLinkSlots while the first is the only one). 16 bytes, four keys a cache line.
    struct OpenKey {
        Event* head = nullptr;
        std::uint32_t tailSlot = kLinkSlots;
        std::uint16_t headTrack = 0;
        std::uint16_t tailTrack = 0;
    };
    static_assert(sizeof(OpenKey) == 16);
    // A chunk being read.
    struct Chunk {
        Chunk(const std::uint8_t* p, std::size_t n) : cursor(p, n) {}
        Cursor cursor;
        std::uint64_t tick = 0;     // of the next event (once advance() has read its delta)
        std::uint8_t running = 0;   // running status
        bool done = false;          // its end of track, or its bytes, reached
        std::uint64_t endTick = 0;  // the end of track, or where the chunk ran out
        TrackContent track;         // flag 0
        // Flag 1: the channels of its notes and channel messages, and its names (slots in rest_).
        std::uint16_t channels = 0;
        std::vector<std::uint32_t> names;
    };
    // Up to this many chunks are scanned for the earliest tick; more go through a TickQueue.
    static constexpr std::size_t kScannedChunks = 32;

    double beats(std::uint64_t tick) const { return static_cast<double>(tick) / ppq_; }
    // The tick of a time beats() made: within a few ulps of a whole number (never near a half),
    // so adding a half and truncating rounds it as llround would, without a library call.
    std::uint64_t tickOf(double beats) const { return static_cast<std::uint64_t>(beats * ppq_ + 0.5); }

    // The track of a non-tempo event of chunk `c`; `channel` < 16 for channel and note events.
    TrackContent& track(std::size_t c, int channel) {
        if (!split_) return chunks_[c].track;
        return channel >= 0 ? channels_[channel] : rest_;
    }
    TrackContent& noteTrack(std::uint32_t id) { return split_ ? channels_[id] : chunks_[id].track; }
    // The next sounding note of `note`'s key, from the link in its record; none at the end.
    Sounding linkOf(const Event& note) {
        const std::uint8_t* rec = note.data();
        const std::uint32_t slot = rec[3] | (std::uint32_t{rec[4]} << 8) | (std::uint32_t{rec[5]} << 16);
        if (slot == kLinkSlots) return {};
        const auto track = static_cast<std::uint32_t>(rec[6] | (rec[7] << 8));
        return {&noteTrack(track).events.at(slot), track};
    }
    // Links `note` to the next sounding note of its key, `slot` of the track `track` names.
    static void setLink(Event& note, std::uint32_t track, std::uint32_t slot) {
        std::uint8_t* rec = note.data();
        rec[3] = static_cast<std::uint8_t>(slot);
        rec[4] = static_cast<std::uint8_t>(slot >> 8);
        rec[5] = static_cast<std::uint8_t>(slot >> 16);
        rec[6] = static_cast<std::uint8_t>(track);
        rec[7] = static_cast<std::uint8_t>(track >> 8);
    }
    std::uint32_t nextPlace() { return place_ < music_sequence_store::kMaxPlace ? place_++ : place_; }
    // Counts (unless `counted` is false) and stores one event at the next place; kNone past the
    // cap or out of slots.
    std::uint32_t store(TrackContent& to, MusicTimeStamp t, MusicEventType type, const void* head,
                        std::uint32_t headSize, const void* tail = nullptr, std::uint32_t tailSize = 0,
                        bool counted = true) {
        if (counted) {
            if (count_ >= limits_.events) {
                failure_ = kMusicSequenceErr_TooManyEvents;
                return kNone;
            }
            ++count_;
        }
        to.length = std::max(to.length, t);
        return to.events.append(t, type, head, headSize, tail, tailSize, nextPlace());
    }
    // Where the reading of a chunk stands, held in locals while one tick of it is read.
    struct Position {
        Cursor cursor;
        std::uint64_t tick;   // of the next event (once its delta is read)
        std::uint8_t running;
        bool done;
        std::uint64_t endTick;
    };
    // Reads the delta of the next event, or marks the chunk done at its end.
    [[gnu::always_inline]] bool advance(Position& at);
    // Reads chunk c's event at `at` (whose tick is at `t` beats).
    [[gnu::always_inline]] bool event(std::size_t c, Position& at, MusicTimeStamp t);
    // Reads chunk c's events of its next tick; false when the file is refused.
    bool readTick(std::size_t c, MusicTimeStamp t);
    // `counted` false for a place stamp within the allowance.
    bool meta(std::size_t c, MusicTimeStamp t, std::uint8_t type, const std::uint8_t* data, std::uint32_t n,
              bool counted);
    void endChunk(std::size_t c);
    bool noteOn(std::size_t c, MusicTimeStamp t, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity);
    void noteOff(std::uint64_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t release);
    void end(const Sounding& note, std::uint64_t tick, std::uint8_t release, std::uint32_t place);

    // Counts the data bytes a length field names; false past the cap.
    bool countData(std::uint32_t n) {
        dataBytes_ += n;
        if (dataBytes_ <= limits_.dataBytes) return true;
        failure_ = kMusicSequenceErr_TooMuchData;
        return false;
    }
    // True for a place stamp the allowance still covers (and takes it from the allowance).
    bool uncountedStamp(std::uint8_t type, std::uint32_t n) {
        if (!isPlaceStamp(type, n) || stamps_ >= limits_.placeStamps) return false;
        ++stamps_;
        return true;
    }

    const std::uint16_t format_;
    const double ppq_;
    const bool split_;
    const Limits limits_;
    std::uint64_t lastTick_ = 0;  // ticks from here on lie past kMusicTimeStamp_EndOfTrack
    std::size_t count_ = 0;
    std::size_t dataBytes_ = 0;
    OSStatus failure_ = kMusicSequenceErr_InvalidFile;
    std::size_t stamps_ = 0;
    std::uint32_t place_ = 1;  // the next place
    TrackContent tempo_;
    std::vector<Chunk> chunks_;
    TrackContent channels_[16];  // flag 1
    TrackContent rest_;          // flag 1
    // Notes still sounding, per channel and key.
    OpenKey open_[2048];
    // The entry of a channel and key in open_: the 16 channels of one key side by side, so that
    // the keys in use lie together whatever channels play them.
    static std::size_t openKey(std::uint8_t channel, std::uint8_t key) { return std::size_t{key} << 4 | channel; }
    static_assert(kMaxChunks - 1 <= 0xFFFF, "a chunk's index fits an OpenKey's track");
    std::uint64_t strayOffs_ = 0;
    std::uint64_t unended_ = 0;
};

static_assert(2 * kMaxEvents + kMaxPlaceStamps + 2 <= music_sequence_store::kMaxPlace,
              "every place a file's events take fits a place");

bool Reader::meta(std::size_t c, MusicTimeStamp t, std::uint8_t type, const std::uint8_t* data, std::uint32_t n,
                  bool counted) {
    // The tempo track takes every meta event of a format-1 conductor chunk, and the
    // time-keeping ones (time and key signature, SMPTE offset) of a format-0 file.
    const bool toTempo = format_ == 1 ? c == 0 : type == 0x58 || type == 0x59 || type == 0x54;
    const std::uint8_t head[8] = {type, 0, 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    const std::uint32_t slot =
        store(toTempo ? tempo_ : track(c, -1), t, kMusicEventType_Meta, head, 8, data, n, counted);
    if (slot == kNone) return false;
    // Track, instrument, program and device names name the chunk they stand in.
    if (split_ && !toTempo && (type == 0x03 || type == 0x04 || type == 0x08 || type == 0x09))
        chunks_[c].names.push_back(slot);
    return true;
}

// A chunk whose notes and channel messages all use one channel: that channel's track takes the
// chunk's names, at their places among its events, so they stay with the part they name. Any
// other chunk leaves them on the track of the other events.
void Reader::endChunk(std::size_t c) {
    Chunk& chunk = chunks_[c];
    if (!split_ || chunk.names.empty() || std::popcount(chunk.channels) != 1) return;
    const int channel = std::countr_zero(chunk.channels);
    TrackContent& to = channels_[channel];
    for (const std::uint32_t slot : chunk.names) {
        const Event& name = rest_.events.at(slot);
        // Before the first event of a later time or place (names stand near the front).
        std::uint32_t before = to.events.first();
        while (before != kNone) {
            const Event& e = to.events.at(before);
            if (e.time() > name.time() || (e.time() == name.time() && e.place() > name.place())) break;
            before = to.events.next(before);
        }
        to.events.insertBefore(before, name.time(), name.type(), name.data(), name.size(), name.place());
        to.length = std::max(to.length, name.time());
        rest_.events.erase(slot);
    }
    chunk.names.clear();
    chunk.names.shrink_to_fit();
}

bool Reader::noteOn(std::size_t c, MusicTimeStamp t, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    TrackContent& to = track(c, channel);
    // Linked to no next note yet (slot kLinkSlots, track 0).
    const std::uint8_t rec[8] = {channel, key, velocity, 0xFF, 0xFF, 0xFF, 0, 0};
    const std::uint32_t i = store(to, t, kMusicEventType_MIDINoteMessage, rec, 8);
    if (i == kNone) return false;
    if (i >= kLinkSlots) {  // more slots than a link can name: only with caps past a file's
        failure_ = kMusicSequenceErr_TooManyEvents;
        return false;
    }
    const std::uint32_t id = split_ ? channel : static_cast<std::uint32_t>(c);
    OpenKey& open = open_[openKey(channel, key)];
    if (open.head == nullptr) {
        open.head = &to.events.at(i);
        open.headTrack = static_cast<std::uint16_t>(id);
        return true;
    }
    // Another note of the key sounds: the last one links to this one, which becomes the last.
    setLink(open.tailSlot == kLinkSlots ? *open.head : noteTrack(open.tailTrack).events.at(open.tailSlot), id, i);
    open.tailSlot = i;
    open.tailTrack = static_cast<std::uint16_t>(id);
    return true;
}

// Gives a sounding note its end: duration up to `tick`, the release velocity and the place.
void Reader::end(const Sounding& note, std::uint64_t tick, std::uint8_t release, std::uint32_t place) {
    TrackContent& track = noteTrack(note.track);
    Event& on = *note.note;
    std::uint8_t* rec = on.data();
    rec[3] = release;
    const std::uint64_t start = tickOf(on.time());
    const float duration = static_cast<float>(static_cast<double>(tick > start ? tick - start : 0) / ppq_);
    std::memcpy(rec + 4, &duration, 4);
    on.setEndPlace(place);
    track.length = std::max(track.length, on.time() + on.duration());
}

void Reader::noteOff(std::uint64_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t release) {
    OpenKey& open = open_[openKey(channel, key)];
    const Sounding note{open.head, open.headTrack};
    if (note.note == nullptr) {
        ++strayOffs_;  // ends no sounding note: nothing to keep
        return;
    }
    if (open.tailSlot == kLinkSlots) {  // the only one: no link to follow
        open = {};
    } else {
        const Sounding next = linkOf(*note.note);
        open.head = next.note;
        open.headTrack = static_cast<std::uint16_t>(next.track);
        if (next.note == &noteTrack(open.tailTrack).events.at(open.tailSlot)) open.tailSlot = kLinkSlots;
    }
    end(note, tick, release, nextPlace());
}

inline bool Reader::advance(Position& at) {
    if (at.done) return true;
    if (at.cursor.atEnd()) {
        at.done = true;
        at.endTick = at.tick;
        return true;
    }
    std::uint32_t delta;
    if (!at.cursor.vlq(delta)) return false;
    at.tick += delta;
    return at.tick < lastTick_;
}

bool Reader::readTick(std::size_t c, MusicTimeStamp t) {
    Chunk& chunk = chunks_[c];
    Position at{chunk.cursor, chunk.tick, chunk.running, chunk.done, chunk.endTick};
    const std::uint64_t tick = at.tick;
    bool ok = true;
    do {
        if (!event(c, at, t) || !advance(at)) {
            ok = false;
            break;
        }
    } while (!at.done && at.tick == tick);
    chunk.cursor = at.cursor;
    chunk.tick = at.tick;
    chunk.running = at.running;
    chunk.done = at.done;
    chunk.endTick = at.endTick;
    return ok;
}

inline bool Reader::event(std::size_t c, Position& at, MusicTimeStamp t) {
    Cursor& cur = at.cursor;
    const std::uint64_t tick = at.tick;
    std::uint8_t b;
    if (!cur.byte(b)) return false;
    if (b == 0xFF) {
        std::uint8_t type;
        std::uint32_t len;
        const std::uint8_t* data;
        if (cur.skipGapFiller()) return true;  // carries only time
        if (!cur.byte(type) || !cur.vlq(len) || !cur.take(len, data)) return false;
        const bool counted = !uncountedStamp(type, len);
        if (counted && !countData(len)) return false;
        if (type == 0x2F) {  // the end of track; later bytes are ignored
            at.done = true;
            at.endTick = tick;
            return true;
        }
        if (type == 0x51) {
            if (len != 3) return false;
            const std::uint32_t us = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
            if (us == 0) return false;
            const double bpm = 60'000'000.0 / us;
            return store(tempo_, t, kMusicEventType_ExtendedTempo, &bpm, 8) != kNone;
        }
        return meta(c, t, type, data, len, counted);
    }
    if (b == 0xF0 || b == 0xF7) {
        std::uint32_t len;
        const std::uint8_t* data;
        if (!cur.vlq(len) || !cur.take(len, data) || !countData(len)) return false;
        std::uint32_t stored = kNone;
        if (b == 0xF0) {
            // Raw data keeps the F0: u32 length, F0, the bytes.
            const std::uint32_t count = len + 1;
            const std::uint8_t head[5] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                          static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24),
                                          0xF0};
            stored = store(track(c, -1), t, kMusicEventType_MIDIRawData, head, 5, data, len);
        } else {
            // An escape holding exactly one system common or real-time message becomes that
            // message; anything else (also an empty escape) stays raw data as it is.
            const int count = len ? systemDataCount(data[0]) : -1;
            if (count >= 0 && len == static_cast<std::uint32_t>(count) + 1 &&
                std::all_of(data + 1, data + len, [](std::uint8_t x) { return x < 0x80; })) {
                const std::uint8_t rec[4] = {data[0], count > 0 ? data[1] : std::uint8_t{0},
                                             count > 1 ? data[2] : std::uint8_t{0}, 0};
                stored = store(track(c, -1), t, kMusicEventType_MIDIChannelMessage, rec, 4);
            } else {
                const std::uint8_t head[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                              static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
                stored = store(track(c, -1), t, kMusicEventType_MIDIRawData, head, 4, data, len);
            }
        }
        return stored != kNone;
    }
    if (b > 0xF0) return false;  // system messages only inside an F7 escape
    std::uint8_t status;
    std::uint8_t d1;
    if (b & 0x80) {
        status = b;
        at.running = b;
        if (!cur.byte(d1)) return false;
    } else {
        if (!at.running) return false;  // data without a status
        status = at.running;
        d1 = b;
    }
    std::uint8_t d2 = 0;
    const std::uint8_t hi = status & 0xF0;
    if (hi != 0xC0 && hi != 0xD0) {
        if (!cur.byte(d2)) return false;
    }
    if ((d1 | d2) & 0x80) return false;
    const std::uint8_t ch = status & 0x0F;
    if (hi == 0x90 && d2 > 0) {
        if (!noteOn(c, t, ch, d1, d2)) return false;
        chunks_[c].channels |= static_cast<std::uint16_t>(1u << ch);
    } else if (hi == 0x80 || hi == 0x90) {
        noteOff(tick, ch, d1, hi == 0x80 ? d2 : 0);
    } else {
        const std::uint8_t rec[4] = {status, d1, d2, 0};
        if (store(track(c, ch), t, kMusicEventType_MIDIChannelMessage, rec, 4) == kNone) return false;
        chunks_[c].channels |= static_cast<std::uint16_t>(1u << ch);
    }
    return true;
}

bool Reader::run() {
    // A chunk's events of one tick are read together, the chunks of one tick in their order.
    // `nextTick`: the tick of each chunk's next event, kOut once the chunk is done.
    constexpr std::uint64_t kOut = ~std::uint64_t{0};
    std::vector<std::uint64_t> nextTick(chunks_.size(), kOut);
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        Chunk& chunk = chunks_[c];
        Position at{chunk.cursor, 0, 0, false, 0};
        if (!advance(at)) return false;
        chunk.cursor = at.cursor;
        chunk.tick = at.tick;
        chunk.done = at.done;
        chunk.endTick = at.endTick;
        if (chunk.done) endChunk(c);
        else nextTick[c] = chunk.tick;
    }
    // Reads chunk c's events of `tick` (at `t` beats), then notes where it goes on.
    auto readAt = [&](std::size_t c, MusicTimeStamp t) {
        if (!readTick(c, t)) return false;
        const Chunk& chunk = chunks_[c];
        if (chunk.done) {
            nextTick[c] = kOut;
            endChunk(c);
        } else {
            nextTick[c] = chunk.tick;
        }
        return true;
    };
    if (chunks_.size() <= kScannedChunks) {
        // A few chunks (a file's usual 17, nearly all busy at every tick): the earliest tick
        // found by a scan, then its chunks read in order. A chunk read has moved past the tick.
        for (;;) {
            std::uint64_t tick = kOut;
            for (const std::uint64_t n : nextTick) tick = std::min(tick, n);
            if (tick == kOut) break;
            const MusicTimeStamp t = beats(tick);  // once for all the tick's chunks
            for (std::size_t c = 0; c < nextTick.size(); ++c) {
                if (nextTick[c] == tick && !readAt(c, t)) return false;
            }
        }
    } else {
        // Many chunks: through a heap.
        TickQueue queue(chunks_.size());
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            if (nextTick[c] != kOut) queue.push(nextTick[c], static_cast<std::uint32_t>(c));
        }
        std::vector<std::uint32_t> due;
        while (!queue.empty()) {
            const MusicTimeStamp t = beats(queue.takeEarliest(due));
            for (const std::uint32_t c : due) {
                if (!readAt(c, t)) return false;
                if (nextTick[c] != kOut) queue.push(nextTick[c], c);
            }
        }
    }
    // Notes no note-off ended sound to the end of the song, where a player stops.
    std::uint64_t songEnd = 0;
    for (const Chunk& chunk : chunks_) songEnd = std::max(songEnd, chunk.endTick);
    const std::uint32_t endPlace = nextPlace();
    for (std::size_t k = 0; k < std::size(open_); ++k) {
        for (Sounding note{open_[k].head, open_[k].headTrack}; note.note != nullptr;) {
            const Sounding next = linkOf(*note.note);
            end(note, songEnd, 0, endPlace);
            ++unended_;
            note = next;
        }
        open_[k] = {};
    }
    return true;
}

bool Reader::finish(SequenceContent& result) {
    result.resolution = static_cast<std::int16_t>(ppq_);
    result.strayNoteOffs = strayOffs_;
    result.unendedNotes = unended_;
    auto lengthOf = [&](const Chunk& c) { return beats(c.endTick); };
    // Every track took its events in time order.
    result.tempo = std::move(tempo_);
    if (format_ == 1) result.tempo.length = std::max(result.tempo.length, lengthOf(chunks_[0]));
    if (split_) {
        // The tracks made per channel end at their last events; the song's end (a chunk's end
        // of track after its last event: the silence after the last note) stays on the tempo
        // track where none of them reaches it.
        double songEnd = 0.0;
        for (const Chunk& c : chunks_) songEnd = std::max(songEnd, lengthOf(c));
        double reached = result.tempo.length;
        for (int ch = 0; ch < 16; ++ch) {
            TrackContent& t = channels_[ch];
            if (t.events.empty()) continue;
            reached = std::max(reached, t.length);
            result.tracks.push_back(std::move(t));
        }
        if (!rest_.events.empty()) {
            reached = std::max(reached, rest_.length);
            result.tracks.push_back(std::move(rest_));
        }
        if (songEnd > reached) result.tempo.length = songEnd;
    } else {
        result.tracks.reserve(chunks_.size());
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            // A format-1 conductor chunk becomes a track only when it carries more than meta events.
            if (format_ == 1 && i == 0 && chunks_[0].track.events.empty()) continue;
            TrackContent& t = chunks_[i].track;
            t.length = std::max(t.length, lengthOf(chunks_[i]));
            result.tracks.push_back(std::move(t));
        }
    }
    // Every track must fit a file's 16-bit chunk count again: with 65,535 tracks the first one
    // is the conductor chunk's own (it held events besides meta events), which the writer
    // writes back into that chunk.
    return result.tracks.size() <= kMaxChunks;
}

// ---- Writing --------------------------------------------------------------------------------

// The nearest tick, halves away from zero (as llround); 0 for a time before the start, for NaN
// and for one of 2^63 ticks or more (which llround cannot hold). Without the library call: the
// writer takes two of these per note.
std::uint64_t toTick(double beats, double ppq) {
    const double y = beats * ppq;
    if (!(y >= 0.0 && y < 0x1p63)) return 0;
    std::uint64_t tick = static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
    // y less its whole ticks is exact: the whole part is y's own (below 2^53) or y itself.
    if (y - static_cast<double>(tick) >= 0.5) ++tick;
    return tick;
}

// Where the writer's bytes go: the file's own buffer, in which each chunk has a region of the
// size its tracks' events suggest, in chunk order, with room for the header before the first
// and each chunk's 8-byte header before its region. Bytes past a chunk's region go to a spill
// buffer of that chunk. At the end the chunks are closed up in place behind their headers
// (the buffer grows only when the spills need it), so that a file costs about its own size
// once, not a second time for chunks copied into it.
class ChunkBytes {
public:
    static constexpr std::size_t kHeader = 14;  // the file's header
    static constexpr std::size_t kChunkHeader = 8;

    ChunkBytes(std::size_t chunks, const std::vector<std::size_t>& estimates) : regions_(chunks), spills_(chunks) {
        std::size_t at = kHeader;
        for (std::size_t c = 0; c < chunks; ++c) {
            at += kChunkHeader;
            regions_[c].start = at;
            regions_[c].room = estimates[c];
            at += estimates[c];
        }
        file_.resize(at);
        base_ = file_.data();
    }
    std::size_t size(std::size_t chunk) const { return regions_[chunk].size + spills_[chunk].size(); }
    std::size_t total() const { return total_; }
    void put(std::size_t chunk, const std::uint8_t* p, std::size_t n) {
        Region& r = regions_[chunk];
        total_ += n;
        // A chunk that spilled has a full region, so its later bytes spill too.
        if (r.room - r.size >= n) {
            std::uint8_t* at = base_ + r.start + r.size;
            // The short messages (nearly every event) byte by byte; payloads in one copy.
            if (n <= 8) {
                for (std::size_t i = 0; i < n; ++i) at[i] = p[i];
            } else {
                std::memcpy(at, p, n);
            }
            r.size += n;
            return;
        }
        spill(chunk, p, n);
    }
    void put(std::size_t chunk, std::initializer_list<std::uint8_t> bytes) { put(chunk, bytes.begin(), bytes.size()); }
    void vlq(std::size_t chunk, std::uint32_t v) {
        std::uint8_t buf[4];
        put(chunk, buf, vlqInto(buf, v));
    }
    // `v` as a variable-length quantity into `out` (4 bytes at most); its length.
    static std::size_t vlqInto(std::uint8_t* out, std::uint32_t v) {
        if (v < 0x80) {
            out[0] = static_cast<std::uint8_t>(v);
            return 1;
        }
        std::uint8_t buf[4];
        int n = 0;
        buf[3] = v & 0x7F;
        while (v >>= 7) buf[3 - ++n] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        std::memcpy(out, buf + 3 - n, static_cast<std::size_t>(n) + 1);
        return static_cast<std::size_t>(n) + 1;
    }
    // The whole file: `header` (kHeader bytes), then each chunk behind its header. Each chunk's
    // body must fit its 32-bit length.
    std::vector<std::uint8_t> finish(const std::uint8_t* header) {
        const std::size_t chunks = regions_.size();
        // First every region's bytes packed to the left, chunk by chunk (each moves left or
        // stays, onto bytes already moved or free).
        std::vector<std::size_t> packed(chunks);
        std::size_t at = kHeader;
        for (std::size_t c = 0; c < chunks; ++c) {
            at += kChunkHeader;
            packed[c] = at;
            if (at != regions_[c].start) std::memmove(base_ + at, base_ + regions_[c].start, regions_[c].size);
            at += regions_[c].size;
        }
        const std::size_t whole = kHeader + kChunkHeader * chunks + total_;
        if (file_.size() < whole) file_.resize(whole);
        base_ = file_.data();
        // Then each chunk, the last first, to its place with its spill behind it (each moves
        // right or stays, over bytes of chunks already moved or free), its header before it.
        std::size_t end = whole;
        for (std::size_t c = chunks; c-- > 0;) {
            const std::size_t length = size(c);
            const std::size_t place = end - length;
            if (place != packed[c]) std::memmove(base_ + place, base_ + packed[c], regions_[c].size);
            if (!spills_[c].empty()) std::memcpy(base_ + place + regions_[c].size, spills_[c].data(), spills_[c].size());
            std::vector<std::uint8_t>().swap(spills_[c]);
            const std::uint8_t head[kChunkHeader] = {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(length >> 24),
                                                     static_cast<std::uint8_t>(length >> 16),
                                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
            std::memcpy(base_ + place - kChunkHeader, head, kChunkHeader);
            end = place - kChunkHeader;
        }
        std::memcpy(base_, header, kHeader);
        file_.resize(whole);
        return std::move(file_);
    }

private:
    struct Region {
        std::size_t start = 0;
        std::size_t size = 0;
        std::size_t room = 0;
    };
    [[gnu::noinline]] void spill(std::size_t chunk, const std::uint8_t* p, std::size_t n) {
        // The region filled first, so that a chunk's bytes are its region's, then its spill's.
        Region& r = regions_[chunk];
        const std::size_t fits = r.room - r.size;
        if (fits) std::memcpy(base_ + r.start + r.size, p, fits);
        r.size += fits;
        std::vector<std::uint8_t>& s = spills_[chunk];
        if (s.empty()) s.reserve(std::max<std::size_t>(r.room / 2, 64));
        s.insert(s.end(), p + fits, p + n);
    }

    std::vector<std::uint8_t> file_;
    std::uint8_t* base_ = nullptr;
    std::vector<Region> regions_;
    std::vector<std::vector<std::uint8_t>> spills_;
    std::size_t total_ = 0;
};

// The events of one track in order: an event list's (TrackRef) or a view's (TrackView).
struct ListCursor {
    const EventList* list;
    std::uint32_t slot;
    const Event* get() const { return slot == kNone ? nullptr : &list->at(slot); }
    void next() { slot = list->next(slot); }
};
struct ViewCursor {
    const std::vector<const Event*>* events;
    std::size_t index;
    const Event* get() const { return index < events->size() ? (*events)[index] : nullptr; }
    void next() { ++index; }
};

// Writes the chunks of a sequence: chunk 0 the tempo track (shared with the first track when
// the file has every chunk it can count), then one chunk per track.
//
// The events of one tick go out in the order of their places (MusicSequence.h), which is the
// order in which a player that merges the chunks must hear them. An event without a place
// keeps the spot after the event before it in track order (the tick's events of the tempo
// track, then of each track, a track's own in its order, the offs of its notes begun earlier
// first), so a song that has no places is written as its tracks lay it out. Each event goes
// into the chunk of its own track unless the order needs it elsewhere: as few events as can be
// (channel events before others kept) move into the chunk of the event they must precede (or,
// at a tick's end, follow), where the merged chunks give them their order. A player hears the
// same; a load with a track per channel puts them back on their channels' tracks. The tempo
// chunk takes no event of another track, and keeps its own events that come before any other
// track's at their tick (its others move out: a tempo event reads back on the tempo track from
// any chunk).
//
// A note's off waits until the writer reaches its tick; it has the place of its end (a
// zero-length note's off comes after its on). A note struck at the tick where an earlier note
// of its channel and key ends comes after that note's off (strikeAfterEnds) unless the file
// struck it again before the off at this tick: its place lies between that note's start and
// end, and every place from it to the end is held by an event of this tick (a file's tick reads
// into one run of places). Any other note was written, copied or moved here (from this song or
// another), and the key sounds again only if the off goes first. Counts what the reader will
// count (events, data bytes, bytes) and stops at the first that passes its cap, so a file is
// never built past the limits.
template <class Cursor>
class FileWriter {
public:
    struct Input {
        Cursor cursor;
        std::size_t chunk;
        MusicTimeStamp length;
        std::size_t events;  // how many the track holds
    };

    // `keepChunks`: every track's events stay in its chunk (only the tempo track's may move
    // out), the tracks' own orders kept (see orderKeepingChunks).
    FileWriter(double ppq, std::vector<Input> inputs, std::size_t chunks, const Limits& limits, bool keepChunks)
        : ppq_(ppq), inputs_(std::move(inputs)), chunks_(chunks), limits_(limits), keepChunks_(keepChunks) {}

    // Writes the file (header and chunks) into `out`; noErr, or the status write() describes.
    OSStatus write(std::vector<std::uint8_t>& out, std::uint16_t division);

private:
    struct Off {
        std::uint64_t tick;
        std::uint64_t order;  // the order its note began in, per track
        std::uint32_t place;
        std::uint32_t startPlace;  // its note's place
        std::uint8_t bytes[3];
        bool earlier;  // its note began at an earlier tick
    };
    static bool later(const Off& a, const Off& b) { return a.tick != b.tick ? a.tick > b.tick : a.order > b.order; }
    // Takes an off into the heap in std::push_heap's order, its fields written one by one into
    // the slot it ends in: an off built whole elsewhere and copied in stalls on its narrow
    // stores.
    static void pushOff(std::vector<Off>& heap, std::uint64_t tick, std::uint64_t order, std::uint32_t place,
                        std::uint32_t startPlace, std::uint8_t status, std::uint8_t key, std::uint8_t release) {
        heap.emplace_back();
        std::size_t i = heap.size() - 1;
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            const Off& p = heap[parent];
            if (!(p.tick != tick ? p.tick > tick : p.order > order)) break;
            heap[i] = p;
            i = parent;
        }
        Off& off = heap[i];
        off.tick = tick;
        off.order = order;
        off.place = place;
        off.startPlace = startPlace;
        off.bytes[0] = status;
        off.bytes[1] = key;
        off.bytes[2] = release;
        off.earlier = true;
    }
    struct Track {
        Cursor cursor;
        std::uint64_t eventTick = kNoTick;  // of the cursor's event
        std::vector<Off> offs;              // a heap: the next off on top
        std::uint64_t order = 0;
    };
    // One event or off of the tick being written.
    struct Item {
        const Event* event;     // null for an off
        std::uint32_t off;      // its index in offs_ of the tick
        std::uint32_t track;    // the input it belongs to
        std::uint32_t key;      // its place, or the one it keeps the spot after
        std::uint32_t chunk;    // where it is written
    };
    static_assert(std::is_trivially_default_constructible_v<Item>);
    static constexpr std::uint64_t kNoTick = ~std::uint64_t{0};

    OSStatus pass(ChunkBytes& bytes);
    std::uint64_t nextTick(const Track& t) const {
        return t.offs.empty() ? t.eventTick : std::min(t.eventTick, t.offs.front().tick);
    }
    void advance(Track& t) const {
        t.cursor.next();
        const Event* e = t.cursor.get();
        t.eventTick = e ? toTick(e->time(), ppq_) : kNoTick;
    }
    void collect(std::uint32_t input, Track& t, std::uint64_t tick);
    // Notes an off of an earlier note (`ending`) or a note-on of channel `ch` and `key`.
    void mark(bool ending, std::uint8_t ch, std::uint8_t key) {
        const unsigned note = (ch & 0x0Fu) << 7 | (key & 0x7Fu);
        const std::uint64_t bit = std::uint64_t{1} << (note & 63);
        (ending ? endingKeys_ : struckKeys_)[note >> 6] |= bit;
        meets_ |= ((ending ? struckKeys_ : endingKeys_)[note >> 6] & bit) != 0;
        marked_ = true;
    }
    void clearMarks() {
        if (!marked_) return;
        std::fill(std::begin(endingKeys_), std::end(endingKeys_), 0);
        std::fill(std::begin(struckKeys_), std::end(struckKeys_), 0);
        marked_ = meets_ = false;
    }
    // Field by field, in place: a whole record built elsewhere and copied in stalls on its
    // narrow stores.
    void addItem(const Event* event, std::uint32_t off, std::uint32_t input) {
        Item& item = items_.emplace_back();
        item.event = event;
        item.off = off;
        item.track = input;
    }
    void order();
    void assignChunks();
    void orderKeepingChunks();
    void strikeAfterEnds(std::size_t begin, std::size_t end);
    OSStatus emit(ChunkBytes& bytes, const Item& item, std::uint64_t tick);
    OSStatus emitEvent(ChunkBytes& bytes, std::size_t chunk, const Event& e, std::uint64_t tick);

    // The delta to `tick` in `chunk`; false when the tick lies where the reader takes no event.
    // A gap wider than a delta can say (2^28 - 1 ticks) is bridged by fillers (kGapFiller)
    // every kMaxDelta ticks, which carry only time.
    bool at(ChunkBytes& bytes, std::size_t chunk, std::uint64_t tick) {
        std::uint64_t& last = last_[chunk];
        if (tick < last) return false;
        // A tick's events share one range check.
        if (tick != inRange_) {
            if (static_cast<double>(tick) / ppq_ >= kMusicTimeStamp_EndOfTrack) return false;
            inRange_ = tick;
        }
        while (tick - last > kMaxDelta) {
            bytes.vlq(chunk, static_cast<std::uint32_t>(kMaxDelta));
            bytes.put(chunk, kGapFiller, sizeof kGapFiller);
            last += kMaxDelta;
        }
        bytes.vlq(chunk, static_cast<std::uint32_t>(tick - last));
        last = tick;
        return true;
    }
    // A short message (at most 8 bytes) at `tick` in `chunk`: as at() and then the message, in
    // one write with its delta.
    bool message(ChunkBytes& bytes, std::size_t chunk, std::uint64_t tick, std::initializer_list<std::uint8_t> m) {
        std::uint64_t& last = last_[chunk];
        if (tick < last || tick - last > kMaxDelta) {
            if (!at(bytes, chunk, tick)) return false;
            bytes.put(chunk, m);
            return true;
        }
        if (tick != inRange_) {
            if (static_cast<double>(tick) / ppq_ >= kMusicTimeStamp_EndOfTrack) return false;
            inRange_ = tick;
        }
        std::uint8_t buf[4 + 8];
        std::size_t n = ChunkBytes::vlqInto(buf, static_cast<std::uint32_t>(tick - last));
        for (const std::uint8_t b : m) buf[n++] = b;
        bytes.put(chunk, buf, n);
        last = tick;
        return true;
    }
    // One written event (a note-off belongs to its note) with `data` bytes named by its length
    // field; false past a cap.
    bool count(std::size_t data) {
        ++events_;
        dataBytes_ += data;
        return events_ <= limits_.events && dataBytes_ <= limits_.dataBytes;
    }

    const double ppq_;
    std::vector<Input> inputs_;
    const std::size_t chunks_;
    const Limits limits_;
    const bool keepChunks_;
    // Per pass.
    std::vector<std::uint64_t> last_;  // per chunk: the tick of its last event
    std::vector<std::uint64_t> end_;   // per chunk: its end of track at least
    std::uint64_t inRange_ = kNoTick;  // the last tick found where the reader takes events
    std::size_t events_ = 0;
    std::size_t dataBytes_ = 0;
    std::size_t stamps_ = 0;
    // Per tick.
    std::vector<Item> items_;
    // Per channel and key: the offs of notes begun earlier and the note-ons of the tick (see
    // mark); `meets_` when a key has both.
    std::uint64_t endingKeys_[16 * 128 / 64] = {}, struckKeys_[16 * 128 / 64] = {};
    bool marked_ = false, meets_ = false;
    std::vector<Off> offs_;
    // Chunk assignment.
    std::vector<std::uint32_t> candidates_, values_, parent_;
    std::vector<std::uint64_t> best_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tree_;
    std::vector<bool> kept_;
    std::vector<Item> others_;
    std::vector<std::uint32_t> nextPlaced_;
    // Notes struck where an earlier note of their key ends (strikeAfterEnds).
    struct Ending {
        std::uint16_t note;  // channel << 7 | key
        std::uint32_t item;  // the off's index in items_
        // A note struck with a place past `after` and before `before` was read before the off
        // (none when both are 0).
        std::uint32_t after;
        std::uint32_t before;
    };
    // Over endings in their order: the last one in a range that a place was not read before.
    // A tree of the greatest `after` and the least `before` of each span, so that a tick of many
    // notes of one key ending and starting costs a search per note.
    struct Unheld {
        static constexpr std::size_t kNone = ~std::size_t{0};
        std::vector<std::uint32_t> after, before;
        std::size_t leaves = 1;
        void build(const std::vector<Ending>& endings) {
            leaves = 1;
            while (leaves < endings.size()) leaves <<= 1;
            // Spare leaves hold every place, so that no search takes them.
            after.assign(2 * leaves, 0);
            before.assign(2 * leaves, ~std::uint32_t{0});
            for (std::size_t i = 0; i < endings.size(); ++i) {
                after[leaves + i] = endings[i].after;
                before[leaves + i] = endings[i].before;
            }
            for (std::size_t n = leaves; n-- > 1;) {
                after[n] = std::max(after[2 * n], after[2 * n + 1]);
                before[n] = std::min(before[2 * n], before[2 * n + 1]);
            }
        }
        // The last index in [from, to) whose ending `place` (0: none, never read before one)
        // was not read before; kNone when there is none.
        std::size_t last(std::size_t from, std::size_t to, std::uint32_t place) const {
            if (from >= to) return kNone;
            if (place == 0) return to - 1;
            return search(1, 0, leaves, from, to, place);
        }
        std::size_t search(std::size_t n, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                           std::uint32_t place) const {
            if (hi <= from || lo >= to || (after[n] < place && place < before[n])) return kNone;
            if (hi - lo == 1) return lo;
            const std::size_t mid = (lo + hi) / 2;
            const std::size_t right = search(2 * n + 1, mid, hi, from, to, place);
            return right != kNone ? right : search(2 * n, lo, mid, from, to, place);
        }
    };
    std::vector<Ending> endings_;
    std::vector<std::uint32_t> places_;                       // the tick's places, sorted
    std::vector<std::uint32_t> runs_;                         // per place: the first of its run
    std::vector<std::pair<std::uint16_t, std::uint32_t>> zeros_;  // zero-length notes' offs: note, item
    Unheld unheld_;
    std::vector<std::pair<std::uint64_t, Item>> reordered_;  // items by their new rank
};

template <class Cursor>
void FileWriter<Cursor>::collect(std::uint32_t input, Track& t, std::uint64_t tick) {
    // The offs of notes begun earlier first, then the events in track order, a zero-length
    // note's off after its on.
    while (!t.offs.empty() && t.offs.front().tick == tick) {
        std::pop_heap(t.offs.begin(), t.offs.end(), later);
        offs_.push_back(t.offs.back());
        t.offs.pop_back();
        mark(true, offs_.back().bytes[0], offs_.back().bytes[1]);
        addItem(nullptr, static_cast<std::uint32_t>(offs_.size() - 1), input);
    }
    while (t.eventTick == tick) {
        const Event* e = t.cursor.get();
        advance(t);
        const std::uint8_t* d = e->data();
        switch (e->type()) {
            case kMusicEventType_ExtendedTempo:
            case kMusicEventType_MIDIChannelMessage:
            case kMusicEventType_MIDIRawData:
                break;
            case kMusicEventType_Meta:
                if (d[0] == 0x2F) {  // an end of track: where the chunk ends at least
                    std::uint64_t& end = end_[inputs_[input].chunk];
                    end = std::max(end, tick);
                    continue;
                }
                break;
            case kMusicEventType_MIDINoteMessage: {
                addItem(e, 0, input);
                const std::uint8_t ch = d[0] & 0x0F, key = d[1] & 0x7F;
                mark(false, ch, key);
                const std::uint64_t offTick = std::max(tick, toTick(e->time() + e->duration(), ppq_));
                const auto status = static_cast<std::uint8_t>(0x80 | ch), release = static_cast<std::uint8_t>(d[3] & 0x7F);
                if (offTick == tick) {
                    Off& off = offs_.emplace_back();
                    off.tick = offTick;
                    off.order = t.order++;
                    off.place = e->endPlace();
                    off.startPlace = e->place();
                    off.bytes[0] = status;
                    off.bytes[1] = key;
                    off.bytes[2] = release;
                    off.earlier = false;
                    addItem(nullptr, static_cast<std::uint32_t>(offs_.size() - 1), input);
                } else {
                    pushOff(t.offs, offTick, t.order++, e->endPlace(), e->place(), status, key, release);
                }
                continue;
            }
            default:
                continue;  // user, parameter, preset and extended-note events have no file form
        }
        addItem(e, 0, input);
    }
}

// Moves each note-on of items_[begin, end) that comes before the off of an earlier note of its
// channel and key to right after the last such off, its zero-length note's off with it, unless
// the file struck the key again there before the off (see the class). Keys stay in order.
template <class Cursor>
void FileWriter<Cursor>::strikeAfterEnds(std::size_t begin, std::size_t end) {
    constexpr std::uint32_t kNoPlace = music_sequence_store::kNoPlace;
    auto noteOf = [](const std::uint8_t* d) { return static_cast<std::uint16_t>((d[0] & 0x0F) << 7 | (d[1] & 0x7F)); };
    // Most ticks strike no key whose earlier note ends there (collect knows): nothing moves.
    if (!meets_) return;
    endings_.clear();
    for (std::size_t i = begin; i < end; ++i) {
        const Item& item = items_[i];
        if (!item.event && offs_[item.off].earlier)
            endings_.push_back({noteOf(offs_[item.off].bytes), static_cast<std::uint32_t>(i), 0, 0});
    }
    if (endings_.empty()) return;
    std::sort(endings_.begin(), endings_.end(),
              [](const Ending& a, const Ending& b) { return a.note != b.note ? a.note < b.note : a.item < b.item; });
    // Whether a note-on comes before an off of an earlier note of its key.
    const auto struck = [&](std::size_t i) {
        const Event* e = items_[i].event;
        if (e == nullptr || e->type() != kMusicEventType_MIDINoteMessage) return false;
        const std::uint16_t note = noteOf(e->data());
        const auto past = std::upper_bound(endings_.begin(), endings_.end(), note,
                                           [](std::uint16_t n, const Ending& a) { return n < a.note; });
        return past != endings_.begin() && (past - 1)->note == note && (past - 1)->item > i;
    };
    std::size_t first = begin;
    while (first < end && !struck(first)) ++first;
    if (first == end) return;
    // The places a re-strike read from the file before each off can have: past its note's start
    // and in the run of the tick's places that ends with the off, before the off.
    places_.clear();
    for (const Item& item : items_) {
        const std::uint32_t p = item.event ? item.event->place() : offs_[item.off].place;
        if (p != kNoPlace) places_.push_back(p);
    }
    std::sort(places_.begin(), places_.end());
    places_.erase(std::unique(places_.begin(), places_.end()), places_.end());
    runs_.resize(places_.size());
    for (std::size_t i = 0; i < places_.size(); ++i)
        runs_[i] = i > 0 && places_[i - 1] + 1 == places_[i] ? runs_[i - 1] : places_[i];
    for (Ending& ending : endings_) {
        const Off& off = offs_[items_[ending.item].off];
        if (off.startPlace == kNoPlace || off.place == kNoPlace || off.startPlace >= off.place) continue;
        const auto at = std::lower_bound(places_.begin(), places_.end(), off.place);
        ending.after = std::max(off.startPlace, runs_[static_cast<std::size_t>(at - places_.begin())] - 1);
        ending.before = off.place;
    }
    unheld_.build(endings_);
    zeros_.clear();
    for (std::size_t i = begin; i < end; ++i) {
        const Item& item = items_[i];
        if (!item.event && !offs_[item.off].earlier)
            zeros_.emplace_back(noteOf(offs_[item.off].bytes), static_cast<std::uint32_t>(i));
    }
    std::sort(zeros_.begin(), zeros_.end());
    bool moved = false;
    reordered_.clear();
    for (std::size_t i = begin; i < end; ++i) reordered_.emplace_back(std::uint64_t{i} << 1, items_[i]);
    for (std::size_t i = first; i < end; ++i) {
        const Event* e = items_[i].event;
        if (e == nullptr || e->type() != kMusicEventType_MIDINoteMessage) continue;
        const std::uint16_t note = noteOf(e->data());
        const auto from = std::lower_bound(endings_.begin(), endings_.end(), std::pair{note, i + 1},
                                           [](const Ending& a, const std::pair<std::uint16_t, std::size_t>& n) {
                                               return a.note != n.first ? a.note < n.first : a.item < n.second;
                                           });
        const auto to = std::lower_bound(from, endings_.end(), note + 1,
                                         [](const Ending& a, int n) { return a.note < n; });
        // The last off after it that it was not read before.
        const std::size_t found = unheld_.last(static_cast<std::size_t>(from - endings_.begin()),
                                               static_cast<std::size_t>(to - endings_.begin()), e->place());
        if (found == Unheld::kNone) continue;
        const std::size_t last = endings_[found].item;
        moved = true;
        const std::uint64_t rank = (std::uint64_t{last} << 1) + 1;
        reordered_[i - begin].first = rank;
        reordered_[i - begin].second.key = items_[last].key;
        // Its zero-length note's off: the first off of its key after it that began here, when
        // that lies in its track before the last off.
        const auto zero = std::lower_bound(zeros_.begin(), zeros_.end(), std::pair{note, static_cast<std::uint32_t>(i + 1)});
        if (zero != zeros_.end() && zero->first == note && zero->second < last &&
            items_[zero->second].track == items_[i].track) {
            reordered_[zero->second - begin].first = rank;
            reordered_[zero->second - begin].second.key = items_[last].key;
        }
    }
    if (!moved) return;
    std::stable_sort(reordered_.begin(), reordered_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = begin; i < end; ++i) items_[i] = reordered_[i - begin].second;
}

template <class Cursor>
void FileWriter<Cursor>::order() {
    // Keys: an item's place, or the key of the item before it (none: 0).
    std::uint32_t key = 0;
    bool sorted = true;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        const std::uint32_t place = item.event ? item.event->place() : offs_[item.off].place;
        std::uint32_t k = place != music_sequence_store::kNoPlace ? place : key;
        // A zero-length note's off never comes before its on (just before it in the list).
        if (!item.event && i > 0 && items_[i - 1].event &&
            items_[i - 1].event->type() == kMusicEventType_MIDINoteMessage && items_[i - 1].track == item.track)
            k = std::max(k, items_[i - 1].key);
        if (k < key) sorted = false;
        item.key = key = k;
        item.chunk = static_cast<std::uint32_t>(inputs_[item.track].chunk);
    }
    if (!sorted) {
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    }
    strikeAfterEnds(0, items_.size());
}

template <class Cursor>
void FileWriter<Cursor>::assignChunks() {
    bool inOrder = true;
    for (std::size_t i = 1; i < items_.size() && inOrder; ++i) inOrder = items_[i - 1].chunk <= items_[i].chunk;
    if (inOrder) return;
    // The tempo chunk keeps its events that come before every other chunk's; the others of it
    // must move.
    std::size_t prefix = 0;
    while (prefix < items_.size() && items_[prefix].chunk == 0) ++prefix;
    // The most events (a channel event counting twice) that can stay in their chunks: the
    // heaviest subsequence of non-decreasing chunks, by a prefix maximum over the chunks.
    candidates_.clear();
    values_.clear();
    for (std::size_t i = prefix; i < items_.size(); ++i) {
        if (items_[i].chunk == 0) continue;
        candidates_.push_back(static_cast<std::uint32_t>(i));
        values_.push_back(items_[i].chunk);
    }
    std::sort(values_.begin(), values_.end());
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    tree_.assign(values_.size() + 1, {0, kNone});
    best_.assign(candidates_.size(), 0);
    parent_.assign(candidates_.size(), kNone);
    std::pair<std::uint64_t, std::uint32_t> top{0, kNone};
    for (std::uint32_t j = 0; j < candidates_.size(); ++j) {
        const Item& item = items_[candidates_[j]];
        const std::size_t rank = static_cast<std::size_t>(
            std::lower_bound(values_.begin(), values_.end(), item.chunk) - values_.begin() + 1);
        std::pair<std::uint64_t, std::uint32_t> before{0, kNone};
        for (std::size_t r = rank; r > 0; r &= r - 1) before = std::max(before, tree_[r]);
        const bool channel = !item.event || item.event->type() == kMusicEventType_MIDINoteMessage ||
                             (item.event->type() == kMusicEventType_MIDIChannelMessage && item.event->data()[0] < 0xF0);
        best_[j] = before.first + (channel ? 2 : 1);
        parent_[j] = before.second;
        const std::pair<std::uint64_t, std::uint32_t> mine{best_[j], j};
        for (std::size_t r = rank; r < tree_.size(); r += r & (~r + 1)) tree_[r] = std::max(tree_[r], mine);
        top = std::max(top, mine);
    }
    kept_.assign(items_.size(), false);
    for (std::size_t i = 0; i < prefix; ++i) kept_[i] = true;
    for (std::uint32_t j = top.second; j != kNone; j = parent_[j]) kept_[candidates_[j]] = true;
    // A moved item goes into the chunk of the next item kept, or after the last one kept into
    // that one's chunk.
    std::uint32_t next = kNone;
    for (std::size_t i = items_.size(); i-- > prefix;) {
        if (kept_[i]) {
            if (next == kNone) {
                for (std::size_t j = i + 1; j < items_.size(); ++j) items_[j].chunk = items_[i].chunk;
            }
            next = items_[i].chunk;
        } else if (next != kNone) {
            items_[i].chunk = next;
        }
    }
}

// The order of a tick when every track's events stay in its chunk: each track's events in the
// order of their places (one without a place keeps the spot after the one before it in the
// track, the first ones theirs at the front), the tracks one after another; the tempo track's
// events go in front of them up to the first track event whose place is earlier (events
// without places passed over), the rest into the chunk of the event they come before, or after
// the last one.
template <class Cursor>
void FileWriter<Cursor>::orderKeepingChunks() {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        const bool sameTrack = i > 0 && items_[i - 1].track == item.track;
        const std::uint32_t place = item.event ? item.event->place() : offs_[item.off].place;
        std::uint32_t k = place != music_sequence_store::kNoPlace ? place : (sameTrack ? key : 0);
        // A zero-length note's off never comes before its on (just before it in the list).
        if (!item.event && sameTrack && items_[i - 1].event &&
            items_[i - 1].event->type() == kMusicEventType_MIDINoteMessage)
            k = std::max(k, items_[i - 1].key);
        item.key = key = k;
        item.chunk = static_cast<std::uint32_t>(inputs_[item.track].chunk);
    }
    // Each track's items by key (the tracks come in input order already).
    for (std::size_t begin = 0; begin < items_.size();) {
        std::size_t end = begin + 1;
        while (end < items_.size() && items_[end].track == items_[begin].track) ++end;
        std::stable_sort(items_.begin() + static_cast<std::ptrdiff_t>(begin), items_.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Item& a, const Item& b) { return a.key < b.key; });
        strikeAfterEnds(begin, end);
        begin = end;
    }
    // The tempo track's items (input 0, first) merged into the others by key.
    std::size_t tempo = 0;
    while (tempo < items_.size() && items_[tempo].track == 0) ++tempo;
    if (tempo == 0 || tempo == items_.size()) return;
    others_.assign(items_.begin() + static_cast<std::ptrdiff_t>(tempo), items_.end());
    nextPlaced_.assign(others_.size() + 1, ~std::uint32_t{0});
    for (std::size_t j = others_.size(); j-- > 0;) {
        const Item& o = others_[j];
        const bool placed = (o.event ? o.event->place() : offs_[o.off].place) != music_sequence_store::kNoPlace;
        nextPlaced_[j] = placed ? o.key : nextPlaced_[j + 1];
    }
    std::vector<Item> tempoItems(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(tempo));
    items_.clear();
    std::size_t a = 0;
    for (std::size_t b = 0; b <= others_.size(); ++b) {
        while (a < tempoItems.size() && (b == others_.size() || tempoItems[a].key <= nextPlaced_[b])) {
            Item t = tempoItems[a++];
            if (b > 0) t.chunk = b < others_.size() ? others_[b].chunk : others_.back().chunk;
            items_.push_back(t);
        }
        if (b < others_.size()) items_.push_back(others_[b]);
    }
}

template <class Cursor>
OSStatus FileWriter<Cursor>::emitEvent(ChunkBytes& bytes, std::size_t chunk, const Event& e, std::uint64_t tick) {
    constexpr OSStatus kTooFar = -50;
    const std::uint8_t* d = e.data();
    switch (e.type()) {
        case kMusicEventType_ExtendedTempo: {
            if (!count(3)) return kMusicSequenceErr_FileTooLarge;
            double bpm;
            std::memcpy(&bpm, d, 8);
            double usf = 60'000'000.0 / bpm;
            long long us = std::isfinite(usf) ? std::llround(std::min(usf, 1.0e9)) : 500000;
            us = std::clamp(us, 1LL, 0xFFFFFFLL);
            if (!message(bytes, chunk, tick,
                         {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                          static_cast<std::uint8_t>(us)}))
                return kTooFar;
            return noErr;
        }
        case kMusicEventType_Meta: {
            std::uint32_t len;
            std::memcpy(&len, d + 4, 4);
            len = std::min(len, e.size() - 8);
            // The reader takes FF 51 for a tempo and refuses a file whose tempo is not 3
            // bytes or is 0 µs: such an event is not written.
            if (d[0] == 0x51 && (len != 3 || (d[8] | d[9] | d[10]) == 0)) return kAudioToolboxErr_InvalidEventType;
            // A place stamp within the allowance counts as the reader counts it: not at all.
            if (isPlaceStamp(d[0], len) && stamps_ < limits_.placeStamps) {
                ++stamps_;
            } else if (!count(len)) {
                return kMusicSequenceErr_FileTooLarge;
            }
            if (!at(bytes, chunk, tick)) return kTooFar;
            bytes.put(chunk, {0xFF, d[0]});
            bytes.vlq(chunk, len);
            bytes.put(chunk, d + 8, len);
            return noErr;
        }
        case kMusicEventType_MIDINoteMessage: {
            if (!count(0)) return kMusicSequenceErr_FileTooLarge;
            if (!message(bytes, chunk, tick,
                         {static_cast<std::uint8_t>(0x90 | (d[0] & 0x0F)), static_cast<std::uint8_t>(d[1] & 0x7F),
                          static_cast<std::uint8_t>(d[2] & 0x7F)}))
                return kTooFar;
            return noErr;
        }
        case kMusicEventType_MIDIChannelMessage: {
            const std::uint8_t s = d[0], d1 = d[1] & 0x7F, d2 = d[2] & 0x7F;
            if (s < 0xF0) {
                if (!count(0)) return kMusicSequenceErr_FileTooLarge;
                const std::uint8_t hi = s & 0xF0;
                const bool written = hi == 0xC0 || hi == 0xD0 ? message(bytes, chunk, tick, {s, d1})
                                                              : message(bytes, chunk, tick, {s, d1, d2});
                return written ? noErr : kTooFar;
            }
            const int n = std::max(0, systemDataCount(s));
            if (!count(static_cast<std::size_t>(n) + 1)) return kMusicSequenceErr_FileTooLarge;
            const bool written = n == 0   ? message(bytes, chunk, tick, {0xF7, 0x01, s})
                                 : n == 1 ? message(bytes, chunk, tick, {0xF7, 0x02, s, d1})
                                          : message(bytes, chunk, tick, {0xF7, 0x03, s, d1, d2});
            return written ? noErr : kTooFar;
        }
        case kMusicEventType_MIDIRawData: {
            std::uint32_t len;
            std::memcpy(&len, d, 4);
            len = std::min(len, e.size() - 4);
            // Bytes that begin with F0 are a SysEx message; anything else (an empty escape too)
            // goes out as an F7 escape.
            const bool sysEx = len > 0 && d[4] == 0xF0;
            if (!count(sysEx ? len - 1 : len)) return kMusicSequenceErr_FileTooLarge;
            if (!at(bytes, chunk, tick)) return kTooFar;
            if (sysEx) {
                bytes.put(chunk, {0xF0});
                bytes.vlq(chunk, len - 1);
                bytes.put(chunk, d + 5, len - 1);
            } else {
                bytes.put(chunk, {0xF7});
                bytes.vlq(chunk, len);
                bytes.put(chunk, d + 4, len);
            }
            return noErr;
        }
        default:
            return noErr;
    }
}

template <class Cursor>
OSStatus FileWriter<Cursor>::emit(ChunkBytes& bytes, const Item& item, std::uint64_t tick) {
    if (item.event) return emitEvent(bytes, item.chunk, *item.event, tick);
    const Off& off = offs_[item.off];
    return message(bytes, item.chunk, tick, {off.bytes[0], off.bytes[1], off.bytes[2]}) ? noErr : -50;
}

template <class Cursor>
OSStatus FileWriter<Cursor>::pass(ChunkBytes& bytes) {
    last_.assign(chunks_, 0);
    end_.assign(chunks_, 0);
    inRange_ = kNoTick;
    events_ = dataBytes_ = stamps_ = 0;
    std::vector<Track> tracks;
    tracks.reserve(inputs_.size());
    for (const Input& input : inputs_) {
        Track t{input.cursor, kNoTick, {}, 0};
        if (const Event* e = t.cursor.get()) t.eventTick = toTick(e->time(), ppq_);
        tracks.push_back(std::move(t));
        std::uint64_t& end = end_[input.chunk];
        end = std::max(end, toTick(input.length, ppq_));
    }
    // The tracks by the tick of their next event or off, those of one tick in track order
    // (tempo first).
    TickQueue queue(tracks.size());
    for (std::uint32_t i = 0; i < tracks.size(); ++i) {
        if (const std::uint64_t tick = nextTick(tracks[i]); tick != kNoTick) queue.push(tick, i);
    }
    std::vector<std::uint32_t> due;
    while (!queue.empty()) {
        const std::uint64_t tick = queue.takeEarliest(due);
        items_.clear();
        offs_.clear();
        clearMarks();
        for (const std::uint32_t i : due) {
            collect(i, tracks[i], tick);
            if (const std::uint64_t next = nextTick(tracks[i]); next != kNoTick) queue.push(next, i);
        }
        if (items_.size() == 1) {
            // Nothing to order: the item goes into its track's chunk.
            items_[0].chunk = static_cast<std::uint32_t>(inputs_[items_[0].track].chunk);
        } else if (keepChunks_) {
            orderKeepingChunks();
        } else {
            order();
            assignChunks();
        }
        for (const Item& item : items_) {
            if (OSStatus status = emit(bytes, item, tick)) return status;
            if (bytes.total() > limits_.fileBytes) return kMusicSequenceErr_FileTooLarge;
        }
    }
    // Each chunk's end of track: at the later of its last event and its tracks' lengths.
    for (std::size_t c = 0; c < chunks_; ++c) {
        if (!at(bytes, c, std::max(end_[c], last_[c]))) return -50;
        bytes.put(c, {0xFF, 0x2F, 0x00});
    }
    return noErr;
}

template <class Cursor>
OSStatus FileWriter<Cursor>::write(std::vector<std::uint8_t>& out, std::uint16_t division) {
    // About what a chunk's events take (a note with its off, 7 to 9 bytes; a channel message 3
    // or 4), so that few chunks spill.
    std::vector<std::size_t> estimates(chunks_, 16);
    for (const Input& input : inputs_) estimates[input.chunk] += 8 * input.events;
    ChunkBytes bodies(chunks_, estimates);
    if (OSStatus status = pass(bodies)) return status;
    std::size_t total = ChunkBytes::kHeader;
    for (std::size_t c = 0; c < chunks_; ++c) {
        if (bodies.size(c) > 0xFFFFFFFFull) return kMusicSequenceErr_FileTooLarge;
        total += ChunkBytes::kChunkHeader + bodies.size(c);
    }
    if (total > limits_.fileBytes) return kMusicSequenceErr_FileTooLarge;
    const std::size_t n = chunks_;
    const std::uint8_t header[ChunkBytes::kHeader] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<std::uint8_t>(n >> 8),
                                                      static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(division >> 8),
                                                      static_cast<std::uint8_t>(division)};
    out = bodies.finish(header);
    return noErr;
}

}  // namespace

OSStatus read(const std::uint8_t* bytes, std::size_t size, MusicSequenceLoadFlags flags, SequenceContent& out,
              const Limits& limits) {
    if (size > limits.fileBytes) return kMusicSequenceErr_FileTooLong;
    if (size < 14 || std::memcmp(bytes, "MThd", 4) != 0) return kMusicSequenceErr_InvalidFile;
    const std::uint32_t headerLength = be32(bytes + 4);
    if (headerLength < 6 || headerLength > size - 8) return kMusicSequenceErr_InvalidFile;
    std::uint16_t format = be16(bytes + 8);
    const std::uint16_t ntrks = be16(bytes + 10);
    std::uint16_t division = be16(bytes + 12);
    // Format 2 (independent patterns) and a division in SMPTE frames are valid files this reader
    // does not read. Their chunks are read as a format-1 file's at 480 ticks a beat, so that only
    // a file that is whole is said to be one of them; what was read is dropped.
    OSStatus unsupported = noErr;
    if (format == 2) {
        unsupported = kMusicSequenceErr_FileFormat2;
        format = 1;
    }
    if ((division & 0x8000) != 0) {
        const int frames = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        const bool smpte = (frames == 24 || frames == 25 || frames == 29 || frames == 30) && (division & 0xFF) != 0;
        if (!smpte) return kMusicSequenceErr_InvalidFile;
        if (unsupported == noErr) unsupported = kMusicSequenceErr_SMPTEDivision;
        division = 480;
    }
    if (format > 1 || ntrks == 0 || division == 0) return kMusicSequenceErr_InvalidFile;
    if (format == 0 && ntrks != 1) return kMusicSequenceErr_InvalidFile;

    auto reader = std::make_unique<Reader>(format, division, flags, limits);
    std::size_t pos = 8 + static_cast<std::size_t>(headerLength);
    for (std::uint16_t found = 0; found < ntrks;) {
        if (size - pos < 8) return kMusicSequenceErr_InvalidFile;
        const std::uint32_t length = be32(bytes + pos + 4);
        if (length > size - pos - 8) return kMusicSequenceErr_InvalidFile;
        if (std::memcmp(bytes + pos, "MTrk", 4) == 0) {
            reader->addChunk(bytes + pos + 8, length);
            ++found;
        }
        pos += 8 + static_cast<std::size_t>(length);
    }
    if (!reader->run()) return reader->failure();
    SequenceContent content;
    if (!reader->finish(content)) return kMusicSequenceErr_InvalidFile;
    if (unsupported != noErr) return unsupported;
    out = std::move(content);
    return noErr;
}

namespace {

// Writes the header and the chunks of `tempo` and `tracks` into a new buffer that replaces
// `out` only when the whole file is written; `cursorOf(track)` walks a track's events.
template <class Track, class CursorOf, class CountOf>
OSStatus writeFile(const Track& tempo, const std::vector<Track>& tracks, std::uint16_t ppq, std::vector<std::uint8_t>& out,
                   const Limits& limits, bool keepChunks, CursorOf cursorOf, CountOf countOf) {
    if (ppq == 0 || ppq > 0x7FFF || tracks.size() > kMaxChunks) return -50;
    // One chunk more than a file can count: the tempo track shares the first chunk with the
    // first track, which the reader splits again (a conductor chunk's meta and tempo events go
    // to the tempo track, the rest to a track of its own). Every event is written: the first
    // track's meta events read back on the tempo track, beside the conductor's, and a first
    // track without notes, channel messages or raw data comes back as no track at all.
    const bool shared = tracks.size() == kMaxChunks;
    using Writer = FileWriter<decltype(cursorOf(tempo))>;
    std::vector<typename Writer::Input> inputs;
    inputs.reserve(tracks.size() + 1);
    inputs.push_back({cursorOf(tempo), 0, tempo.length, countOf(tempo)});
    for (std::size_t i = 0; i < tracks.size(); ++i)
        inputs.push_back({cursorOf(tracks[i]), shared ? i : i + 1, tracks[i].length, countOf(tracks[i])});
    Writer writer(ppq, std::move(inputs), shared ? tracks.size() : tracks.size() + 1, limits, keepChunks);
    return writer.write(out, ppq);
}

}  // namespace

OSStatus write(const TrackRef& tempo, const std::vector<TrackRef>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out, const Limits& limits, bool keepChunks) {
    return writeFile(
        tempo, tracks, ppq, out, limits, keepChunks,
        [](const TrackRef& t) { return ListCursor{t.events, t.events->first()}; },
        [](const TrackRef& t) { return static_cast<std::size_t>(t.events->size()); });
}

OSStatus write(const TrackView& tempo, const std::vector<TrackView>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out, const Limits& limits, bool keepChunks) {
    return writeFile(
        tempo, tracks, ppq, out, limits, keepChunks, [](const TrackView& t) { return ViewCursor{&t.events, 0}; },
        [](const TrackView& t) { return t.events.size(); });
}

}  // namespace midi_file
