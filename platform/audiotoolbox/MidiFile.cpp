#include "platform/audiotoolbox/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

std::uint32_t music_sequence_store::declaredRecordSize(MusicEventType type) {
    switch (type) {
        case kMusicEventType_ExtendedNote: return sizeof(ExtendedNoteOnEvent);
        case kMusicEventType_ExtendedTempo: return sizeof(ExtendedTempoEvent);
        case kMusicEventType_User: return sizeof(MusicEventUserData);
        case kMusicEventType_Meta: return sizeof(MIDIMetaEvent);
        case kMusicEventType_MIDINoteMessage: return sizeof(MIDINoteMessage);
        case kMusicEventType_MIDIChannelMessage: return sizeof(MIDIChannelMessage);
        case kMusicEventType_MIDIRawData: return sizeof(MIDIRawData);
        case kMusicEventType_Parameter: return sizeof(ParameterEvent);
        case kMusicEventType_AUPreset: return sizeof(AUPresetEvent);
        default: return 16;
    }
}

namespace midi_file {

using music_sequence_store::Event;
using music_sequence_store::SequenceContent;
using music_sequence_store::TrackContent;
using music_sequence_store::TrackView;

namespace {

constexpr std::uint64_t kMaxDelta = 0x0FFFFFFF;

// ---- Reading --------------------------------------------------------------------------------

// Where a parsed event goes, before the load flags decide the tracks.
enum class Kind : std::uint8_t { tempo, meta, channel, other };

struct Parsed {
    std::uint64_t tick;
    std::uint32_t chunk;
    Kind kind;
    std::uint8_t channel;   // for Kind::channel
    std::uint8_t metaType;  // for Kind::meta
    Event event;
};

struct ChunkResult {
    std::vector<Parsed> events;
    std::uint64_t endTick = 0;  // the end of track, or the last event when there is none
};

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
    bool peek(std::uint8_t& b) const {
        if (p_ >= end_) return false;
        b = *p_;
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

Event makeRaw(MusicTimeStamp t, std::uint8_t lead, bool withLead, const std::uint8_t* data, std::uint32_t n) {
    // Record: u32 length, then the bytes.
    const std::uint32_t count = n + (withLead ? 1u : 0u);
    std::vector<std::uint8_t> rec(4 + count);
    std::memcpy(rec.data(), &count, 4);
    std::size_t at = 4;
    if (withLead) rec[at++] = lead;
    if (n) std::memcpy(rec.data() + at, data, n);
    return Event(t, kMusicEventType_MIDIRawData, rec.data(), static_cast<std::uint32_t>(rec.size()), 8);
}

Event makeMeta(MusicTimeStamp t, std::uint8_t type, const std::uint8_t* data, std::uint32_t n) {
    std::vector<std::uint8_t> rec(8 + static_cast<std::size_t>(n), 0);
    rec[0] = type;
    std::memcpy(rec.data() + 4, &n, 4);
    if (n) std::memcpy(rec.data() + 8, data, n);
    return Event(t, kMusicEventType_Meta, rec.data(), static_cast<std::uint32_t>(rec.size()), 12);
}

Event makeChannel(MusicTimeStamp t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const std::uint8_t rec[4] = {status, d1, d2, 0};
    return Event(t, kMusicEventType_MIDIChannelMessage, rec, 4, 4);
}

bool parseChunk(const std::uint8_t* p, std::size_t n, std::uint32_t chunk, std::uint16_t ppq, std::size_t& budget,
                ChunkResult& out) {
    Cursor c(p, n);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    bool sawEnd = false;
    // Open notes per (channel, key): indexes into out.events, oldest first.
    std::unordered_map<std::uint16_t, std::deque<std::size_t>> open;
    const double q = ppq;
    auto beats = [&](std::uint64_t t) { return static_cast<double>(t) / q; };

    while (!c.atEnd()) {
        std::uint32_t delta;
        if (!c.vlq(delta)) return false;
        tick += delta;
        if (beats(tick) >= kMusicTimeStamp_EndOfTrack) return false;
        if (out.events.size() >= budget) return false;
        const MusicTimeStamp t = beats(tick);
        std::uint8_t b;
        if (!c.byte(b)) return false;
        if (b == 0xFF) {
            std::uint8_t type;
            std::uint32_t len;
            const std::uint8_t* data;
            if (!c.byte(type) || !c.vlq(len) || !c.take(len, data)) return false;
            if (type == 0x2F) {
                sawEnd = true;
                break;
            }
            if (type == 0x51) {
                if (len != 3) return false;
                const std::uint32_t us = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
                if (us == 0) return false;
                const double bpm = 60'000'000.0 / us;
                out.events.push_back({tick, chunk, Kind::tempo, 0, 0,
                                      Event(t, kMusicEventType_ExtendedTempo, &bpm, 8, 8)});
            } else {
                out.events.push_back({tick, chunk, Kind::meta, 0, type, makeMeta(t, type, data, len)});
            }
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            std::uint32_t len;
            const std::uint8_t* data;
            if (!c.vlq(len) || !c.take(len, data)) return false;
            if (b == 0xF0) {
                out.events.push_back({tick, chunk, Kind::other, 0, 0, makeRaw(t, 0xF0, true, data, len)});
            } else {
                const int count = len ? systemDataCount(data[0]) : -1;
                if (count >= 0 && len == static_cast<std::uint32_t>(count) + 1 &&
                    std::all_of(data + 1, data + len, [](std::uint8_t x) { return x < 0x80; })) {
                    out.events.push_back({tick, chunk, Kind::other, 0, 0,
                                          makeChannel(t, data[0], count > 0 ? data[1] : 0, count > 1 ? data[2] : 0)});
                } else if (len > 0) {
                    out.events.push_back({tick, chunk, Kind::other, 0, 0, makeRaw(t, 0, false, data, len)});
                }
            }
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
        const std::uint16_t key = static_cast<std::uint16_t>(ch << 7 | d1);
        if (hi == 0x90 && d2 > 0) {
            const std::uint8_t rec[8] = {ch, d1, d2, 0, 0, 0, 0, 0};
            open[key].push_back(out.events.size());
            out.events.push_back({tick, chunk, Kind::channel, ch, 0,
                                  Event(t, kMusicEventType_MIDINoteMessage, rec, 8, 8)});
        } else if (hi == 0x80 || hi == 0x90) {
            auto it = open.find(key);
            if (it == open.end() || it->second.empty()) continue;  // an off without an on
            Parsed& on = out.events[it->second.front()];
            it->second.pop_front();
            std::uint8_t* rec = on.event.data();
            rec[3] = hi == 0x80 ? d2 : 0;
            const float dur = static_cast<float>(static_cast<double>(tick - on.tick) / q);
            std::memcpy(rec + 4, &dur, 4);
        } else {
            out.events.push_back({tick, chunk, Kind::channel, ch, 0, makeChannel(t, status, d1, d2)});
        }
    }
    out.endTick = tick;
    budget -= out.events.size();
    (void)sawEnd;
    // Notes still open last to the end of the chunk.
    for (auto& [key, list] : open) {
        for (std::size_t i : list) {
            Parsed& on = out.events[i];
            const float dur = static_cast<float>(static_cast<double>(tick - on.tick) / q);
            std::memcpy(on.event.data() + 4, &dur, 4);
        }
    }
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void raiseLength(TrackContent& track, const Event& e) {
    track.length = std::max(track.length, e.time() + e.duration());
}

// Merges events into a track, stably by tick (the input is in chunk order, each chunk sorted).
void fill(TrackContent& track, std::vector<Parsed*>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Parsed* a, const Parsed* b) { return a->tick < b->tick; });
    track.events.reserve(items.size());
    for (Parsed* p : items) {
        raiseLength(track, p->event);
        track.events.push_back(std::move(p->event));
    }
}

// ---- Writing --------------------------------------------------------------------------------

void putVlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[4];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

struct Item {
    std::uint64_t tick;
    std::uint8_t cls;    // 0: note-off of a note begun earlier; 1: the track's events in order
    std::uint64_t order;
    std::uint32_t at;    // bytes in the scratch buffer
    std::uint32_t len;
};

std::uint64_t toTick(double beats, double ppq) {
    const double v = std::llround(beats * ppq);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Appends one track chunk; false when a delta does not fit.
bool writeTrack(const TrackView& track, double ppq, std::vector<std::uint8_t>& out,
                std::vector<Item>& items, std::vector<std::uint8_t>& scratch) {
    items.clear();
    scratch.clear();
    std::uint64_t endTick = toTick(track.length, ppq);
    auto add = [&](std::uint64_t tick, std::uint8_t cls, std::uint64_t order, std::initializer_list<std::uint8_t> head,
                   const std::uint8_t* tail = nullptr, std::uint32_t tailLen = 0) {
        const auto at = static_cast<std::uint32_t>(scratch.size());
        scratch.insert(scratch.end(), head.begin(), head.end());
        if (tailLen) scratch.insert(scratch.end(), tail, tail + tailLen);
        items.push_back({tick, cls, order, at, static_cast<std::uint32_t>(scratch.size() - at)});
    };
    std::uint64_t index = 0;
    for (const Event* e : track.events) {
        const std::uint64_t tick = toTick(e->time(), ppq);
        const std::uint64_t order = 2 * index++;
        const std::uint8_t* d = e->data();
        switch (e->type()) {
            case kMusicEventType_ExtendedTempo: {
                double bpm;
                std::memcpy(&bpm, d, 8);
                double usf = 60'000'000.0 / bpm;
                long long us = std::isfinite(usf) ? std::llround(std::min(usf, 1.0e9)) : 500000;
                us = std::clamp(us, 1LL, 0xFFFFFFLL);
                add(tick, 1, order, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                                     static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
                break;
            }
            case kMusicEventType_Meta: {
                std::uint32_t len;
                std::memcpy(&len, d + 4, 4);
                len = std::min(len, e->size() - 8);
                if (d[0] == 0x2F) {
                    endTick = std::max(endTick, tick);
                    break;
                }
                const auto at = static_cast<std::uint32_t>(scratch.size());
                scratch.push_back(0xFF);
                scratch.push_back(d[0]);
                putVlq(scratch, len);
                scratch.insert(scratch.end(), d + 8, d + 8 + len);
                items.push_back({tick, 1, order, at, static_cast<std::uint32_t>(scratch.size() - at)});
                break;
            }
            case kMusicEventType_MIDINoteMessage: {
                const std::uint8_t ch = d[0] & 0x0F, key = d[1] & 0x7F;
                add(tick, 1, order, {static_cast<std::uint8_t>(0x90 | ch), key, static_cast<std::uint8_t>(d[2] & 0x7F)});
                const std::uint64_t off = std::max(tick, toTick(e->time() + e->duration(), ppq));
                const std::initializer_list<std::uint8_t> bytes = {static_cast<std::uint8_t>(0x80 | ch), key,
                                                                   static_cast<std::uint8_t>(d[3] & 0x7F)};
                if (off == tick) add(tick, 1, order + 1, bytes);
                else add(off, 0, order, bytes);
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                const std::uint8_t s = d[0], d1 = d[1] & 0x7F, d2 = d[2] & 0x7F;
                if (s < 0xF0) {
                    const std::uint8_t hi = s & 0xF0;
                    if (hi == 0xC0 || hi == 0xD0) add(tick, 1, order, {s, d1});
                    else add(tick, 1, order, {s, d1, d2});
                } else {
                    const int count = std::max(0, systemDataCount(s));
                    if (count == 0) add(tick, 1, order, {0xF7, 0x01, s});
                    else if (count == 1) add(tick, 1, order, {0xF7, 0x02, s, d1});
                    else add(tick, 1, order, {0xF7, 0x03, s, d1, d2});
                }
                break;
            }
            case kMusicEventType_MIDIRawData: {
                std::uint32_t len;
                std::memcpy(&len, d, 4);
                len = std::min(len, e->size() - 4);
                if (len == 0) break;
                const auto at = static_cast<std::uint32_t>(scratch.size());
                if (d[4] == 0xF0) {
                    scratch.push_back(0xF0);
                    putVlq(scratch, len - 1);
                    scratch.insert(scratch.end(), d + 5, d + 4 + len);
                } else {
                    scratch.push_back(0xF7);
                    putVlq(scratch, len);
                    scratch.insert(scratch.end(), d + 4, d + 4 + len);
                }
                items.push_back({tick, 1, order, at, static_cast<std::uint32_t>(scratch.size() - at)});
                break;
            }
            default:
                break;  // user, parameter, preset and extended-note events have no file form
        }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.cls != b.cls) return a.cls < b.cls;
        return a.order < b.order;
    });
    const std::size_t start = out.size();
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out.insert(out.end(), head, head + 8);
    std::uint64_t last = 0;
    for (const Item& it : items) {
        if (it.tick - last > kMaxDelta) return false;
        putVlq(out, static_cast<std::uint32_t>(it.tick - last));
        last = it.tick;
        out.insert(out.end(), scratch.begin() + it.at, scratch.begin() + it.at + it.len);
    }
    endTick = std::max(endTick, last);
    if (endTick - last > kMaxDelta) return false;
    putVlq(out, static_cast<std::uint32_t>(endTick - last));
    out.push_back(0xFF);
    out.push_back(0x2F);
    out.push_back(0x00);
    const std::uint64_t len = out.size() - start - 8;
    if (len > 0xFFFFFFFFull) return false;
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
    return true;
}

}  // namespace

OSStatus read(const std::uint8_t* bytes, std::size_t size, MusicSequenceLoadFlags flags, SequenceContent& out,
              std::size_t maxEvents) {
    if (size < 14 || std::memcmp(bytes, "MThd", 4) != 0) return kMusicSequenceErr_InvalidFile;
    const std::uint32_t headerLength = be32(bytes + 4);
    if (headerLength < 6 || headerLength > size - 8) return kMusicSequenceErr_InvalidFile;
    const std::uint16_t format = be16(bytes + 8);
    const std::uint16_t ntrks = be16(bytes + 10);
    const std::uint16_t division = be16(bytes + 12);
    if (format > 1 || ntrks == 0 || (division & 0x8000) || division == 0) return kMusicSequenceErr_InvalidFile;
    if (format == 0 && ntrks != 1) return kMusicSequenceErr_InvalidFile;

    std::vector<ChunkResult> chunks;
    chunks.reserve(ntrks);
    std::size_t budget = maxEvents;
    std::size_t pos = 8 + static_cast<std::size_t>(headerLength);
    while (chunks.size() < ntrks) {
        if (size - pos < 8) return kMusicSequenceErr_InvalidFile;
        const std::uint32_t length = be32(bytes + pos + 4);
        if (length > size - pos - 8) return kMusicSequenceErr_InvalidFile;
        if (std::memcmp(bytes + pos, "MTrk", 4) == 0) {
            chunks.emplace_back();
            if (!parseChunk(bytes + pos + 8, length, static_cast<std::uint32_t>(chunks.size() - 1), division, budget,
                            chunks.back())) {
                return kMusicSequenceErr_InvalidFile;
            }
        }
        pos += 8 + static_cast<std::size_t>(length);
    }

    SequenceContent result;
    result.resolution = static_cast<std::int16_t>(division);
    const double ppq = division;
    auto lengthOf = [&](const ChunkResult& c) { return static_cast<double>(c.endTick) / ppq; };

    // The tempo track: tempo events of every chunk; the other meta events of chunk 0 in a
    // format-1 file, the time-keeping ones (time and key signature, SMPTE offset) in format 0.
    auto toTempoTrack = [&](const Parsed& p) {
        if (p.kind == Kind::tempo) return true;
        if (p.kind != Kind::meta) return false;
        if (format == 1) return p.chunk == 0;
        return p.metaType == 0x58 || p.metaType == 0x59 || p.metaType == 0x54;
    };
    std::vector<Parsed*> tempo;
    for (auto& c : chunks) {
        for (auto& p : c.events) {
            if (toTempoTrack(p)) tempo.push_back(&p);
        }
    }
    fill(result.tempo, tempo);
    result.tempo.length = std::max(result.tempo.length, format == 1 ? lengthOf(chunks[0]) : 0.0);

    if (flags & kMusicSequenceLoadSMF_ChannelsToTracks) {
        std::vector<Parsed*> perChannel[16];
        std::vector<Parsed*> rest;
        for (auto& c : chunks) {
            for (auto& p : c.events) {
                if (toTempoTrack(p)) continue;
                if (p.kind == Kind::channel) perChannel[p.channel].push_back(&p);
                else rest.push_back(&p);
            }
        }
        for (auto& list : perChannel) {
            if (list.empty()) continue;
            result.tracks.emplace_back();
            fill(result.tracks.back(), list);
        }
        if (!rest.empty()) {
            result.tracks.emplace_back();
            fill(result.tracks.back(), rest);
        }
    } else {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            std::vector<Parsed*> list;
            for (auto& p : chunks[i].events) {
                if (!toTempoTrack(p)) list.push_back(&p);
            }
            // A format-1 conductor chunk becomes a track only when it carries more than meta events.
            if (format == 1 && i == 0 && list.empty()) continue;
            result.tracks.emplace_back();
            fill(result.tracks.back(), list);
            result.tracks.back().length = std::max(result.tracks.back().length, lengthOf(chunks[i]));
        }
    }
    out = std::move(result);
    return noErr;
}

OSStatus write(const TrackView& tempo, const std::vector<TrackView>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out) {
    if (ppq == 0 || ppq > 0x7FFF || tracks.size() + 1 > 0xFFFF) return -50;
    std::vector<std::uint8_t> bytes;
    const std::size_t n = tracks.size() + 1;
    const std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(ppq >> 8), static_cast<std::uint8_t>(ppq)};
    bytes.insert(bytes.end(), header, header + 14);
    std::vector<Item> items;
    std::vector<std::uint8_t> scratch;
    if (!writeTrack(tempo, ppq, bytes, items, scratch)) return -50;
    for (const auto& t : tracks) {
        if (!writeTrack(t, ppq, bytes, items, scratch)) return -50;
    }
    out = std::move(bytes);
    return noErr;
}

}  // namespace midi_file
