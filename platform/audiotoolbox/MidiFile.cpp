#include "platform/audiotoolbox/MidiFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

// Reads the track chunks of one file straight into the tracks they end up in: the tempo
// track, and either one track per chunk (flag 0) or one per channel plus one for the rest
// (flag 1). Each chunk's events come in time order; a track fed by several chunks is sorted
// stably once at the end, which keeps equal times in chunk order.
class Reader {
public:
    Reader(std::uint16_t format, std::uint16_t division, MusicSequenceLoadFlags flags, const Limits& limits)
        : format_(format), ppq_(division), split_(flags & kMusicSequenceLoadSMF_ChannelsToTracks), limits_(limits) {
        std::fill(std::begin(openHead_), std::end(openHead_), kNone);
        std::fill(std::begin(openTail_), std::end(openTail_), kNone);
    }

    bool chunk(const std::uint8_t* p, std::size_t n);
    // Why chunk() refused the file: a limit's status, or kMusicSequenceErr_InvalidFile.
    OSStatus failure() const { return failure_; }
    // False when the file makes more tracks than a file can hold again.
    bool finish(SequenceContent& result);

private:
    double beats(std::uint64_t tick) const { return static_cast<double>(tick) / ppq_; }
    std::uint64_t tickOf(double beats) const { return static_cast<std::uint64_t>(std::llround(beats * ppq_)); }

    // The track of a chunk's non-tempo event; `channel` < 16 for channel and note events.
    TrackContent& track(int channel) {
        if (!split_) return chunks_.back().track;
        return channel >= 0 ? channels_[channel] : rest_;
    }
    // Counts (unless `counted` is false) and stores one event; false past the cap or out of
    // slots.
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
        return to.events.append(t, type, head, headSize, tail, tailSize);
    }
    // `counted` false for a place stamp within the allowance.
    bool meta(MusicTimeStamp t, std::uint8_t type, const std::uint8_t* data, std::uint32_t n, bool counted);
    void beginChunk();
    void endChunk();
    bool noteOn(MusicTimeStamp t, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity);
    void noteOff(std::uint64_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t release);
    void closeOpenNotes(std::uint64_t tick);
    void end(TrackContent& track, std::uint32_t note, std::uint64_t tick, std::uint8_t release);

    struct Chunk {
        TrackContent track;        // flag 0
        std::uint64_t endTick = 0;  // the end of track, or where the chunk ran out
    };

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
    std::size_t count_ = 0;
    std::size_t dataBytes_ = 0;
    OSStatus failure_ = kMusicSequenceErr_InvalidFile;
    std::size_t stamps_ = 0;
    TrackContent tempo_;
    std::vector<Chunk> chunks_;
    TrackContent channels_[16];  // flag 1
    TrackContent rest_;          // flag 1
    // Flag 1, the chunk being read: the channels of its notes and channel messages, its names
    // (slots in rest_) and where each channel's track ended before it.
    std::uint16_t chunkChannels_ = 0;
    std::vector<std::uint32_t> chunkNames_;
    std::uint32_t chunkTails_[16] = {};
    // Notes of the current chunk still sounding, per (channel, key), oldest first: a chain
    // through the note records (bytes 4-7 hold the next note's slot until the note ends).
    std::uint32_t openHead_[2048];
    std::uint32_t openTail_[2048];
    std::vector<std::uint16_t> openKeys_;
    bool listed_[2048] = {};
};

std::uint32_t link(const Event& note) {
    std::uint32_t next;
    std::memcpy(&next, note.data() + 4, 4);
    return next;
}

bool Reader::meta(MusicTimeStamp t, std::uint8_t type, const std::uint8_t* data, std::uint32_t n, bool counted) {
    // The tempo track takes every meta event of a format-1 conductor chunk, and the
    // time-keeping ones (time and key signature, SMPTE offset) of a format-0 file.
    const bool toTempo = format_ == 1 ? chunks_.size() == 1 : type == 0x58 || type == 0x59 || type == 0x54;
    const std::uint8_t head[8] = {type, 0, 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    const std::uint32_t slot = store(toTempo ? tempo_ : track(-1), t, kMusicEventType_Meta, head, 8, data, n, counted);
    if (slot == kNone) return false;
    // Track, instrument, program and device names name the chunk they stand in.
    if (split_ && !toTempo && (type == 0x03 || type == 0x04 || type == 0x08 || type == 0x09)) chunkNames_.push_back(slot);
    return true;
}

void Reader::beginChunk() {
    chunkChannels_ = 0;
    chunkNames_.clear();
    for (int ch = 0; ch < 16; ++ch) chunkTails_[ch] = channels_[ch].events.last();
}

// A chunk whose notes and channel messages all use one channel: that channel's track takes the
// chunk's names, in front of the chunk's events there (in their order), so they stay with the
// part they name. Any other chunk leaves them on the track of the other events.
void Reader::endChunk() {
    if (!split_ || chunkNames_.empty() || std::popcount(chunkChannels_) != 1) return;
    TrackContent& to = channels_[std::countr_zero(chunkChannels_)];
    const std::uint32_t tail = chunkTails_[std::countr_zero(chunkChannels_)];
    const std::uint32_t before = tail == kNone ? to.events.first() : to.events.next(tail);
    for (const std::uint32_t slot : chunkNames_) {
        const Event& name = rest_.events.at(slot);
        to.events.insertBefore(before, name.time(), name.type(), name.data(), name.size());
        to.length = std::max(to.length, name.time());
        rest_.events.erase(slot);
    }
    chunkNames_.clear();
}

bool Reader::noteOn(MusicTimeStamp t, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    TrackContent& to = track(channel);
    const std::uint8_t rec[8] = {channel, key, velocity, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // no next note yet
    const std::uint32_t i = store(to, t, kMusicEventType_MIDINoteMessage, rec, 8);
    if (i == kNone) return false;
    const std::uint16_t k = static_cast<std::uint16_t>(channel << 7 | key);
    if (openTail_[k] == kNone) {
        openHead_[k] = i;
        if (!listed_[k]) {
            listed_[k] = true;
            openKeys_.push_back(k);
        }
    } else {
        std::memcpy(to.events.at(openTail_[k]).data() + 4, &i, 4);
    }
    openTail_[k] = i;
    return true;
}

// Gives a sounding note its end: duration up to `tick` and the release velocity.
void Reader::end(TrackContent& track, std::uint32_t note, std::uint64_t tick, std::uint8_t release) {
    Event& on = track.events.at(note);
    std::uint8_t* rec = on.data();
    rec[3] = release;
    const float duration = static_cast<float>(static_cast<double>(tick - tickOf(on.time())) / ppq_);
    std::memcpy(rec + 4, &duration, 4);
    track.length = std::max(track.length, on.time() + on.duration());
}

void Reader::noteOff(std::uint64_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t release) {
    const std::uint16_t k = static_cast<std::uint16_t>(channel << 7 | key);
    const std::uint32_t i = openHead_[k];
    if (i == kNone) return;  // an off without an on
    TrackContent& to = track(channel);
    openHead_[k] = link(to.events.at(i));
    if (openHead_[k] == kNone) openTail_[k] = kNone;
    end(to, i, tick, release);
}

// Notes still sounding at the end of a chunk last to its end.
void Reader::closeOpenNotes(std::uint64_t tick) {
    for (std::uint16_t k : openKeys_) {
        TrackContent& to = track(k >> 7);
        for (std::uint32_t i = openHead_[k]; i != kNone;) {
            const std::uint32_t next = link(to.events.at(i));
            end(to, i, tick, 0);
            i = next;
        }
        openHead_[k] = openTail_[k] = kNone;
        listed_[k] = false;
    }
    openKeys_.clear();
}

bool Reader::chunk(const std::uint8_t* p, std::size_t n) {
    chunks_.emplace_back();
    beginChunk();
    Cursor c(p, n);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;

    while (!c.atEnd()) {
        std::uint32_t delta;
        if (!c.vlq(delta)) return false;
        tick += delta;
        const MusicTimeStamp t = beats(tick);
        if (t >= kMusicTimeStamp_EndOfTrack) return false;
        std::uint8_t b;
        if (!c.byte(b)) return false;
        if (b == 0xFF) {
            std::uint8_t type;
            std::uint32_t len;
            const std::uint8_t* data;
            if (c.skipGapFiller()) continue;  // carries only time
            if (!c.byte(type) || !c.vlq(len) || !c.take(len, data)) return false;
            const bool counted = !uncountedStamp(type, len);
            if (counted && !countData(len)) return false;
            if (type == 0x2F) break;  // the end of track; later bytes are ignored
            if (type == 0x51) {
                if (len != 3) return false;
                const std::uint32_t us = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
                if (us == 0) return false;
                const double bpm = 60'000'000.0 / us;
                if (store(tempo_, t, kMusicEventType_ExtendedTempo, &bpm, 8) == kNone) return false;
            } else if (!meta(t, type, data, len, counted)) {
                return false;
            }
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            std::uint32_t len;
            const std::uint8_t* data;
            if (!c.vlq(len) || !c.take(len, data) || !countData(len)) return false;
            std::uint32_t stored = kNone;
            if (b == 0xF0) {
                // Raw data keeps the F0: u32 length, F0, the bytes.
                const std::uint32_t count = len + 1;
                const std::uint8_t head[5] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                              static_cast<std::uint8_t>(count >> 16),
                                              static_cast<std::uint8_t>(count >> 24), 0xF0};
                stored = store(track(-1), t, kMusicEventType_MIDIRawData, head, 5, data, len);
            } else {
                // An escape holding exactly one system common or real-time message becomes that
                // message; anything else (also an empty escape) stays raw data as it is.
                const int count = len ? systemDataCount(data[0]) : -1;
                if (count >= 0 && len == static_cast<std::uint32_t>(count) + 1 &&
                    std::all_of(data + 1, data + len, [](std::uint8_t x) { return x < 0x80; })) {
                    const std::uint8_t rec[4] = {data[0], count > 0 ? data[1] : std::uint8_t{0},
                                                 count > 1 ? data[2] : std::uint8_t{0}, 0};
                    stored = store(track(-1), t, kMusicEventType_MIDIChannelMessage, rec, 4);
                } else {
                    const std::uint8_t head[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                                  static_cast<std::uint8_t>(len >> 16),
                                                  static_cast<std::uint8_t>(len >> 24)};
                    stored = store(track(-1), t, kMusicEventType_MIDIRawData, head, 4, data, len);
                }
            }
            if (stored == kNone) return false;
            continue;
        }
        if (b > 0xF0) return false;  // system messages only inside an F7 escape
        std::uint8_t status;
        std::uint8_t d1;
        if (b & 0x80) {
            status = b;
            running = b;
            if (!c.byte(d1)) return false;
        } else {
            if (!running) return false;  // data without a status
            status = running;
            d1 = b;
        }
        std::uint8_t d2 = 0;
        const std::uint8_t hi = status & 0xF0;
        if (hi != 0xC0 && hi != 0xD0) {
            if (!c.byte(d2)) return false;
        }
        if ((d1 | d2) & 0x80) return false;
        const std::uint8_t ch = status & 0x0F;
        if (hi == 0x90 && d2 > 0) {
            if (!noteOn(t, ch, d1, d2)) return false;
            chunkChannels_ |= static_cast<std::uint16_t>(1u << ch);
        } else if (hi == 0x80 || hi == 0x90) {
            noteOff(tick, ch, d1, hi == 0x80 ? d2 : 0);
        } else {
            const std::uint8_t rec[4] = {status, d1, d2, 0};
            if (store(track(ch), t, kMusicEventType_MIDIChannelMessage, rec, 4) == kNone) return false;
            chunkChannels_ |= static_cast<std::uint16_t>(1u << ch);
        }
    }
    chunks_.back().endTick = tick;
    closeOpenNotes(tick);
    endChunk();
    return true;
}

bool Reader::finish(SequenceContent& result) {
    result.resolution = static_cast<std::int16_t>(ppq_);
    auto lengthOf = [&](const Chunk& c) { return beats(c.endTick); };
    result.tempo = std::move(tempo_);
    result.tempo.events.sortByTime();
    if (format_ == 1) result.tempo.length = std::max(result.tempo.length, lengthOf(chunks_[0]));
    if (split_) {
        // The tracks made per channel end at their last events; the song's end (a chunk's end
        // of track after its last event: the silence after the last note) stays on the tempo
        // track where none of them reaches it.
        double songEnd = 0.0;
        for (const Chunk& c : chunks_) songEnd = std::max(songEnd, lengthOf(c));
        double reached = result.tempo.length;
        for (TrackContent& t : channels_) {
            if (t.events.empty()) continue;
            t.events.sortByTime();
            reached = std::max(reached, t.length);
            result.tracks.push_back(std::move(t));
        }
        if (!rest_.events.empty()) {
            rest_.events.sortByTime();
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

void putVlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[4];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

std::uint64_t toTick(double beats, double ppq) {
    const double v = std::llround(beats * ppq);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Writes track chunks. Events go out in track order; a note's off waits in a queue until the
// writer reaches its tick, and at one tick the offs of notes begun earlier come first (in the
// order their notes began), then the track's events, a zero-length note's off right after its
// on. Counts what the reader will count (events, data bytes, bytes) and stops at the first
// that passes its cap, so a file is never built past the limits.
class TrackWriter {
public:
    TrackWriter(double ppq, std::vector<std::uint8_t>& out, const Limits& limits)
        : ppq_(ppq), out_(out), limits_(limits) {}

    // Appends one chunk; noErr, or the status write() describes.
    template <class Range, class Deref>
    OSStatus write(const Range& events, MusicTimeStamp length, Deref deref);

private:
    struct Off {
        std::uint64_t tick;
        std::uint64_t order;
        std::uint8_t bytes[3];
    };
    static bool later(const Off& a, const Off& b) { return a.tick != b.tick ? a.tick > b.tick : a.order > b.order; }

    // The delta to `tick`; false when the tick lies where the reader takes no event. A gap
    // wider than a delta can say (2^28 - 1 ticks) is bridged by fillers (kGapFiller) every
    // kMaxDelta ticks, which carry only time.
    bool at(std::uint64_t tick) {
        if (tick < last_ || static_cast<double>(tick) / ppq_ >= kMusicTimeStamp_EndOfTrack) return false;
        while (tick - last_ > kMaxDelta) {
            putVlq(out_, static_cast<std::uint32_t>(kMaxDelta));
            out_.insert(out_.end(), std::begin(kGapFiller), std::end(kGapFiller));
            last_ += kMaxDelta;
        }
        putVlq(out_, static_cast<std::uint32_t>(tick - last_));
        last_ = tick;
        return true;
    }
    bool put(std::uint64_t tick, std::initializer_list<std::uint8_t> bytes) {
        if (!at(tick)) return false;
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return true;
    }
    // One written event (a note-off belongs to its note) with `data` bytes named by its length
    // field; false past a cap.
    bool count(std::size_t data) {
        ++events_;
        dataBytes_ += data;
        return events_ <= limits_.events && dataBytes_ <= limits_.dataBytes;
    }
    // Writes the offs due at or before `tick`.
    bool offsUpTo(std::uint64_t tick) {
        while (!offs_.empty() && offs_.front().tick <= tick) {
            std::pop_heap(offs_.begin(), offs_.end(), later);
            const Off& o = offs_.back();
            if (!put(o.tick, {o.bytes[0], o.bytes[1], o.bytes[2]})) return false;
            offs_.pop_back();
        }
        return true;
    }
    OSStatus event(const Event& e, std::uint64_t order, std::uint64_t& endTick);

    const double ppq_;
    std::vector<std::uint8_t>& out_;
    const Limits limits_;
    std::vector<Off> offs_;
    std::uint64_t last_ = 0;
    std::size_t events_ = 0;
    std::size_t dataBytes_ = 0;
    std::size_t stamps_ = 0;
};

OSStatus TrackWriter::event(const Event& e, std::uint64_t order, std::uint64_t& endTick) {
    constexpr OSStatus kTooFar = -50;
    const std::uint64_t tick = toTick(e.time(), ppq_);
    if (!offsUpTo(tick)) return kTooFar;
    const std::uint8_t* d = e.data();
    switch (e.type()) {
        case kMusicEventType_ExtendedTempo: {
            if (!count(3)) return kMusicSequenceErr_FileTooLarge;
            double bpm;
            std::memcpy(&bpm, d, 8);
            double usf = 60'000'000.0 / bpm;
            long long us = std::isfinite(usf) ? std::llround(std::min(usf, 1.0e9)) : 500000;
            us = std::clamp(us, 1LL, 0xFFFFFFLL);
            return put(tick, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                              static_cast<std::uint8_t>(us)})
                       ? noErr
                       : kTooFar;
        }
        case kMusicEventType_Meta: {
            std::uint32_t len;
            std::memcpy(&len, d + 4, 4);
            len = std::min(len, e.size() - 8);
            if (d[0] == 0x2F) {
                endTick = std::max(endTick, tick);
                return noErr;
            }
            // The reader takes FF 51 for a tempo and refuses a file whose tempo is not 3
            // bytes or is 0 µs: such an event is not written.
            if (d[0] == 0x51 && (len != 3 || (d[8] | d[9] | d[10]) == 0)) return kAudioToolboxErr_InvalidEventType;
            // A place stamp within the allowance counts as the reader counts it: not at all.
            if (isPlaceStamp(d[0], len) && stamps_ < limits_.placeStamps) {
                ++stamps_;
            } else if (!count(len)) {
                return kMusicSequenceErr_FileTooLarge;
            }
            if (!put(tick, {0xFF, d[0]})) return kTooFar;
            putVlq(out_, len);
            out_.insert(out_.end(), d + 8, d + 8 + len);
            return noErr;
        }
        case kMusicEventType_MIDINoteMessage: {
            if (!count(0)) return kMusicSequenceErr_FileTooLarge;
            const std::uint8_t ch = d[0] & 0x0F, key = d[1] & 0x7F;
            if (!put(tick, {static_cast<std::uint8_t>(0x90 | ch), key, static_cast<std::uint8_t>(d[2] & 0x7F)})) {
                return kTooFar;
            }
            const std::uint64_t off = std::max(tick, toTick(e.time() + e.duration(), ppq_));
            const Off o{off, order, {static_cast<std::uint8_t>(0x80 | ch), key, static_cast<std::uint8_t>(d[3] & 0x7F)}};
            if (off == tick) return put(tick, {o.bytes[0], o.bytes[1], o.bytes[2]}) ? noErr : kTooFar;
            offs_.push_back(o);
            std::push_heap(offs_.begin(), offs_.end(), later);
            return noErr;
        }
        case kMusicEventType_MIDIChannelMessage: {
            const std::uint8_t s = d[0], d1 = d[1] & 0x7F, d2 = d[2] & 0x7F;
            bool written;
            if (s < 0xF0) {
                if (!count(0)) return kMusicSequenceErr_FileTooLarge;
                const std::uint8_t hi = s & 0xF0;
                written = hi == 0xC0 || hi == 0xD0 ? put(tick, {s, d1}) : put(tick, {s, d1, d2});
            } else {
                const int n = std::max(0, systemDataCount(s));
                if (!count(static_cast<std::size_t>(n) + 1)) return kMusicSequenceErr_FileTooLarge;
                written = n == 0   ? put(tick, {0xF7, 0x01, s})
                          : n == 1 ? put(tick, {0xF7, 0x02, s, d1})
                                   : put(tick, {0xF7, 0x03, s, d1, d2});
            }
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
            if (!at(tick)) return kTooFar;
            if (sysEx) {
                out_.push_back(0xF0);
                putVlq(out_, len - 1);
                out_.insert(out_.end(), d + 5, d + 4 + len);
            } else {
                out_.push_back(0xF7);
                putVlq(out_, len);
                out_.insert(out_.end(), d + 4, d + 4 + len);
            }
            return noErr;
        }
        default:
            return noErr;  // user, parameter, preset and extended-note events have no file form
    }
}

template <class Range, class Deref>
OSStatus TrackWriter::write(const Range& events, MusicTimeStamp length, Deref deref) {
    offs_.clear();
    last_ = 0;
    const std::size_t start = out_.size();
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out_.insert(out_.end(), head, head + 8);
    std::uint64_t endTick = toTick(length, ppq_);
    std::uint64_t order = 0;
    for (const auto& item : events) {
        if (OSStatus status = event(deref(item), order, endTick)) return status;
        if (out_.size() > limits_.fileBytes) return kMusicSequenceErr_FileTooLarge;
        order += 2;
    }
    if (!offsUpTo(~std::uint64_t{0})) return -50;
    endTick = std::max(endTick, last_);
    if (!put(endTick, {0xFF, 0x2F, 0x00})) return -50;
    if (out_.size() > limits_.fileBytes) return kMusicSequenceErr_FileTooLarge;
    const std::uint64_t len = out_.size() - start - 8;
    if (len > 0xFFFFFFFFull) return kMusicSequenceErr_FileTooLarge;
    for (int i = 0; i < 4; ++i) out_[start + 4 + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
    return noErr;
}

std::vector<std::uint8_t> fileHeader(std::size_t tracks, std::uint16_t ppq) {
    const std::size_t n = tracks + 1;
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(ppq >> 8), static_cast<std::uint8_t>(ppq)};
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
            if (!reader->chunk(bytes + pos + 8, length)) return reader->failure();
            ++found;
        }
        pos += 8 + static_cast<std::size_t>(length);
    }
    SequenceContent content;
    if (!reader->finish(content)) return kMusicSequenceErr_InvalidFile;
    if (unsupported != noErr) return unsupported;
    out = std::move(content);
    return noErr;
}

namespace {

// Writes the header and the chunks of `tempo` and `tracks` into a new buffer that replaces
// `out` only when the whole file is written. `eventsOf(track)` is the track's range of events,
// `deref(item)` the event an item of it names.
template <class Track, class EventsOf, class Deref>
OSStatus writeFile(const Track& tempo, const std::vector<Track>& tracks, std::uint16_t ppq, std::vector<std::uint8_t>& out,
                   const Limits& limits, std::size_t reserve, EventsOf eventsOf, Deref deref) {
    if (ppq == 0 || ppq > 0x7FFF || tracks.size() > kMaxChunks) return -50;
    // One chunk more than a file can count: the tempo track shares the first chunk with the
    // first track, which the reader splits again (a conductor chunk's meta and tempo events go
    // to the tempo track, the rest to a track of its own). Every event is written: the first
    // track's meta events read back on the tempo track, beside the conductor's, and a first
    // track without notes, channel messages or raw data comes back as no track at all.
    const bool shared = tracks.size() == kMaxChunks;
    std::vector<const Event*> first;
    if (shared) {
        std::vector<const Event*> a, b;
        for (const auto& item : eventsOf(tempo)) a.push_back(&deref(item));
        for (const auto& item : eventsOf(tracks[0])) b.push_back(&deref(item));
        first.resize(a.size() + b.size());
        std::merge(a.begin(), a.end(), b.begin(), b.end(), first.begin(),
                   [](const Event* x, const Event* y) { return x->time() < y->time(); });
    }
    std::vector<std::uint8_t> bytes = fileHeader(shared ? tracks.size() - 1 : tracks.size(), ppq);
    bytes.reserve(std::min(reserve, limits.fileBytes));
    TrackWriter writer(ppq, bytes, limits);
    if (shared) {
        const auto self = [](const Event* e) -> const Event& { return *e; };
        if (OSStatus status = writer.write(first, std::max(tempo.length, tracks[0].length), self)) return status;
    } else if (OSStatus status = writer.write(eventsOf(tempo), tempo.length, deref)) {
        return status;
    }
    for (std::size_t i = shared ? 1 : 0; i < tracks.size(); ++i) {
        if (OSStatus status = writer.write(eventsOf(tracks[i]), tracks[i].length, deref)) return status;
    }
    out = std::move(bytes);
    return noErr;
}

}  // namespace

OSStatus write(const TrackRef& tempo, const std::vector<TrackRef>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out, const Limits& limits) {
    std::size_t events = tempo.events->size();
    for (const auto& t : tracks) events += t.events->size();
    const std::size_t reserve = 14 + 12 * (tracks.size() + 1) + 8 * events;  // about what notes take
    return writeFile(
        tempo, tracks, ppq, out, limits, reserve, [](const TrackRef& t) -> const EventList& { return *t.events; },
        [](const Event& e) -> const Event& { return e; });
}

OSStatus write(const TrackView& tempo, const std::vector<TrackView>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out, const Limits& limits) {
    return writeFile(
        tempo, tracks, ppq, out, limits, 0, [](const TrackView& t) -> const std::vector<const Event*>& { return t.events; },
        [](const Event* e) -> const Event& { return *e; });
}

}  // namespace midi_file
