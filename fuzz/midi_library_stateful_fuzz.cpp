// Stateful fuzz target for the MIDI library: each input drives a short sequence of public
// operations on one object (a song, a pattern, a pattern grid or the live sequencer) and, after
// every save, compares the file with a plain model of what it must hold.
//
// Input: the first byte picks the object; then each operation is one byte followed by the bytes
// its arguments take (missing bytes read as 0). Songs the operations load or adopt are made from
// input bytes and written by a small writer here, so the model knows every event they hold.
// At most kMaxOperations operations run, and songs hold at most a few dozen events, so that one
// input stays short.
//
// The model is a multiset of events: each note as its start (tick, channel, key, velocity) and
// its end (tick, channel, key), each channel message with its bytes, each text and marker meta
// with its payload; ticks at 480 a beat. A save's file is read by the plain reader below (not
// the library's nor the platform's) and must hold exactly the model's events. What a save may
// change by design is listed once, in `Differences` below.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/EventEntry.h"
#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxOperations = 24;
constexpr int kTicksPerBeat = 480;

// ---- What a save must hold ---------------------------------------------------------------------

// What a save changes by design, all of it in this one place; every other event the model holds
// must be in the saved file as many times as in the model, and nothing else:
// - tracks are not compared: the default load flag splits channels into tracks, a pattern
//   merges its file's tracks into one, the exports file events by channel;
// - events at one time are compared as a set, and a note as its start and its end: a save may
//   write note-offs before note-ons at one time, and 8n or 9n with velocity 0 for a note-off,
//   with any release velocity (the reader pairs note-offs first in, first out);
// - only notes, channel messages and text and marker metas are compared: the saves write their
//   own conductor and stamp metas (tempo, time signature, track names, the grid's channel
//   prefixes and sequence numbers) and their own ends of track;
// - after the live sequencer's setChannel (from the control side or its loop callback),
//   channels are not compared: the move applies to the events that play, and the saved song
//   may keep the file's channels;
// - while a pending load of the live sequencer waits for the loop restart, a save may hold the
//   material that plays or the one that waits (both are held until the swap);
// - after the live sequencer loaded a caller's sequence that the caller then disposed of, its
//   saves are not compared until the next file load (they read the platform sequence itself);
// - a pattern grid whose adopted sequence it has not read yet (musicTrackToPatterns) refuses
//   to save (with a line, the file left alone) while that sequence holds events, since an
//   export would delete the caller's tracks; a write into it then may be refused (with a line),
//   so such writes may be missing from later saves, all of them or none.
enum Kind : char { kStart = 'n', kEnd = 'o', kMessage = 'm', kText = 'x' };
using fuzzing::Entry;  // tick (8 bytes, high first), kind, bytes
using fuzzing::textOf;

Entry entry(long long tick, Kind kind, std::initializer_list<std::uint8_t> bytes) {
    return fuzzing::makeEntry(tick, kind, bytes.begin(), bytes.size());
}

// The entry with its channel left out (for kinds that carry one).
Entry channelBlind(Entry e) {
    if (e[8] == kStart || e[8] == kEnd) e[9] = 0;
    if (e[8] == kMessage && e.size() > 9) e[9] = static_cast<char>(static_cast<unsigned char>(e[9]) & 0xF0);
    return e;
}

// ---- Songs: made from input bytes, written by a plain writer -------------------------------------

struct SongEvent {
    int track = 0;
    long long tick = 0;
    std::vector<std::uint8_t> bytes;  // a channel message, or FF type len payload
};

struct Song {
    int tracks = 1;
    std::vector<SongEvent> events;  // a note as its note-on and its note-off
    std::vector<Entry> model;
};

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Channels: mostly low ones, so that songs often have a track for every channel they use, and
// now and then any channel (the drums' 9 among them).
std::uint8_t channelFrom(std::uint8_t b) { return (b & 1) ? std::uint8_t((b >> 1) % 3) : std::uint8_t((b >> 1) % 16); }
long long tickFrom(std::uint8_t b) { return (b % 32) * 60LL; }

Song makeSong(Bytes& in) {
    Song song;
    song.tracks = 1 + in.next() % 4;
    for (int track = 0; track < song.tracks; ++track) {
        const int count = in.next() % 7;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t kind = in.next() % 5;
            const long long tick = tickFrom(in.next());
            if (kind <= 1) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t key = in.next() & 0x7F;
                const std::uint8_t velocity = std::uint8_t(1 + in.next() % 127);
                const long long end = tick + 60LL * (1 + in.next() % 8);
                song.events.push_back({track, tick, {std::uint8_t(0x90 | ch), key, velocity}});
                song.events.push_back({track, end, {std::uint8_t(0x80 | ch), key, 64}});
                song.model.push_back(entry(tick, kStart, {ch, key, velocity}));
                song.model.push_back(entry(end, kEnd, {ch, key}));
            } else if (kind == 2) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t number = in.next() % 120;
                const std::uint8_t value = in.next() & 0x7F;
                song.events.push_back({track, tick, {std::uint8_t(0xB0 | ch), number, value}});
                song.model.push_back(entry(tick, kMessage, {std::uint8_t(0xB0 | ch), number, value}));
            } else if (kind == 3) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t program = in.next() & 0x7F;
                song.events.push_back({track, tick, {std::uint8_t(0xC0 | ch), program}});
                song.model.push_back(entry(tick, kMessage, {std::uint8_t(0xC0 | ch), program}));
            } else {
                const std::uint8_t type = (in.next() & 1) ? 0x06 : 0x01;
                const std::uint8_t letter = std::uint8_t('a' + in.next() % 26);
                song.events.push_back({track, tick, {0xFF, type, 2, letter, '!'}});
                song.model.push_back(entry(tick, kText, {type, letter, '!'}));
            }
        }
    }
    return song;
}

void putVarLen(std::vector<std::uint8_t>& out, unsigned long value) {
    std::uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n--) out.push_back(std::uint8_t(bytes[n] | (n ? 0x80 : 0)));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// Format 1, 480 ticks a beat, the song's tracks in order, each event with its own status byte;
// events at one time in the order they were made, note-offs first.
void writeSong(const Song& song, const fs::path& path) {
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, std::uint8_t(song.tracks), 0x01, 0xE0};
    for (int track = 0; track < song.tracks; ++track) {
        std::vector<const SongEvent*> events;
        for (const auto& e : song.events) {
            if (e.track == track) events.push_back(&e);
        }
        std::stable_sort(events.begin(), events.end(), [](const SongEvent* a, const SongEvent* b) {
            const bool aOff = (a->bytes[0] & 0xF0) == 0x80, bOff = (b->bytes[0] & 0xF0) == 0x80;
            return a->tick != b->tick ? a->tick < b->tick : aOff > bOff;
        });
        std::vector<std::uint8_t> body;
        long long now = 0;
        for (const auto* e : events) {
            putVarLen(body, static_cast<unsigned long>(e->tick - now));
            now = e->tick;
            body.insert(body.end(), e->bytes.begin(), e->bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, std::uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// ---- A plain reader of the saved files ---------------------------------------------------------

// The compared events of a Standard MIDI File (ticks at 480 a beat), sorted; nullopt when the
// file is no well-formed Standard MIDI File of metrical time.
std::optional<std::vector<Entry>> readSaved(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    if (b.size() < 14 || std::memcmp(b.data(), "MThd", 4) != 0 || u32(4) < 6) return std::nullopt;
    const unsigned division = unsigned(b[12]) << 8 | b[13];
    if (division == 0 || (division & 0x8000)) return std::nullopt;
    std::vector<Entry> out;
    std::size_t at = 8 + u32(4);
    while (at + 8 <= b.size()) {
        const std::uint32_t length = u32(at + 4);
        const bool isTrack = std::memcmp(&b[at], "MTrk", 4) == 0;
        const std::size_t end = at + 8 + length;
        if (end > b.size()) return std::nullopt;
        std::size_t p = at + 8;
        at = end;
        if (!isTrack) continue;
        unsigned long long tick = 0;
        std::uint8_t status = 0;
        bool ended = false;
        auto varLen = [&](unsigned long long& v) {
            v = 0;
            for (int i = 0; i < 4; ++i) {
                if (p >= end) return false;
                const std::uint8_t c = b[p++];
                v = v << 7 | (c & 0x7F);
                if (!(c & 0x80)) return true;
            }
            return false;
        };
        while (p < end && !ended) {
            unsigned long long delta = 0;
            if (!varLen(delta)) return std::nullopt;
            tick += delta;
            const long long at480 = static_cast<long long>(tick * kTicksPerBeat / division);
            if (p >= end) return std::nullopt;
            if (b[p] & 0x80) status = b[p++];
            if (status == 0xFF) {
                if (p >= end) return std::nullopt;
                const std::uint8_t type = b[p++];
                unsigned long long n = 0;
                if (!varLen(n) || n > end - p) return std::nullopt;
                if (type == 0x01 || type == 0x06) {
                    Entry e = entry(at480, kText, {type});
                    e.append(reinterpret_cast<const char*>(&b[p]), n);
                    out.push_back(std::move(e));
                }
                if (type == 0x2F) ended = true;
                p += n;
                status = 0;  // no running status across metas
            } else if (status == 0xF0 || status == 0xF7) {
                unsigned long long n = 0;
                if (!varLen(n) || n > end - p) return std::nullopt;
                p += n;
                status = 0;
            } else if (status >= 0x80) {
                const int count = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (end - p < std::size_t(count)) return std::nullopt;
                const std::uint8_t d1 = b[p], d2 = count == 2 ? b[p + 1] : 0;
                p += count;
                const std::uint8_t ch = status & 0x0F;
                if ((status & 0xF0) == 0x90 && d2 > 0) {
                    out.push_back(entry(at480, kStart, {ch, d1, d2}));
                } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
                    out.push_back(entry(at480, kEnd, {ch, d1}));
                } else if (count == 1) {
                    out.push_back(entry(at480, kMessage, {status, d1}));
                } else {
                    out.push_back(entry(at480, kMessage, {status, d1, d2}));
                }
            } else {
                return std::nullopt;  // a data byte without a status
            }
        }
        if (!ended) return std::nullopt;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- The model and its check -------------------------------------------------------------------

struct Model {
    std::vector<Entry> events;
    // Differences (above) that apply from now on.
    bool channelsMoved = false;
    // A pending live load: the events it would bring, until the loop restart takes it.
    std::optional<std::vector<Entry>> waiting;
    // Grid writes that may have been refused (the grid had not read its adopted sequence).
    std::vector<Entry> mayBeRefused;
};

std::vector<Entry> normalised(std::vector<Entry> events, const Model& m) {
    if (m.channelsMoved) {
        for (auto& e : events) e = channelBlind(e);
    }
    std::sort(events.begin(), events.end());
    return events;
}

Model modelOf(const Song& song) {
    Model m;
    m.events = song.model;
    return m;
}

void report(const char* what, const std::vector<Entry>& before, const std::vector<Entry>& after) {
    std::fprintf(stderr, "%s:\n", what);
    std::vector<Entry> lost, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const auto& e : lost) std::fprintf(stderr, "  lost:  %s\n", textOf(e).c_str());
    for (const auto& e : added) std::fprintf(stderr, "  added: %s\n", textOf(e).c_str());
}

// Fails unless the file at `path` (just saved) holds what the model allows; with `mayRefuse`
// the save may also have written nothing.
void expectSaved(const Model& m, const fs::path& path, const char* what, bool mayRefuse = false) {
    if (!fs::exists(path)) {
        if (mayRefuse) return;
        fuzzing::fail(std::string(what) + ": the save of a small song wrote no file");
    }
    const auto read = readSaved(path);
    if (!read) fuzzing::fail(std::string(what) + ": the saved file is no well-formed Standard MIDI File");
    const std::vector<Entry> saved = normalised(*read, m);
    std::vector<std::vector<Entry>> allowed = {normalised(m.events, m)};
    if (m.waiting) allowed.push_back(normalised(*m.waiting, m));
    if (!m.mayBeRefused.empty()) {
        const std::size_t n = allowed.size();
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<Entry> without = allowed[i];
            for (const auto& e : normalised(m.mayBeRefused, m)) {
                const auto it = std::find(without.begin(), without.end(), e);
                if (it != without.end()) without.erase(it);
            }
            allowed.push_back(without);
        }
    }
    if (std::find(allowed.begin(), allowed.end(), saved) != allowed.end()) return;
    report(what, allowed.front(), saved);
    fuzzing::fail(std::string(what) + ": the saved file does not hold the events loaded and written");
}

// ---- The operations ------------------------------------------------------------------------------

const fs::path& dir() { return fuzzing::scratchFolder(); }

// With QOV_FUZZ_TRACE set, every operation is printed (for the developer who looks into a
// failing input).
void trace(const char* what, int value = -1) {
    static const bool on = std::getenv("QOV_FUZZ_TRACE") != nullptr;
    if (!on) return;
    if (value >= 0) std::fprintf(stderr, "op: %s %d\n", what, value);
    else std::fprintf(stderr, "op: %s\n", what);
}

void traceSong(const Song& song) {
    if (!std::getenv("QOV_FUZZ_TRACE")) return;
    std::fprintf(stderr, "    song of %d tracks:\n", song.tracks);
    for (const auto& e : song.events) {
        std::fprintf(stderr, "      track %d tick %lld:", e.track, e.tick);
        for (const auto b : e.bytes) std::fprintf(stderr, " %02X", unsigned(b));
        std::fprintf(stderr, "\n");
    }
}

URL urlOf(const fs::path& path) { return URL::fileURL(path.string()); }

fs::path songFile(Bytes& in, Song& song) {
    static int serial = 0;
    song = makeSong(in);
    const fs::path path = dir() / ("song" + std::to_string(serial++ % 4) + ".mid");
    writeSong(song, path);
    traceSong(song);
    return path;
}

// A caller's platform sequence holding `path` (channels split to tracks, as the library loads).
MusicSequence callerSequence(const fs::path& path) {
    MusicSequence sequence = nullptr;
    if (NewMusicSequence(&sequence) != noErr) fuzzing::fail("no new music sequence");
    if (MusicSequenceFileLoad(sequence, urlOf(path), kMusicSequenceFile_MIDIType,
                              kMusicSequenceLoadSMF_ChannelsToTracks) != noErr) {
        fuzzing::fail("the platform does not read a song the writer here wrote");
    }
    return sequence;
}

// Sequences handed to objects: kept until the object has gone, then disposed of.
struct Adopted {
    std::vector<MusicSequence> sequences;
    ~Adopted() {
        for (auto s : sequences) DisposeMusicSequence(s);
    }
};

double beatsOf(long long tick) { return double(tick) / kTicksPerBeat; }

// The event writers every song object has. `channels` is how many channels have a track to
// write into (-1: every channel); a write to another channel is not made. Returns the events
// the write adds to the model.
std::vector<Entry> write(MIDISequence& s, Bytes& in, std::uint8_t op, int channels) {
    const long long tick = tickFrom(in.next());
    const std::uint8_t ch = channelFrom(in.next());
    const std::uint8_t a = in.next() & 0x7F, v = std::uint8_t(1 + in.next() % 127);
    const bool channelOk = channels < 0 || ch < channels;
    trace("  writer (kind, tick, channel)", op % 4);
    trace("  tick", int(tick));
    trace("  channel", ch);
    switch (op % 4) {
        case 0: {
            if (!channelOk) return {};
            const long long length = 60LL * (1 + v % 8);
            s.createNoteEvent(beatsOf(tick), ch, a, v, 64, float(double(length) / kTicksPerBeat));
            return {entry(tick, kStart, {ch, a, v}), entry(tick + length, kEnd, {ch, a})};
        }
        case 1:
            if (!channelOk) return {};
            s.createControllerEvent(beatsOf(tick), ch, a % 120, v & 0x7F);
            return {entry(tick, kMessage, {std::uint8_t(0xB0 | ch), std::uint8_t(a % 120), std::uint8_t(v & 0x7F)})};
        case 2:
            if (!channelOk) return {};
            s.createProgramChangeEvent(beatsOf(tick), ch, a);
            return {entry(tick, kMessage, {std::uint8_t(0xC0 | ch), a})};
        default: {
            if (channels == 0) return {};
            const std::uint8_t letter = std::uint8_t('a' + a % 26);
            if (v & 1) {
                s.createMetaMarkerEvent(beatsOf(tick), std::string{char(letter), '!'});
                return {entry(tick, kText, {0x06, letter, '!'})};
            }
            s.createMetaTextEvent(beatsOf(tick), std::string{char(letter), '!'});
            return {entry(tick, kText, {0x01, letter, '!'})};
        }
    }
}

// Reads the object offers that change nothing it saves.
void readAround(MIDISequence& s) {
    s.getLength();
    s.getNumberOfTracks();
    s.nodesToAUMIDIEvent(48000.0, 0);
    if (const auto tree = s.getSequenceNode()) {
        for (const auto& track : tree->tracks()) track->getNotes();
    }
}

fs::path savePath() { return dir() / "saved.mid"; }

void runSequence(Bytes& in) {
    Adopted adopted;
    auto s = MIDISequence::make();
    Model m;
    // The platform tracks an event writer can write into (its channel's): one after make().
    int tracks = int(s->getNumberOfTracks());
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[8] = {"load", "adopt", "write", "write", "export", "save", "save and reload", "reads"};
        trace(names[op % 8]);
        switch (op % 8) {
            case 0: {  // load a file, then import it
                Song song;
                const fs::path path = songFile(in, song);
                s->loadFromFile(urlOf(path));
                if (s->getLoadStatus() != noErr) fuzzing::fail("sequence: a written song does not load");
                s->musicSequenceToSequenceNode();
                m = modelOf(song);
                tracks = int(s->getNumberOfTracks());
                break;
            }
            case 1: {  // adopt a caller's sequence, then import it
                Song song;
                const fs::path path = songFile(in, song);
                adopted.sequences.push_back(callerSequence(path));
                s->setMusicSequence(adopted.sequences.back());
                s->musicSequenceToSequenceNode();
                m = modelOf(song);
                tracks = int(s->getNumberOfTracks());
                break;
            }
            case 2:
            case 3: {
                const auto added = write(*s, in, in.next(), tracks);
                m.events.insert(m.events.end(), added.begin(), added.end());
                break;
            }
            case 4:  // the whole tree into the platform sequence
                s->sequenceNodeToMusicSequence();
                break;
            case 5:
                fs::remove(savePath());
                s->saveToFile(urlOf(savePath()));
                expectSaved(m, savePath(), "sequence");
                break;
            case 6: {  // save, then load what was saved
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                s->saveToFile(urlOf(path));
                expectSaved(m, path, "sequence (before a reload)");
                s->loadFromFile(urlOf(path));
                if (s->getLoadStatus() != noErr) fuzzing::fail("sequence: a saved song does not load");
                s->musicSequenceToSequenceNode();
                tracks = int(s->getNumberOfTracks());
                break;
            }
            default:
                readAround(*s);
                break;
        }
    }
    fs::remove(savePath());
    s->saveToFile(urlOf(savePath()));
    expectSaved(m, savePath(), "sequence (last save)");
}

void runPattern(Bytes& in) {
    Adopted adopted;
    auto p = MIDISequence::make<MIDIPattern>();
    Model m;
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[8] = {"load", "adopt", "write", "write", "setChannel", "save", "save and reload", "reads"};
        trace(names[op % 8]);
        switch (op % 8) {
            case 0: {
                Song song;
                const fs::path path = songFile(in, song);
                p->loadFromFile(urlOf(path));
                if (p->getLoadStatus() != noErr) fuzzing::fail("pattern: a written song does not load");
                m = modelOf(song);
                break;
            }
            case 1: {  // adopt: the save keeps what the caller's sequence holds
                Song song;
                const fs::path path = songFile(in, song);
                adopted.sequences.push_back(callerSequence(path));
                p->setMusicSequence(adopted.sequences.back());
                m = modelOf(song);
                break;
            }
            case 2:
            case 3: {  // a pattern writes every channel into its one track
                const auto added = write(*p, in, in.next(), -1);
                m.events.insert(m.events.end(), added.begin(), added.end());
                break;
            }
            case 4:
                p->setChannel(in.next());  // does nothing: a pattern keeps every channel
                break;
            case 5:
                fs::remove(savePath());
                p->saveToFile(urlOf(savePath()));
                expectSaved(m, savePath(), "pattern");
                break;
            case 6: {
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                p->saveToFile(urlOf(path));
                expectSaved(m, path, "pattern (before a reload)");
                p->loadFromFile(urlOf(path));
                if (p->getLoadStatus() != noErr) fuzzing::fail("pattern: a saved pattern does not load");
                break;
            }
            default: {
                double from = 0.0, to = beatsOf(tickFrom(in.next()));
                p->check(from, to);
                readAround(*p);
                break;
            }
        }
    }
    fs::remove(savePath());
    p->saveToFile(urlOf(savePath()));
    expectSaved(m, savePath(), "pattern (last save)");
}

void runGrid(Bytes& in) {
    Adopted adopted;
    auto g = MIDISequence::make<MIDIPatternSequence>();
    Model m;
    bool unread = false;  // an adopted sequence the grid has not read
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[8] = {"load", "adopt", "write", "write", "musicTrackToPatterns", "save", "save and reload", "reads"};
        trace(names[op % 8]);
        switch (op % 8) {
            case 0: {
                Song song;
                const fs::path path = songFile(in, song);
                g->loadFromFile(urlOf(path));
                m = modelOf(song);
                unread = false;
                break;
            }
            case 1: {
                Song song;
                const fs::path path = songFile(in, song);
                adopted.sequences.push_back(callerSequence(path));
                g->setMusicSequence(adopted.sequences.back());
                m = modelOf(song);
                unread = true;
                break;
            }
            case 2:
            case 3: {
                const auto added = write(*g, in, in.next(), -1);
                m.events.insert(m.events.end(), added.begin(), added.end());
                if (unread) m.mayBeRefused.insert(m.mayBeRefused.end(), added.begin(), added.end());
                break;
            }
            case 4:  // the grid reads its platform sequence again
                g->musicTrackToPatterns();
                unread = false;
                break;
            case 5:
                fs::remove(savePath());
                g->saveToFile(urlOf(savePath()));
                expectSaved(m, savePath(), "pattern grid", unread);
                break;
            case 6: {
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                g->saveToFile(urlOf(path));
                expectSaved(m, path, "pattern grid (before a reload)", unread);
                if (!fs::exists(path)) break;
                // The reload holds what the save wrote (checked just above): writes the grid
                // refused are settled as missing from here on.
                if (!m.mayBeRefused.empty()) {
                    if (const auto saved = readSaved(path)) m.events = *saved;
                }
                g->loadFromFile(urlOf(path));
                m.mayBeRefused.clear();
                unread = false;
                break;
            }
            default: {
                for (const auto& section : g->getSections()) (void)section;
                g->getPattern(in.next() % 4, in.next() % 16);
                readAround(*g);
                break;
            }
        }
    }
    fs::remove(savePath());
    g->saveToFile(urlOf(savePath()));
    expectSaved(m, savePath(), "pattern grid (last save)", unread);
}

// Moves the channel from the loop callback, as a host's loop handler may.
struct LoopMover : AUMIDISequencerDelegate {
    AUMIDISequencer* sequencer = nullptr;
    std::uint8_t channel = 0;
    bool active = false;
    void onSequencerLoop(std::int64_t) override {
        if (active && sequencer) sequencer->setChannel(channel);
    }
};

void runLive(Bytes& in) {
    // Made once (it sets up its render-side pools) and reset for every input.
    static AUMIDISequencer q;
    static const auto mover = std::make_shared<LoopMover>();
    mover->sequencer = &q;
    mover->active = false;
    q.setDelegate(mover);
    q.reset();
    q.process(0, 512);
    q.deallocateRealtimeEventListHead();
    AUEventSampleTime now = 512;
    auto cycles = [&](int n, std::int64_t frames) {
        for (int c = 0; c < n; ++c) {
            q.process(now, frames);
            q.deallocateRealtimeEventListHead();
            now += frames;
        }
    };
    Model m;
    bool loaded = false;
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[9] = {"forced load", "pending load", "play", "stop", "setChannel",
                                             "setChannel from the loop callback", "save", "inject and read",
                                             "load a caller's sequence"};
        trace(names[op % 9]);
        switch (op % 9) {
            case 0:
            case 1: {
                Song song;
                const fs::path path = songFile(in, song);
                const bool force = op % 9 == 0 || !loaded;
                if (!q.loadMIDIFile(urlOf(path), force)) fuzzing::fail("live: a written song does not load");
                if (force) {
                    const bool moved = m.channelsMoved;
                    m = modelOf(song);
                    m.channelsMoved = moved;
                    loaded = true;
                } else {
                    m.waiting = song.model;
                }
                break;
            }
            case 2:  // play a few cycles, looping, as a host does
                q.isLooping = true;
                q.start(now);
                cycles(1 + in.next() % 16, 4096);
                break;
            case 3:
                q.stop();
                cycles(1, 512);
                break;
            case 4:
                q.setChannel(in.next() % 16);
                m.channelsMoved = true;
                break;
            case 5:  // the loop callback moves the channel
                mover->channel = in.next() % 16;
                mover->active = true;
                m.channelsMoved = true;
                break;
            case 6:
                fs::remove(savePath());
                q.saveMIDIFile(urlOf(savePath()));
                if (loaded) expectSaved(m, savePath(), "live sequencer");
                break;
            case 8: {  // read at once; the sequence stays the caller's, who disposes of it after the call
                Song song;
                const fs::path path = songFile(in, song);
                MusicSequence sequence = callerSequence(path);
                q.loadSequence(sequence);
                DisposeMusicSequence(sequence);
                // Saves read the platform sequence itself, which the caller has disposed of: from
                // here on a save may be refused (with a line); nothing is compared until the next
                // file load.
                loaded = false;
                m.waiting.reset();
                break;
            }
            default:
                q.sendEvent(in.next() % 16, 0x90, in.next() & 0x7F, 100);
                q.getEventList();
                q.getDurationInBeats();
                cycles(1, 256);
                break;
        }
        // A pending load taken at a loop restart: from then on the save holds it.
        if (m.waiting && !q.isLoadPending()) {
            m.events = *m.waiting;
            m.waiting.reset();
        }
    }
    if (loaded) {
        fs::remove(savePath());
        q.saveMIDIFile(urlOf(savePath()));
        expectSaved(m, savePath(), "live sequencer (last save)");
    }
    mover->active = false;
    q.stop();
    cycles(1, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    if (size == 0) return 0;
    Bytes in(data + 1, std::min<std::size_t>(size - 1, 512));
    switch (data[0] % 4) {
        case 0: runSequence(in); break;
        case 1: runPattern(in); break;
        case 2: runGrid(in); break;
        default: runLive(in); break;
    }
    fuzzing::noteParsed();
    testing_support::drainMainQueue();  // the library logs through the main queue
    return 0;
}
