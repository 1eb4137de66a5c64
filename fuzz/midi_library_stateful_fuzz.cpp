// Stateful fuzz target for the MIDI library: each input drives a short sequence of public
// operations on one object (a song, a pattern, a pattern grid or the live sequencer) and, after
// every save, compares the outcome with a plain model of what the song holds.
//
// Input: the first byte picks the object (0xF8 and over: a recorder or the arranger); then each
// operation is one byte followed by the bytes its arguments take (missing bytes read as 0). Songs the operations load or adopt are made from
// input bytes and written by a small writer here, so the model knows every event they hold.
// At most kMaxOperations operations run, and songs hold at most a few dozen events, so that one
// input stays short. Now and then a payload sits at the file data limit (32 MiB) or one byte
// past it; at most one such payload is made per input, which bounds an input's memory.
//
// The model is a multiset of events: each note as its start (tick, channel, key, velocity) and
// its end (tick, channel, key), each channel message with its bytes, each text and marker meta,
// system-exclusive message and tempo with its payload (a long payload by its size and a hash);
// ticks at 480 a beat. A save's file is read by the plain reader below (not the library's nor
// the platform's) and must hold exactly the model's events, and a player that merges its tracks
// must hear every note start and end where the model's do. What a save may change by design is
// listed once, in `Differences` below.
//
// The rule every save keeps: it writes a file that holds every event of the song, or it refuses
// and writes nothing. It refuses with kMusicSequenceErr_EventsLeftOut exactly while the song
// holds an event its platform sequence lacks (a channel over 15, a position before the start, a
// payload past the limit, a tempo event off the tempo track, a data byte over 127 or a note of
// velocity 0, a write while the tree was taken away): the model tracks which events those are,
// through writes, edits of the tree, exports, loads and new songs, and which object holds the
// platform sequence. The song object also edits its tree (channel, position, data bytes,
// delete, add), which a save writes only after an export; its saves also keep each channel on
// a track of its own (writers on a loaded song file each event on its channel's track). The
// pattern also gets more track nodes (all of which its one track holds) and edits of its tree's
// tempo track and setTempo (its saves write that tempo track), the grid files past its
// track limit and files whose channel prefix names no column, and the song's tracks are copied
// into another sequence (the fact that it lacks events travels with them).
//
// Two more objects are recorders and the phrase arranger: an audio-unit recorder is given
// render records (notes, channel messages, system common and real-time messages, SysEx up to
// past the 65535 bytes a record holds, metas, records no writer takes) and saves them; the
// arranger saves phrase events of any channel, kind and data bytes. Their saves keep the same
// rule, against a model of what each record or phrase event makes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/EventEntry.h"
#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "midi/live/AUMIDIRecorder.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxOperations = 24;
constexpr int kTicksPerBeat = 480;
// A gap wider than a delta can say (2^28 - 1 ticks), a whole number of eighths (60 ticks), so
// that its beats are exact in a float.
constexpr long long kLongGap = 268435500;
// The widest step the writer here takes in one delta (a multiple of 60 below 2^28).
constexpr long long kWidestDelta = 268435440;
constexpr std::uint64_t kDataLimit = kMusicSequenceMaxFileDataBytes;
// The file data a save may add of its own (track names and the like): a model this close to
// the data limit may be refused as too large for a file.
constexpr std::uint64_t kOwnDataAllowance = 64 * 1024;

// ---- What a save must hold ---------------------------------------------------------------------

// What a save changes by design, all of it in this one place; every other event the model holds
// must be in the saved file as many times as in the model, and nothing else:
// - tracks are not compared: the default load flag splits channels into tracks, a pattern
//   merges its file's tracks into one, the exports file events by channel;
// - events at one time are compared as a set, and a note as its start and its end: a save may
//   write note-offs before note-ons at one time, and 8n or 9n with velocity 0 for a note-off,
//   with any release velocity (the reader pairs note-offs first in, first out);
// - only notes, channel messages, text and marker metas, system-exclusive messages and tempos
//   are compared: the saves write their own conductor and stamp metas (time signature, track
//   names, the grid's channel prefixes and sequence numbers) and their own ends of track; the
//   empty sequencer-specific metas spelt FF 7F 80 00 that bridge a long gap are no event;
// - after the live sequencer's setChannel (from the control side or its loop callback),
//   channels are not compared: the move applies to the events that play, and the saved song
//   may keep the file's channels;
// - while a pending load of the live sequencer waits for the loop restart, a save may hold the
//   material that plays or the one that waits (both are held until the swap);
// - after the live sequencer loaded a caller's sequence that the caller then disposed of, its
//   saves are not compared until the next file load (they read the platform sequence itself);
// - a pattern grid whose adopted sequence it has not read yet (musicTrackToPatterns) refuses
//   to save (with a line, the file left alone) while that sequence holds events, since an
//   export would delete the caller's tracks (a write into it then is refused, and left out);
// - after a grid load that breaks off, the grid is empty, but the sequence the load made keeps
//   the file's tempo events (a grid's export leaves tempo events as they are), and saves write
//   them;
// - a song whose payloads come within kOwnDataAllowance of the data limit may be refused as too
//   large (the save's own metas would take the file past it), unless it is exactly what a load
//   read (a file that loads saves again).
enum Kind : char {
    kStart = 'n',
    kEnd = 'o',
    kMessage = 'm',   // status without channel, channel, data bytes
    kText = 'x',      // type, payload
    kSysEx = 's',     // payload (F0 first)
    kTempo = 't',     // microseconds a beat, three bytes
    kOffTempo = 'T',  // a tempo event filed on an ordinary track (no file holds it so)
    kOther = 'q',     // anything else a saved file holds that the model never does
};
using fuzzing::Entry;  // tick (8 bytes, high first), kind, bytes
using fuzzing::textOf;

Entry entry(long long tick, Kind kind, std::initializer_list<std::uint8_t> bytes) {
    return fuzzing::makeEntry(tick, kind, bytes.begin(), bytes.size());
}

long long tickOf(const Entry& e) {
    unsigned long long tick = 0;
    for (int i = 0; i < 8; ++i) tick = tick << 8 | static_cast<unsigned char>(e[i]);
    return static_cast<long long>(tick);
}

// A payload entry: short payloads as they are, long ones as their size and a hash (a 32 MiB
// payload must not be copied into the model).
Entry payloadEntry(long long tick, Kind kind, std::optional<std::uint8_t> lead, const std::uint8_t* data,
                   std::size_t size) {
    Entry e = fuzzing::makeEntry(tick, kind, nullptr, 0);
    if (lead) e.push_back(static_cast<char>(*lead));
    if (size <= 16) {
        e.append(reinterpret_cast<const char*>(data), size);
        return e;
    }
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    e.push_back('#');
    for (int s = 56; s >= 0; s -= 8) e.push_back(static_cast<char>(static_cast<std::uint64_t>(size) >> s));
    for (int s = 56; s >= 0; s -= 8) e.push_back(static_cast<char>(hash >> s));
    return e;
}

// A system-exclusive message: its F0 as the lead, then the bytes after it.
Entry sysExEntry(long long tick, const std::vector<std::uint8_t>& message) {
    if (message.empty()) return fuzzing::makeEntry(tick, kSysEx, nullptr, 0);
    return payloadEntry(tick, kSysEx, message[0], message.data() + 1, message.size() - 1);
}

// The data bytes an entry's payload takes in a file (what the data limit counts): a text's
// payload, a system-exclusive message's bytes after its F0 (its lead), a tempo's three.
std::uint64_t dataBytesOf(const Entry& e) {
    const char kind = e[8];
    if (kind == kTempo) return 3;
    if (kind != kText && kind != kSysEx) return 0;
    const std::size_t at = 10;  // past the type or the F0
    if (e.size() < at) return 0;
    std::uint64_t size = 0;
    if (e.size() == at + 17 && e[at] == '#') {
        for (int i = 0; i < 8; ++i) size = size << 8 | static_cast<unsigned char>(e[at + 1 + i]);
    } else {
        size = e.size() - at;
    }
    return size;
}

std::uint64_t dataBytesOf(const std::vector<Entry>& events) {
    std::uint64_t sum = 0;
    for (const auto& e : events) sum += dataBytesOf(e);
    return sum;
}

// The entry with its channel left out (for kinds that carry one).
Entry channelBlind(Entry e) {
    if (e[8] == kStart || e[8] == kEnd || e[8] == kMessage) e[e[8] == kMessage ? 10 : 9] = 0;
    return e;
}

// Whether a file can hold the event: channel kinds on channels 0 to 15, times from 0, payloads
// within the data limit, tempo events on the tempo track.
bool fileCanHold(const Entry& e) {
    if (tickOf(e) < 0) return false;
    // A data byte holds 0 to 127, and a note-on of velocity 0 is a note-off to every reader.
    const auto dataBytesFit = [&e](std::size_t from) {
        for (std::size_t i = from; i < e.size(); ++i) {
            if (static_cast<unsigned char>(e[i]) > 0x7F) return false;
        }
        return true;
    };
    switch (e[8]) {
        case kStart: return static_cast<unsigned char>(e[9]) <= 15 && dataBytesFit(10) && e[11] != 0;
        case kEnd: return static_cast<unsigned char>(e[9]) <= 15 && dataBytesFit(10);
        case kMessage: return static_cast<unsigned char>(e[10]) <= 15 && dataBytesFit(11);
        case kOffTempo: return false;
        default: return dataBytesOf(e) <= kDataLimit;
    }
}

// ---- Songs: made from input bytes, written by a plain writer -------------------------------------

struct SongEvent {
    int track = 0;
    long long tick = 0;
    std::vector<std::uint8_t> bytes;  // a channel message, FF type len payload, or F0 len payload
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

// A choice among `basic` + `extended` cases from one byte: bytes below 0x80 pick among the
// first `basic` (the choices this target began with, so that older seeds keep their meaning),
// the others among the rest.
int choice(std::uint8_t b, int basic, int extended) { return b < 0x80 ? b % basic : basic + b % extended; }
// The same with `added` cases after those, picked by the bytes from 0xF0 on.
int choice(std::uint8_t b, int basic, int extended, int added) {
    return b < 0xF0 ? choice(b, basic, extended) : basic + extended + b % added;
}

// Songs of more tracks than a grid's track limit are made at most once per input (a file of
// 65,535 tracks takes a while to read).
bool gWideSongMade = false;

// Payloads at the data limit are made at most once per input.
bool gLimitPayloadMade = false;

// Channels: mostly low ones, so that songs often have a track for every channel they use, and
// now and then any channel (the drums' 9 among them).
std::uint8_t channelFrom(std::uint8_t b) { return (b & 1) ? std::uint8_t((b >> 1) % 3) : std::uint8_t((b >> 1) % 16); }
// A writer's or an edit's channel: any of the 256 a node can name, most of them 0 to 15 and the
// first ones past 15.
std::uint8_t wideChannelFrom(std::uint8_t b) {
    if (b < 0xC0) return channelFrom(b);
    if (b < 0xF0) return std::uint8_t(16 + b % 4);
    return std::uint8_t(b == 0xFF ? 0xFF : 16 + (b & 0x0F) * 15);
}
long long tickFrom(std::uint8_t b) { return (b % 32) * 60LL; }
// A writer's or an edit's data byte: 0 to 127 (as `b & 0x7F`), and from 0xE0 on the values past
// 127 that a byte holds (128 to 255), which no file holds as given.
std::uint8_t wideDataByteFrom(std::uint8_t b) { return b < 0xE0 ? std::uint8_t(b & 0x7F) : std::uint8_t(128 + (b - 0xE0) * 4 + (b & 3)); }
// A note's velocity: 1 to 127 (as `1 + b % 127`), from 0xF8 on 0 (a note-off to every reader)
// or a value past 127.
std::uint8_t wideVelocityFrom(std::uint8_t b) {
    if (b < 0xF8) return std::uint8_t(1 + b % 127);
    return b == 0xF8 ? std::uint8_t(0) : std::uint8_t(128 + (b - 0xF9) * 21);
}

// A payload size: mostly short; with `b` 0xFF, `b2` 0xA0, 0xA1 or 0xA2 and the budget unused,
// the data limit itself, one byte past it or one below it. Two bytes pick it, so that it stays
// rare under mutation (an input that makes one runs for seconds).
std::size_t payloadSizeFrom(std::uint8_t b, std::uint8_t b2) {
    if (b != 0xFF || b2 < 0xA0 || b2 > 0xA2 || gLimitPayloadMade) return 1 + b % 12;
    gLimitPayloadMade = true;
    static const std::size_t sizes[3] = {kDataLimit, kDataLimit + 1, kDataLimit - 1};
    return sizes[b2 - 0xA0];
}

// `size` bytes of text (letters), or a system-exclusive message with `size` data bytes after
// its F0 (F7 last).
std::vector<std::uint8_t> textPayload(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = std::uint8_t('a' + (seed + i * 7) % 26);
    return p;
}
std::vector<std::uint8_t> sysExPayload(std::size_t dataBytes, std::uint8_t seed) {
    std::vector<std::uint8_t> p(1 + std::max<std::size_t>(dataBytes, 1));
    p[0] = 0xF0;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) p[i] = std::uint8_t((seed + i * 13) & 0x7F);
    p.back() = 0xF7;
    return p;
}

// A tempo the platform keeps to the microsecond (200,000 to 1,220,000 µs a beat).
std::uint32_t tempoFrom(std::uint8_t b) { return 200000u + 4000u * b; }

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

void addNote(Song& song, int track, long long tick, std::uint8_t ch, std::uint8_t key, std::uint8_t velocity,
             long long length) {
    song.events.push_back({track, tick, {std::uint8_t(0x90 | ch), key, velocity}});
    song.events.push_back({track, tick + length, {std::uint8_t(0x80 | ch), key, 64}});
    song.model.push_back(entry(tick, kStart, {ch, key, velocity}));
    song.model.push_back(entry(tick + length, kEnd, {ch, key}));
}

void addText(Song& song, int track, long long tick, std::uint8_t type, const std::vector<std::uint8_t>& text) {
    SongEvent e{track, tick, {0xFF, type}};
    putVarLen(e.bytes, static_cast<unsigned long>(text.size()));
    e.bytes.insert(e.bytes.end(), text.begin(), text.end());
    song.events.push_back(std::move(e));
    song.model.push_back(payloadEntry(tick, kText, type, text.data(), text.size()));
}

void addSysEx(Song& song, int track, long long tick, const std::vector<std::uint8_t>& message) {
    SongEvent e{track, tick, {0xF0}};
    putVarLen(e.bytes, static_cast<unsigned long>(message.size() - 1));
    e.bytes.insert(e.bytes.end(), message.begin() + 1, message.end());
    song.events.push_back(std::move(e));
    song.model.push_back(sysExEntry(tick, message));
}

void addTempo(Song& song, int track, long long tick, std::uint32_t us) {
    const auto a = std::uint8_t(us >> 16), b = std::uint8_t(us >> 8), c = std::uint8_t(us);
    song.events.push_back({track, tick, {0xFF, 0x51, 0x03, a, b, c}});
    song.model.push_back(entry(tick, kTempo, {a, b, c}));
}

Song makeSong(Bytes& in) {
    Song song;
    song.tracks = 1 + in.next() % 4;
    for (int track = 0; track < song.tracks; ++track) {
        const int count = in.next() % 7;
        for (int i = 0; i < count; ++i) {
            const int kind = choice(in.next(), 5, 3);
            const long long tick = tickFrom(in.next());
            if (kind <= 1) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t key = in.next() & 0x7F;
                const std::uint8_t velocity = std::uint8_t(1 + in.next() % 127);
                addNote(song, track, tick, ch, key, velocity, 60LL * (1 + in.next() % 8));
            } else if (kind == 2) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t number = in.next() % 120;
                const std::uint8_t value = in.next() & 0x7F;
                song.events.push_back({track, tick, {std::uint8_t(0xB0 | ch), number, value}});
                song.model.push_back(entry(tick, kMessage, {0xB0, ch, number, value}));
            } else if (kind == 3) {
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t program = in.next() & 0x7F;
                song.events.push_back({track, tick, {std::uint8_t(0xC0 | ch), program}});
                song.model.push_back(entry(tick, kMessage, {0xC0, ch, program}));
            } else if (kind == 4) {
                const std::uint8_t type = (in.next() & 1) ? 0x06 : 0x01;
                const std::uint8_t letter = std::uint8_t('a' + in.next() % 26);
                addText(song, track, tick, type, {letter, '!'});
            } else if (kind == 5) {  // a system-exclusive message, its size at the limit now and then
                const std::uint8_t b = in.next();
                addSysEx(song, track, tick, sysExPayload(payloadSizeFrom(b, in.next()), b));
            } else if (kind == 6) {  // a tempo, wherever the track (a load files it on the tempo track)
                addTempo(song, track, tick, tempoFrom(in.next()));
            } else {  // an event past a gap wider than a delta, or a note sounding across one
                const std::uint8_t what = in.next();
                const std::uint8_t ch = channelFrom(in.next());
                const std::uint8_t key = in.next() & 0x7F;
                switch (what % 4) {
                    case 0: addNote(song, track, tick + kLongGap, ch, key, 100, 120); break;
                    case 1: addNote(song, track, tick, ch, key, 90, kLongGap + 60 * (1 + what % 8)); break;
                    case 2: addTempo(song, track, tick + kLongGap, tempoFrom(key)); break;
                    default: addText(song, track, tick + 2 * kLongGap, 0x06, {'g', std::uint8_t('a' + key % 26)}); break;
                }
            }
        }
    }
    return song;
}

// A song of more tracks than a pattern grid reads by its track limit (10,000): 10,001, 16,000 or
// 65,534 tracks after the conductor chunk (65,535 chunks, as many as a file holds), the events of
// a short song on its last chunks, the others empty.
Song makeWideSong(Bytes& in) {
    static const int counts[3] = {10002, 16001, 65535};
    const int count = counts[in.next() % 3];
    Song song = makeSong(in);
    for (auto& e : song.events) e.track += count - song.tracks;
    song.tracks = count;
    return song;
}

// A song whose last chunk starts with a channel prefix past 15 (a grid files neither it nor what
// follows it in a column); true in `dropped` when that chunk holds an event a grid save would
// write (all but tempo events, which go on the tempo track, and the gap fillers before them are
// on the chunk).
Song makeBadPrefixSong(Bytes& in, bool& dropped) {
    Song song = makeSong(in);
    if (song.tracks < 2) song.tracks = 2;
    const std::uint8_t prefix = std::uint8_t(16 + in.next() % 240);
    const int last = song.tracks - 1;
    dropped = false;
    for (const auto& e : song.events) {
        if (e.track != last) continue;
        const bool tempo = e.bytes.size() >= 2 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51;
        if (!tempo || e.tick > kWidestDelta) dropped = true;
    }
    song.events.insert(song.events.begin(), SongEvent{last, 0, {0xFF, 0x20, 0x01, prefix}});
    return song;
}

// Format 1, 480 ticks a beat, the song's tracks in order, each event with its own status byte;
// events at one time in the order they were made, note-offs first. A gap wider than a delta is
// bridged by marker metas "~", which become events of the song.
void writeSong(Song& song, const fs::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, std::uint8_t(song.tracks >> 8),
                                              std::uint8_t(song.tracks), 0x01, 0xE0};
    file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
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
            while (e->tick - now > kWidestDelta) {
                now += kWidestDelta;
                putVarLen(body, static_cast<unsigned long>(kWidestDelta));
                body.insert(body.end(), {0xFF, 0x06, 0x01, '~'});
                song.model.push_back(entry(now, kText, {0x06, '~'}));
            }
            putVarLen(body, static_cast<unsigned long>(e->tick - now));
            now = e->tick;
            body.insert(body.end(), e->bytes.begin(), e->bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<std::uint8_t> head = {'M', 'T', 'r', 'k'};
        put32(head, std::uint32_t(body.size()));
        file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        file.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
    }
}

// ---- A plain reader of the saved files ---------------------------------------------------------

struct Saved {
    std::vector<Entry> events;  // the compared events, sorted
    // Every note start and end in the order a player that merges the tracks meets them: by
    // tick, ties in chunk order, then in file order.
    std::vector<Entry> merged;
    // Per track chunk, one bit for each channel its notes and channel messages use.
    std::vector<std::uint16_t> chunkChannels;
};

// The compared events of a Standard MIDI File (ticks at 480 a beat); nullopt when the file is
// no well-formed Standard MIDI File of metrical time.
std::optional<Saved> readSaved(const std::vector<std::uint8_t>& b) {
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    if (b.size() < 14 || std::memcmp(b.data(), "MThd", 4) != 0 || u32(4) < 6) return std::nullopt;
    const unsigned division = unsigned(b[12]) << 8 | b[13];
    if (division == 0 || (division & 0x8000)) return std::nullopt;
    Saved out;
    struct Timed {
        long long tick;
        std::size_t chunk, order;
        Entry e;
    };
    std::vector<Timed> notes;
    std::size_t at = 8 + u32(4);
    std::size_t chunk = 0;
    while (at + 8 <= b.size()) {
        const std::uint32_t length = u32(at + 4);
        const bool isTrack = std::memcmp(&b[at], "MTrk", 4) == 0;
        const std::size_t end = at + 8 + length;
        if (end > b.size()) return std::nullopt;
        std::size_t p = at + 8;
        at = end;
        if (!isTrack) continue;
        ++chunk;
        out.chunkChannels.push_back(0);
        unsigned long long tick = 0;
        std::uint8_t status = 0;
        bool ended = false;
        auto varLen = [&](unsigned long long& v, int* width = nullptr) {
            v = 0;
            for (int i = 0; i < 4; ++i) {
                if (p >= end) return false;
                const std::uint8_t c = b[p++];
                v = v << 7 | (c & 0x7F);
                if (!(c & 0x80)) {
                    if (width) *width = i + 1;
                    return true;
                }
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
                int width = 0;
                if (!varLen(n, &width) || n > end - p) return std::nullopt;
                if (type == 0x01 || type == 0x06) {
                    out.events.push_back(payloadEntry(at480, kText, type, &b[p], n));
                } else if (type == 0x51) {
                    if (n != 3) return std::nullopt;
                    out.events.push_back(entry(at480, kTempo, {b[p], b[p + 1], b[p + 2]}));
                } else if (type == 0x7F && !(n == 0 && width == 2)) {
                    // No save writes a sequencer-specific meta but the gap filler.
                    out.events.push_back(payloadEntry(at480, kOther, type, &b[p], n));
                }
                if (type == 0x2F) ended = true;
                p += n;
                status = 0;  // no running status across metas
            } else if (status == 0xF0 || status == 0xF7) {
                unsigned long long n = 0;
                if (!varLen(n) || n > end - p) return std::nullopt;
                out.events.push_back(payloadEntry(at480, status == 0xF0 ? kSysEx : kOther, status, &b[p], n));
                p += n;
                status = 0;
            } else if (status >= 0x80) {
                const int count = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (end - p < std::size_t(count)) return std::nullopt;
                const std::uint8_t d1 = b[p], d2 = count == 2 ? b[p + 1] : 0;
                p += count;
                const std::uint8_t ch = status & 0x0F;
                out.chunkChannels.back() |= std::uint16_t(1u << ch);
                Entry e;
                if ((status & 0xF0) == 0x90 && d2 > 0) {
                    e = entry(at480, kStart, {ch, d1, d2});
                } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
                    e = entry(at480, kEnd, {ch, d1});
                } else if (count == 1) {
                    out.events.push_back(entry(at480, kMessage, {std::uint8_t(status & 0xF0), ch, d1}));
                    continue;
                } else {
                    out.events.push_back(entry(at480, kMessage, {std::uint8_t(status & 0xF0), ch, d1, d2}));
                    continue;
                }
                notes.push_back({at480, chunk, notes.size(), e});
                out.events.push_back(std::move(e));
            } else {
                return std::nullopt;  // a data byte without a status
            }
        }
        if (!ended) return std::nullopt;
    }
    std::sort(out.events.begin(), out.events.end());
    std::stable_sort(notes.begin(), notes.end(), [](const Timed& a, const Timed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.chunk != b.chunk ? a.chunk < b.chunk : a.order < b.order;
    });
    for (auto& n : notes) out.merged.push_back(std::move(n.e));
    return out;
}

std::optional<Saved> readSaved(const fs::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return readSaved(b);
}

// ---- The model and its check -------------------------------------------------------------------

struct Model {
    // What the platform sequence holds of the song: what a save must write.
    std::vector<Entry> events;
    // The platform sequence lacks an event of the song: every save of it must refuse with
    // kMusicSequenceErr_EventsLeftOut and write nothing.
    bool leftOut = false;
    // `events` is exactly what a load read (no file limit can stop its save).
    bool asLoaded = false;
    // Differences (above) that apply from now on.
    bool channelsMoved = false;
    // A pending live load: the events it would bring, until the loop restart takes it.
    std::optional<std::vector<Entry>> waiting;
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
    m.asLoaded = true;
    return m;
}

// Every note as a player that merges the tracks hears it: its start, its end and its key, a
// note-off ending the note of its key and channel that started first (an end without a
// sounding note is kept as a stray end). `ordered` holds the starts and ends in play order.
std::vector<std::string> playedNotes(const std::vector<Entry>& ordered, const Model& m) {
    std::map<std::pair<int, int>, std::deque<long long>> sounding;
    std::vector<std::string> notes;
    auto text = [](long long on, long long off, int ch, int key) {
        return std::to_string(on) + "-" + std::to_string(off) + " ch " + std::to_string(ch) + " key " + std::to_string(key);
    };
    for (const auto& raw : ordered) {
        const Entry e = m.channelsMoved ? channelBlind(raw) : raw;
        const std::pair<int, int> k{static_cast<unsigned char>(e[9]), static_cast<unsigned char>(e[10])};
        auto& queue = sounding[k];
        if (e[8] == kStart) {
            queue.push_back(tickOf(e));
        } else if (queue.empty()) {
            notes.push_back("stray end at " + std::to_string(tickOf(e)) + " ch " + std::to_string(k.first) + " key " +
                            std::to_string(k.second));
        } else {
            notes.push_back(text(queue.front(), tickOf(e), k.first, k.second));
            queue.pop_front();
        }
    }
    for (const auto& [k, queue] : sounding) {
        for (const long long on : queue) notes.push_back(text(on, -1, k.first, k.second));
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// The model's notes in play order: by tick, ends before starts at one tick (as every writer
// writes them within a track).
std::vector<Entry> modelPlayOrder(const std::vector<Entry>& events) {
    std::vector<Entry> notes;
    for (const auto& e : events) {
        if (e[8] == kStart || e[8] == kEnd) notes.push_back(e);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const Entry& a, const Entry& b) {
        const long long ta = tickOf(a), tb = tickOf(b);
        return ta != tb ? ta < tb : (a[8] == kEnd) > (b[8] == kEnd);
    });
    return notes;
}

void report(const char* what, const std::vector<Entry>& before, const std::vector<Entry>& after) {
    std::fprintf(stderr, "%s:\n", what);
    std::vector<Entry> lost, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const auto& e : lost) std::fprintf(stderr, "  lost:  %s\n", textOf(e).c_str());
    for (const auto& e : added) std::fprintf(stderr, "  added: %s\n", textOf(e).c_str());
}

void reportNotes(const std::vector<std::string>& expected, const std::vector<std::string>& heard) {
    std::fprintf(stderr, "merged playback:\n");
    std::vector<std::string> lost, added;
    std::set_difference(expected.begin(), expected.end(), heard.begin(), heard.end(), std::back_inserter(lost));
    std::set_difference(heard.begin(), heard.end(), expected.begin(), expected.end(), std::back_inserter(added));
    for (const auto& n : lost) std::fprintf(stderr, "  expected: %s\n", n.c_str());
    for (const auto& n : added) std::fprintf(stderr, "  heard:    %s\n", n.c_str());
}

// Fails unless the file read from a save holds what the model allows.
void expectHolds(const Model& m, const std::optional<Saved>& read, const std::string& what) {
    if (!read) fuzzing::fail(what + ": the saved file is no well-formed Standard MIDI File");
    const std::vector<Entry> saved = normalised(read->events, m);
    std::vector<std::vector<Entry>> allowed = {m.events};
    if (m.waiting) allowed.push_back(*m.waiting);
    const std::vector<std::string> heard = playedNotes(read->merged, m);
    for (const auto& events : allowed) {
        if (normalised(events, m) != saved) continue;
        const std::vector<std::string> expected = playedNotes(modelPlayOrder(events), m);
        if (expected == heard) return;
        reportNotes(expected, heard);
        fuzzing::fail(what + ": a player that merges the saved file's tracks hears other notes than the song's");
    }
    report(what.c_str(), normalised(allowed.front(), m), saved);
    fuzzing::fail(what + ": the saved file does not hold the events loaded and written");
}

// The outcome of a save (its status, and the file at `path` when it wrote one) against the
// model: a file with every event of the song, or a refusal that writes nothing, with the
// left-out status exactly while the song lacks an event. `mayRefuse`: the object may refuse
// for a reason of its own (a grid with an adopted sequence it has not read).
void expectSaved(const Model& m, const fs::path& path, OSStatus status, const char* what, bool mayRefuse = false) {
    const bool written = fs::exists(path);
    const std::string name(what);
    if (m.leftOut) {
        if (status != kMusicSequenceErr_EventsLeftOut) {
            fuzzing::fail(name + ": a save of a song whose sequence lacks an event did not refuse with the left-out "
                                 "status (status " + std::to_string(status) + ")");
        }
        if (written) fuzzing::fail(name + ": a refused save wrote a file");
        return;
    }
    if (status == kMusicSequenceErr_EventsLeftOut) {
        fuzzing::fail(name + ": a save of a song whose sequence lacks nothing refused with the left-out status");
    }
    if (status != noErr) {
        if (written) fuzzing::fail(name + ": a refused save wrote a file");
        if (mayRefuse) return;
        if (status == kMusicSequenceErr_FileTooLarge && !m.asLoaded &&
            dataBytesOf(m.events) + kOwnDataAllowance > kDataLimit)
            return;
        fuzzing::fail(name + ": the save of a whole song was refused (status " + std::to_string(status) + ")");
    }
    if (!written) fuzzing::fail(name + ": a save that reported success wrote no file");
    expectHolds(m, readSaved(path), name);
}

// Fails when a track of the file a song object saved holds the notes and channel messages of
// several channels: its writers file each event on the track of its channel (a loaded song's
// tracks hold a channel each, in channel order, not by index).
void expectOneChannelPerTrack(const fs::path& path, const std::string& what) {
    if (!fs::exists(path)) return;
    const auto read = readSaved(path);
    if (!read) return;  // expectSaved says so
    for (std::size_t i = 0; i < read->chunkChannels.size(); ++i) {
        const std::uint16_t bits = read->chunkChannels[i];
        if ((bits & (bits - 1)) == 0) continue;
        fuzzing::fail(what + ": track " + std::to_string(i) + " of the saved file holds the events of several channels "
                             "(an event was filed on another channel's track)");
    }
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
        for (std::size_t i = 0; i < e.bytes.size() && i < 12; ++i) std::fprintf(stderr, " %02X", unsigned(e.bytes[i]));
        if (e.bytes.size() > 12) std::fprintf(stderr, " ... (%zu bytes)", e.bytes.size());
        std::fprintf(stderr, "\n");
    }
}

// The events a platform sequence records as left out, traced.
void traceLeftOut(MusicSequence sequence) {
    if (!std::getenv("QOV_FUZZ_TRACE")) return;
    std::uint64_t count = 0;
    std::vector<std::string> names;
    MusicSequenceGetLeftOutEvents(sequence, &count, &names);
    std::fprintf(stderr, "    left out: %llu\n", static_cast<unsigned long long>(count));
    for (const auto& name : names) std::fprintf(stderr, "      %s\n", name.c_str());
}

URL urlOf(const fs::path& path) { return URL::fileURL(path.string()); }

// Makes a song from the input and writes it; true when a file of it is within the reader's
// limits (its payloads within the data limit).
// Writes `song` (made already); the same answer.
bool writtenSong(Song& song, fs::path& path) {
    static int serial = 0;
    path = dir() / ("song" + std::to_string(serial++ % 4) + ".mid");
    writeSong(song, path);
    if (song.tracks < 64) traceSong(song);
    return dataBytesOf(song.model) <= kDataLimit;
}

bool songFile(Bytes& in, Song& song, fs::path& path) {
    song = makeSong(in);
    return writtenSong(song, path);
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
long long ticksOf(double beats) { return std::llround(beats * kTicksPerBeat); }

// ---- The tree as the model sees it -------------------------------------------------------------

// One node of the tree: its entries (a note's start and end), and whether a file can hold it.
struct Item {
    std::vector<Entry> entries;
    bool holdable = true;
};

// The compared entries of a node (none for kinds the model does not compare); `onTempoTrack`:
// the node is on the tree's tempo track.
Item itemOf(const EventNode& node, bool onTempoTrack) {
    Item item;
    const long long tick = ticksOf(node.position);
    const std::uint8_t ch = node.channel;
    bool releaseFits = true;
    if (const auto* n = dynamic_cast<const MidiNoteEvent*>(&node)) {
        item.entries = {entry(tick, kStart, {ch, n->number, n->velocity}),
                        entry(ticksOf(node.position + double(n->duration)), kEnd, {ch, n->number})};
        releaseFits = n->releaseVelocity <= 0x7F;  // not compared, but a file must hold it too
    } else if (const auto* c = dynamic_cast<const MidiControllerEvent*>(&node)) {
        item.entries = {entry(tick, kMessage, {0xB0, ch, c->number, c->value})};
    } else if (const auto* p = dynamic_cast<const MidiProgramChangeEvent*>(&node)) {
        item.entries = {entry(tick, kMessage, {0xC0, ch, p->value})};
    } else if (dynamic_cast<const MetaTextEvent*>(&node) || dynamic_cast<const MetaMarkerEvent*>(&node)) {
        const auto& meta = static_cast<const MetaEvent&>(node);
        item.entries = {payloadEntry(tick, kText, meta.type, meta.data.data(), meta.data.size())};
    } else if (const auto* s = dynamic_cast<const SystemExclusiveEvent*>(&node)) {
        item.entries = {sysExEntry(tick, s->data)};
    } else if (const auto* t = dynamic_cast<const TempoEvent*>(&node)) {
        const auto us = static_cast<std::uint32_t>(std::llround(60.0e6 / t->value));
        item.entries = {entry(tick, onTempoTrack ? kTempo : kOffTempo,
                              {std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)})};
    }
    item.holdable = releaseFits && std::all_of(item.entries.begin(), item.entries.end(), fileCanHold);
    // The tempo track takes tempo and meta events only: anything else filed there is left out.
    if (onTempoTrack && dynamic_cast<const TempoEvent*>(&node) == nullptr && dynamic_cast<const MetaEvent*>(&node) == nullptr)
        item.holdable = false;
    return item;
}

// A node of the tree and the list that holds it.
struct Placed {
    std::shared_ptr<PatternNode> list;
    std::shared_ptr<EventNode> node;
    bool onTempoTrack = false;
};

// Every compared node of the tree, in tree order (the tempo track first, with `withTempoTrack`),
// and the lists that may take a new node.
struct TreeView {
    std::vector<Placed> nodes;
    std::vector<std::pair<std::shared_ptr<PatternNode>, bool>> lists;  // list, is the tempo track
};

TreeView viewOf(const std::shared_ptr<SequenceNode>& tree, bool withTempoTrack, bool firstTrackOnly) {
    TreeView view;
    if (tree == nullptr) return view;
    auto walk = [&](const std::shared_ptr<PatternNode>& list, bool tempo) {
        if (list == nullptr) return;
        view.lists.emplace_back(list, tempo);
        for (const auto& node : list->eventList()) {
            if (node != nullptr && !itemOf(*node, tempo).entries.empty()) view.nodes.push_back({list, node, tempo});
        }
    };
    if (withTempoTrack) walk(tree->getTempoTrack(), true);
    const auto tracks = tree->children();
    for (std::size_t i = 0; i < tracks.size() && (!firstTrackOnly || i == 0); ++i) {
        walk(tracks[i], false);
        if (tracks[i] == nullptr) continue;
        for (const auto& pattern : tracks[i]->patternChildren()) walk(pattern, false);
    }
    return view;
}

std::vector<Item> itemsOf(const TreeView& view) {
    std::vector<Item> items;
    for (const auto& p : view.nodes) items.push_back(itemOf(*p.node, p.onTempoTrack));
    return items;
}

std::vector<Entry> entriesOf(const std::vector<Item>& items, bool holdableOnly) {
    std::vector<Entry> out;
    for (const auto& item : items) {
        if (holdableOnly && !item.holdable) continue;
        out.insert(out.end(), item.entries.begin(), item.entries.end());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool anyUnholdable(const std::vector<Item>& items) {
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.holdable; });
}

// Fails unless the tree holds exactly `expected` (what was just read into it).
void expectTree(const std::vector<Item>& items, std::vector<Entry> expected, const char* what) {
    std::sort(expected.begin(), expected.end());
    const std::vector<Entry> held = entriesOf(items, false);
    if (held == expected) return;
    report(what, expected, held);
    fuzzing::fail(std::string(what) + ": the tree does not hold the events of the song read into it");
}

// The part of a tree an export writes: the model of what it holds, kept beside the product's tree
// and compared with it before each export.
struct TreeModel {
    std::vector<Item> items;
    std::vector<Entry> entries() const { return entriesOf(items, false); }
};

// A tree edit: the channel (any value a node holds), the position (before the start, past a
// long gap, or in the first bars), removal, or a new node in any list. Keeps `model` in step.
void editTree(const std::shared_ptr<SequenceNode>& tree, bool withTempoTrack, bool firstTrackOnly, Bytes& in,
              TreeModel& model) {
    const TreeView view = viewOf(tree, withTempoTrack, firstTrackOnly);
    const std::uint8_t what = in.next();
    const std::uint8_t pick = in.next();
    const std::uint8_t value = in.next();
    // The node's own item: alike entries in two places (a system-exclusive message on a track
    // and the same one on the tempo track, which no file holds there) differ in whether a file
    // can hold them, so both are compared.
    auto forget = [&model](const Item& item) {
        for (auto it = model.items.begin(); it != model.items.end(); ++it) {
            if (it->entries == item.entries && it->holdable == item.holdable) {
                model.items.erase(it);
                return;
            }
        }
        fuzzing::fail("tree edit: the model lacks a node of the tree");
    };
    if (what >= 0xF0 && !view.nodes.empty()) {
        // A data byte of a note, controller or program change: any value a node holds.
        const Placed& p = view.nodes[pick % view.nodes.size()];
        const std::uint8_t byte = (value & 0x80) ? wideDataByteFrom(value | 0xE0) : std::uint8_t(value & 0x7F);
        forget(itemOf(*p.node, p.onTempoTrack));
        trace("  edit: data byte", byte);
        if (auto* n = dynamic_cast<MidiNoteEvent*>(p.node.get())) {
            switch (what % 3) {
                case 0: n->velocity = (what & 8) ? std::uint8_t(0) : byte; break;
                case 1: n->number = byte; break;
                default: n->releaseVelocity = byte; break;
            }
        } else if (auto* c = dynamic_cast<MidiControllerEvent*>(p.node.get())) {
            ((what & 1) ? c->value : c->number) = byte;
        } else if (auto* pc = dynamic_cast<MidiProgramChangeEvent*>(p.node.get())) {
            pc->value = byte;
        }
        model.items.push_back(itemOf(*p.node, p.onTempoTrack));
        return;
    }
    if (what % 4 != 3 && !view.nodes.empty()) {
        const Placed& p = view.nodes[pick % view.nodes.size()];
        forget(itemOf(*p.node, p.onTempoTrack));
        switch (what % 4) {
            case 0:
                trace("  edit: channel", wideChannelFrom(value));
                p.node->channel = wideChannelFrom(value);
                break;
            case 1: {
                const long long tick = value == 0xFF ? -kTicksPerBeat : tickFrom(value) + ((value & 0x20) ? kLongGap : 0);
                trace("  edit: position (tick)", int(std::max(-1LL, tick)));
                p.node->position = beatsOf(tick);
                break;
            }
            default:
                trace("  edit: delete");
                p.list->removeEvent(p.node);
                return;
        }
        model.items.push_back(itemOf(*p.node, p.onTempoTrack));
        return;
    }
    if (view.lists.empty()) return;
    const auto& [list, tempo] = view.lists[pick % view.lists.size()];
    const long long tick = tickFrom(value);
    std::shared_ptr<EventNode> node;
    const std::uint8_t kind = in.next(), a = in.next(), b = in.next();
    switch (kind % 5) {
        case 0:
            node = MidiNoteEvent::make(beatsOf(tick), 0.25f * float(1 + b % 4), wideChannelFrom(a), b & 0x7F, 100, 0);
            break;
        case 1: node = MidiControllerEvent::make(beatsOf(tick), wideChannelFrom(a), b % 120, 64); break;
        case 2: {
            auto text = std::make_shared<MetaTextEvent>();
            text->position = beatsOf(tick);
            text->setData(0, textPayload(1 + b % 8, a));
            node = text;
            break;
        }
        case 3: {
            auto sysEx = std::make_shared<SystemExclusiveEvent>();
            sysEx->position = beatsOf(tick);
            sysEx->data = sysExPayload(payloadSizeFrom(a, b), b);
            sysEx->length = static_cast<std::uint32_t>(sysEx->data.size());
            node = sysEx;
            break;
        }
        default: {
            auto t = std::make_shared<TempoEvent>();
            t->position = beatsOf(tick);
            t->value = 60.0e6 / tempoFrom(b);
            node = t;
            break;
        }
    }
    trace("  edit: add (kind)", kind % 5);
    list->addEvent(node);
    model.items.push_back(itemOf(*node, tempo));
}

// ---- The event writers -------------------------------------------------------------------------

// What a writer adds: the node the song keeps (when it keeps one) and where it lands.
struct Written {
    Item item;
    // The platform track the writer writes into (its channel's; 0 for metas and system
    // exclusive); -1 when the writer refuses it whatever the tracks (a channel over 15, a
    // payload past the limit).
    int track = 0;
};

// The event writers every song object has, on any channel (past 15 too) and with payloads up
// to one byte past the data limit.
Written write(MIDISequence& s, Bytes& in, std::uint8_t op) {
    const long long tick = tickFrom(in.next());
    const std::uint8_t ch = wideChannelFrom(in.next());
    const std::uint8_t rawA = in.next(), rawV = in.next();  // in this order, whatever the compiler
    const std::uint8_t a = rawA & 0x7F, v = std::uint8_t(1 + rawV % 127);
    // The channel kinds' data bytes: now and then past 127, a velocity now and then 0.
    const std::uint8_t wideA = wideDataByteFrom(rawA), wideV = wideVelocityFrom(rawV);
    const int kind = choice(op, 4, 4);
    trace("  writer (kind, tick, channel)", kind);
    trace("  tick", int(tick));
    trace("  channel", ch);
    Written w;
    w.track = ch <= 15 ? ch : -1;
    switch (kind) {
        case 0: {
            const long long length = 60LL * (1 + v % 8);
            s.createNoteEvent(beatsOf(tick), ch, wideA, wideV, 64, float(double(length) / kTicksPerBeat));
            w.item.entries = {entry(tick, kStart, {ch, wideA, wideV}), entry(tick + length, kEnd, {ch, wideA})};
            break;
        }
        case 1: {
            const std::uint8_t number = rawA < 0xE0 ? std::uint8_t(a % 120) : wideA;
            const std::uint8_t value = rawV < 0xF8 ? std::uint8_t(v & 0x7F) : std::uint8_t(0x80 | rawV);
            s.createControllerEvent(beatsOf(tick), ch, number, value);
            w.item.entries = {entry(tick, kMessage, {0xB0, ch, number, value})};
            break;
        }
        case 2:
            s.createProgramChangeEvent(beatsOf(tick), ch, wideA);
            w.item.entries = {entry(tick, kMessage, {0xC0, ch, wideA})};
            break;
        case 3: {
            w.track = 0;
            const std::uint8_t letter = std::uint8_t('a' + a % 26);
            if (v & 1) {
                s.createMetaMarkerEvent(beatsOf(tick), std::string{char(letter), '!'});
                w.item.entries = {entry(tick, kText, {0x06, letter, '!'})};
            } else {
                s.createMetaTextEvent(beatsOf(tick), std::string{char(letter), '!'});
                w.item.entries = {entry(tick, kText, {0x01, letter, '!'})};
            }
            break;
        }
        case 4:
        case 5: {  // a text meta, at the data limit now and then
            w.track = 0;
            const std::uint8_t size = in.next(), limit = in.next();  // in this order, whatever the compiler
            const auto payload = textPayload(payloadSizeFrom(size, limit), a);
            s.createMetaTextEvent(beatsOf(tick), std::string(payload.begin(), payload.end()));
            w.item.entries = {payloadEntry(tick, kText, 0x01, payload.data(), payload.size())};
            break;
        }
        default: {  // a system-exclusive message (the writer's length field holds 16 bits)
            w.track = 0;
            const auto message = sysExPayload(1 + in.next() % 16, a);
            s.createSysExEvent(beatsOf(tick), static_cast<std::uint16_t>(message.size()), message);
            w.item.entries = {sysExEntry(tick, message)};
            break;
        }
    }
    w.item.holdable = std::all_of(w.item.entries.begin(), w.item.entries.end(), fileCanHold);
    if (!w.item.holdable) w.track = -1;
    return w;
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

// Saves the platform sequence `sequence` (a song object's) through another holder, as a caller
// may: another song object or a grid adopting it, the live sequencer loading it, or the
// platform's own writer. Each save must keep the model's rule.
void saveThroughAnotherHolder(MusicSequence sequence, const Model& m, std::uint8_t how) {
    const fs::path path = dir() / "other.mid";
    fs::remove(path);
    switch (how < 0xF0 ? how % 4 : 4) {
        case 4: {
            trace("  through a copy of its tracks (MusicTrackMerge) and the platform's writer");
            // A copy of the song: what the sequence lacks, the copy lacks too.
            MusicSequence copy = nullptr;
            if (NewMusicSequence(&copy) != noErr) fuzzing::fail("no new music sequence");
            MusicTrack from = nullptr, to = nullptr;
            if (MusicSequenceGetTempoTrack(sequence, &from) != noErr || MusicSequenceGetTempoTrack(copy, &to) != noErr ||
                MusicTrackMerge(from, 0.0, kMusicTimeStamp_EndOfTrack, to, 0.0) != noErr)
                fuzzing::fail("the tempo track does not copy");
            UInt32 count = 0;
            MusicSequenceGetTrackCount(sequence, &count);
            for (UInt32 i = 0; i < count; ++i) {
                if (MusicSequenceGetIndTrack(sequence, i, &from) != noErr || MusicSequenceNewTrack(copy, &to) != noErr ||
                    MusicTrackMerge(from, 0.0, kMusicTimeStamp_EndOfTrack, to, 0.0) != noErr)
                    fuzzing::fail("a track does not copy");
            }
            std::vector<std::uint8_t> bytes;
            const OSStatus status = MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
            DisposeMusicSequence(copy);
            if (status == noErr) {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
            expectSaved(m, path, status, "a copy of the sequence's tracks");
            break;
        }
        case 0: {
            trace("  through another song object");
            auto other = MIDISequence::make();
            other->setMusicSequence(sequence);
            other->saveToFile(urlOf(path));
            expectSaved(m, path, other->getSaveStatus(), "another song object adopting the sequence");
            break;
        }
        case 1: {
            trace("  through a grid");
            auto grid = MIDISequence::make<MIDIPatternSequence>();
            grid->setMusicSequence(sequence);
            grid->saveToFile(urlOf(path));
            expectSaved(m, path, grid->getSaveStatus(), "a grid adopting the sequence", true);
            break;
        }
        case 2: {
            trace("  through the live sequencer");
            // A sequencer of its own: one kept across inputs may still play or wait on an
            // earlier input's material.
            AUMIDISequencer live;
            live.loadSequence(sequence);
            live.saveMIDIFile(urlOf(path));
            expectSaved(m, path, live.getSequence()->getSaveStatus(), "the live sequencer given the sequence");
            break;
        }
        default: {
            trace("  through the platform's writer");
            std::vector<std::uint8_t> bytes;
            const OSStatus status = MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
            if (status != noErr) {
                if (!bytes.empty()) fuzzing::fail("the platform's writer refused and still handed out bytes");
                expectSaved(m, path, status, "the platform's writer");
                break;
            }
            {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
            expectSaved(m, path, status, "the platform's writer");
            break;
        }
    }
    fs::remove(path);
}

void runSequence(Bytes& in) {
    Adopted adopted;
    auto s = MIDISequence::make();
    Model m;
    TreeModel tree;  // what an export writes
    // A grid that read the song's sequence wrote its cells back into it, a cell's events on one
    // track whatever their channels: the tracks are not checked until the next load or export.
    bool mixedTracks = false;
    // A write while the tree was taken away: the tree takes over its record when it comes back,
    // so every save refuses, exported or not, until a new song (load, adopt, create).
    bool treeLacks = false;
    // The platform tracks an event writer can write into (its channel's): one after make().
    int tracks = int(s->getNumberOfTracks());
    // Reads the tree the import made from what the model holds.
    auto imported = [&](const char* what) {
        tree.items = itemsOf(viewOf(s->getSequenceNode(), true, false));
        expectTree(tree.items, m.events, what);
        tracks = int(s->getNumberOfTracks());
    };
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[16] = {"load", "adopt", "write", "write", "export", "save", "save and reload",
                                              "reads", "edit the tree", "edit the tree", "new song",
                                              "save through another holder", "write", "edit the tree", "edit the tree",
                                              "export"};
        const int which = choice(op, 8, 8);
        trace(names[which]);
        switch (which) {
            case 0: {  // load a file, then import it
                Song song;
                fs::path path;
                const bool fits = songFile(in, song, path);
                s->loadFromFile(urlOf(path));
                if ((s->getLoadStatus() == noErr) != fits) {
                    fuzzing::fail(fits ? "sequence: a written song does not load" : "sequence: a song past the data limit loads");
                }
                s->musicSequenceToSequenceNode();
                m = fits ? modelOf(song) : Model{};  // a failed load leaves a new empty song
                imported("sequence (import)");
                mixedTracks = false;
                treeLacks = false;
                break;
            }
            case 1: {  // adopt a caller's sequence, then import it
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
                adopted.sequences.push_back(callerSequence(path));
                s->setMusicSequence(adopted.sequences.back());
                s->musicSequenceToSequenceNode();
                m = modelOf(song);
                imported("sequence (adopted import)");
                mixedTracks = false;
                treeLacks = false;
                break;
            }
            case 2:
            case 3:
            case 12: {  // the node goes into the tree; its event into the platform track of its channel,
                        // which is made when the song has none yet
                const Written w = write(*s, in, in.next());
                tree.items.push_back(w.item);
                if (w.track >= 0) {
                    m.events.insert(m.events.end(), w.item.entries.begin(), w.item.entries.end());
                    m.asLoaded = false;
                } else {
                    m.leftOut = true;
                }
                tracks = int(s->getNumberOfTracks());
                break;
            }
            case 4:
            case 15: {  // the whole tree into the platform sequence
                expectTree(itemsOf(viewOf(s->getSequenceNode(), true, false)), tree.entries(), "sequence (before an export)");
                // A tempo event before the start stops the export before anything changes.
                const bool refused = std::any_of(tree.items.begin(), tree.items.end(), [](const Item& item) {
                    return item.entries.size() == 1 && item.entries[0][8] == kTempo && tickOf(item.entries[0]) < 0;
                });
                s->sequenceNodeToMusicSequence();
                traceLeftOut(s->getMusicSequence());
                if (refused) break;
                m.events = entriesOf(tree.items, true);
                m.leftOut = anyUnholdable(tree.items) || treeLacks;
                m.asLoaded = false;
                tracks = int(s->getNumberOfTracks());
                mixedTracks = false;  // every event on the track of its channel
                break;
            }
            case 5:
                fs::remove(savePath());
                s->saveToFile(urlOf(savePath()));
                expectSaved(m, savePath(), s->getSaveStatus(), "sequence");
                if (!mixedTracks) expectOneChannelPerTrack(savePath(), "sequence");
                break;
            case 6: {  // save, then load what was saved
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                s->saveToFile(urlOf(path));
                expectSaved(m, path, s->getSaveStatus(), "sequence (before a reload)");
                if (!mixedTracks) expectOneChannelPerTrack(path, "sequence (before a reload)");
                if (s->getSaveStatus() != noErr) break;
                s->loadFromFile(urlOf(path));
                if (s->getLoadStatus() != noErr) fuzzing::fail("sequence: a saved song does not load");
                s->musicSequenceToSequenceNode();
                m.asLoaded = true;
                treeLacks = false;
                imported("sequence (reload)");
                break;
            }
            case 7:
                readAround(*s);
                break;
            case 8:
            case 9:
            case 13:
            case 14:
                editTree(s->getSequenceNode(), true, false, in, tree);
                break;
            case 10: {  // a new song: a new platform sequence and tree, nothing left out
                const std::uint8_t b = in.next();
                if (b == 0xFF) {
                    // The tree taken away: a write has nowhere to keep its node and is left out, so
                    // the saves refuse, the tree back and exported or not, until a new song.
                    trace("  the tree taken away");
                    const auto kept = s->getSequenceNode();
                    s->setSequenceNodeField(nullptr);
                    write(*s, in, in.next());
                    m.leftOut = true;
                    treeLacks = true;
                    fs::remove(savePath());
                    s->saveToFile(urlOf(savePath()));
                    expectSaved(m, savePath(), s->getSaveStatus(), "sequence (its tree taken away)");
                    s->setSequenceNodeField(kept);
                    break;
                }
                const std::uint8_t count = std::uint8_t(1 + b % 16);
                s->create(count);
                m = Model{};
                tree.items.clear();
                treeLacks = false;
                tracks = int(s->getNumberOfTracks());
                if (tracks != count) fuzzing::fail("sequence: a new song lacks tracks");
                mixedTracks = false;
                break;
            }
            default: {
                const std::uint8_t how = in.next();
                saveThroughAnotherHolder(s->getMusicSequence(), m, how);
                // A grid that read the sequence exports its own tracks into it: the song's
                // writers find the tracks it left.
                tracks = int(s->getNumberOfTracks());
                if (how % 4 == 1) mixedTracks = true;
                break;
            }
        }
    }
    fs::remove(savePath());
    s->saveToFile(urlOf(savePath()));
    expectSaved(m, savePath(), s->getSaveStatus(), "sequence (last save)");
    if (!mixedTracks) expectOneChannelPerTrack(savePath(), "sequence (last save)");
}

void runPattern(Bytes& in) {
    Adopted adopted;
    auto p = MIDISequence::make<MIDIPattern>();
    // A pattern's save writes every track node of its tree into its one track, and the tree's
    // tempo track into the tempo track (tempo events and metas; anything else there is left out).
    TreeModel tree;
    // A write while the tree was taken away: the tree takes over its record when it comes back,
    // and every tree handed in after it, so every save refuses until a new song (load, adopt).
    bool treeLacks = false;
    auto imported = [&](const std::vector<Entry>& events, const char* what) {
        tree.items = itemsOf(viewOf(p->getSequenceNode(), true, false));
        expectTree(tree.items, events, what);
        treeLacks = false;
    };
    auto model = [&] {
        Model m;
        m.events = entriesOf(tree.items, true);
        m.leftOut = anyUnholdable(tree.items) || treeLacks;
        return m;
    };
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[17] = {"load", "adopt", "write", "write", "setChannel", "save", "save and reload",
                                              "reads", "edit the tree", "edit the tree", "write", "edit the tree",
                                              "write", "edit the tree", "save", "reads", "more track nodes"};
        const int which = choice(op, 8, 8, 1);
        trace(names[which]);
        switch (which) {
            case 0: {
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
                p->loadFromFile(urlOf(path));
                if (p->getLoadStatus() != noErr) fuzzing::fail("pattern: a written song does not load");
                imported(song.model, "pattern (load)");
                break;
            }
            case 1: {  // adopt: the pattern takes what the caller's sequence holds
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
                adopted.sequences.push_back(callerSequence(path));
                p->setMusicSequence(adopted.sequences.back());
                imported(song.model, "pattern (adopt)");
                break;
            }
            case 2:
            case 3:
            case 10:
            case 12: {  // a pattern writes every channel into its one track
                const Written w = write(*p, in, in.next());
                tree.items.push_back(w.item);
                break;
            }
            case 4: {
                const std::uint8_t b = in.next();
                if (b == 0xFE) {
                    // The tempo writers change the tree's tempo track with the platform's: one
                    // tempo in place of every tempo event there, or one more.
                    const std::uint8_t how = in.next(), value = in.next();
                    const double bpm = 60.0e6 / tempoFrom(value);
                    auto tempoItem = [&](long long tick) {
                        TempoEvent t;
                        t.position = beatsOf(tick);
                        t.value = bpm;
                        return itemOf(t, true);
                    };
                    if (how & 1) {
                        const long long tick = tickFrom(how);
                        trace("  setTempo at (tick)", int(tick));
                        p->setTempo(bpm, beatsOf(tick));
                        tree.items.push_back(tempoItem(tick));
                    } else {
                        trace("  setTempo");
                        p->setTempo(bpm);
                        std::erase_if(tree.items, [](const Item& item) {
                            return item.entries.size() == 1 && item.entries[0][8] == kTempo;
                        });
                        tree.items.push_back(tempoItem(0));
                    }
                    break;
                }
                if (b != 0xFF) {
                    p->setChannel(b);  // does nothing: a pattern keeps every channel
                    break;
                }
                // The tree taken away: a write has nowhere to keep its node and is left out; the
                // saves refuse until the tree comes back (a save exports it as the whole song).
                trace("  the tree taken away");
                const auto kept = p->getSequenceNode();
                p->setSequenceNodeField(nullptr);
                write(*p, in, in.next());
                Model m = model();
                m.leftOut = true;
                treeLacks = true;
                fs::remove(savePath());
                p->saveToFile(urlOf(savePath()));
                expectSaved(m, savePath(), p->getSaveStatus(), "pattern (its tree taken away)");
                p->setSequenceNodeField(kept);
                break;
            }
            case 5:
            case 14:
                fs::remove(savePath());
                p->saveToFile(urlOf(savePath()));
                expectSaved(model(), savePath(), p->getSaveStatus(), "pattern");
                break;
            case 6: {
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                const Model m = model();
                p->saveToFile(urlOf(path));
                expectSaved(m, path, p->getSaveStatus(), "pattern (before a reload)");
                if (p->getSaveStatus() != noErr) break;
                p->loadFromFile(urlOf(path));
                if (p->getLoadStatus() != noErr) fuzzing::fail("pattern: a saved pattern does not load");
                imported(m.events, "pattern (reload)");
                break;
            }
            case 8:
            case 9:
            case 11:
            case 13:
                editTree(p->getSequenceNode(), true, false, in, tree);
                break;
            case 16: {  // a second track node, or a tree of sixteen handed in: the one track holds all
                const auto treeNow = p->getSequenceNode();
                if (treeNow == nullptr) break;
                if (in.next() & 1) {
                    trace("  a tree of sixteen track nodes");
                    p->setSequenceNodeField(SequenceNode::make(16));
                    tree.items.clear();  // what the song lacked, the new tree lacks too
                } else {
                    treeNow->addTrack();
                }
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
    expectSaved(model(), savePath(), p->getSaveStatus(), "pattern (last save)");
}

// A delegate that throws at the n-th note an import reports, as one that fails mid-load.
class NoteThrowingDelegate final : public SequenceFoundDelegate {
public:
    explicit NoteThrowingDelegate(int throwAt) : throwAt_(throwAt) {}
#define QOV_FUZZ_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>&) override { count(FoundOperation::name); }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_FUZZ_FOUND)
#undef QOV_FUZZ_FOUND

private:
    void count(FoundOperation operation) {
        if (operation == FoundOperation::foundNoteEvent && ++notes_ == throwAt_) throw std::runtime_error("stop");
    }
    int throwAt_;
    int notes_ = 0;
};

void runGrid(Bytes& in) {
    Adopted adopted;
    auto g = MIDISequence::make<MIDIPatternSequence>();
    Model m;
    bool unread = false;  // an adopted sequence the grid has not read
    // The unread adopted sequence holds events an export would replace (any but tempo events):
    // the grid refuses writes then, and they are left out of the song; without such events the
    // grid reads the sequence first and takes the write.
    bool unreadHolds = false;
    // After a load that broke off, the grid is empty while its sequence still holds the file (and
    // what is written since): a read of the sequence (musicTrackToPatterns) brings the file back,
    // until a save's export writes the grid into the sequence. After a refused save that may or
    // may not have exported, or a write refused in that state, what the sequence holds is not
    // known: saves are not compared until the next load.
    std::optional<Model> inSequence;
    bool unknown = false;
    auto save = [&](const fs::path& path, const char* what) {
        g->saveToFile(urlOf(path));
        if (!unknown) expectSaved(m, path, g->getSaveStatus(), what, unread);
        if (inSequence) {
            if (g->getSaveStatus() != noErr) unknown = true;
            inSequence.reset();
        }
    };
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        static const char* const names[18] = {"load", "adopt", "write", "write", "musicTrackToPatterns", "save",
                                              "save and reload", "reads", "load that breaks off", "write", "write",
                                              "load that breaks off", "write", "save", "reads", "write",
                                              "load a song past the track limit", "load a song of a channel prefix past 15"};
        const int which = choice(op, 8, 8, 2);
        trace(names[which]);
        switch (which) {
            case 0: {
                Song song;
                fs::path path;
                const bool fits = songFile(in, song, path);
                g->loadFromFile(urlOf(path));
                if ((g->getLoadStatus() == noErr) != fits) {
                    fuzzing::fail(fits ? "grid: a written song does not load" : "grid: a song past the data limit loads");
                }
                m = fits ? modelOf(song) : Model{};  // a failed load leaves the grid empty
                m.asLoaded = false;  // a grid writes each cell on a track of its own
                unread = false;
                inSequence.reset();
                unknown = false;
                break;
            }
            case 1: {
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
                adopted.sequences.push_back(callerSequence(path));
                g->setMusicSequence(adopted.sequences.back());
                m = modelOf(song);
                m.asLoaded = false;
                unread = true;
                unreadHolds = std::any_of(song.model.begin(), song.model.end(), [](const Entry& e) { return e[8] != kTempo; });
                inSequence.reset();
                unknown = false;
                break;
            }
            case 8:
            case 11: {  // a load whose delegate throws at its n-th note: the grid is left empty
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
                const int throwAt = 1 + in.next() % 4;
                const auto delegate = std::make_shared<NoteThrowingDelegate>(throwAt);  // held weakly
                g->setDelegate(delegate);
                bool thrown = false;
                try {
                    g->loadFromFile(urlOf(path));
                } catch (const std::runtime_error&) {
                    thrown = true;
                }
                g->setDelegate(nullptr);
                trace("  broke off", thrown ? 1 : 0);
                m = thrown ? Model{} : modelOf(song);
                inSequence.reset();
                unknown = false;
                if (thrown) {
                    inSequence = modelOf(song);
                    inSequence->asLoaded = false;
                    // The grid and its tree are empty; the sequence the load made keeps the
                    // file's tempo events, which a grid's export leaves as they are.
                    for (const auto& e : song.model) {
                        if (e[8] == kTempo) m.events.push_back(e);
                    }
                }
                m.asLoaded = false;
                unread = false;
                break;
            }
            case 2:
            case 3:
            case 9:
            case 10:
            case 12:
            case 15: {
                // An unread adopted sequence without events is read first (it replaces the grid's
                // song, as any read does), then the write goes in.
                if (unread && !unreadHolds) unread = false;
                const Written w = write(*g, in, in.next());
                const bool channelKind = !w.item.entries.empty() && w.item.entries[0][8] != kText &&
                                         w.item.entries[0][8] != kSysEx;
                const bool pastChannel15 =
                    channelKind && static_cast<unsigned char>(w.item.entries[0][w.item.entries[0][8] == kMessage ? 10 : 9]) > 15;
                if (unread || (!w.item.holdable && pastChannel15)) {
                    // Refused (the adopted sequence is unread, or a channel past 15 has no
                    // column): left out of the song, on the sequence too, for every holder and
                    // for what a read of the sequence brings back.
                    m.leftOut = true;
                    if (inSequence) inSequence->leftOut = true;
                    break;
                }
                if (!w.item.holdable) {
                    // A payload past the limit (or a data byte the file cannot hold) is kept in its
                    // cell and refused by every export.
                    m.leftOut = true;
                    // What a read of the sequence then holds is not modelled.
                    if (inSequence) unknown = true;
                    inSequence.reset();
                    break;
                }
                m.events.insert(m.events.end(), w.item.entries.begin(), w.item.entries.end());
                // A write goes into the sequence too (a track of its cell).
                if (inSequence) inSequence->events.insert(inSequence->events.end(), w.item.entries.begin(), w.item.entries.end());
                break;
            }
            case 16:
            case 17: {  // a file past the track limit (read whole), or one whose prefix names no column
                Song song;
                fs::path path;
                bool dropped = false;
                if (which == 16) {
                    if (gWideSongMade) break;
                    gWideSongMade = true;
                    song = makeWideSong(in);
                } else {
                    song = makeBadPrefixSong(in, dropped);
                }
                trace("  tracks", song.tracks);
                const bool fits = writtenSong(song, path);
                g->loadFromFile(urlOf(path));
                if ((g->getLoadStatus() == noErr) != fits) {
                    fuzzing::fail(fits ? "grid: a written song does not load" : "grid: a song past the data limit loads");
                }
                m = fits ? modelOf(song) : Model{};
                m.asLoaded = false;
                // The events the grid has no cell for are left out, the prefix past 15 itself too
                // (it is the file's own, no stamp of the grid's): every save refuses.
                m.leftOut = fits && (dropped || which == 17);
                unread = false;
                inSequence.reset();
                unknown = false;
                break;
            }
            case 4:  // the grid reads its platform sequence again
                g->musicTrackToPatterns();
                unread = false;
                if (inSequence) m = *inSequence;
                inSequence.reset();
                break;
            case 5:
            case 13:
                fs::remove(savePath());
                save(savePath(), "pattern grid");
                break;
            case 6: {
                const fs::path path = dir() / "reload.mid";
                fs::remove(path);
                save(path, "pattern grid (before a reload)");
                if (!fs::exists(path)) break;
                if (unknown) {
                    if (const auto saved = readSaved(path)) m.events = saved->events;
                    m.leftOut = false;  // a file loads whole
                    unknown = false;
                }
                g->loadFromFile(urlOf(path));
                unread = false;
                break;
            }
            default: {
                for (const auto& section : g->getSections()) (void)section;
                const std::uint8_t section = in.next(), column = in.next();
                if (section == 0xFF) {
                    // The grid's song is its cells, its tree only the record of what the song
                    // lacks: a tree taken away or replaced changes neither.
                    trace(column & 1 ? "  the tree replaced" : "  the tree taken away");
                    g->setSequenceNodeField(column & 1 ? SequenceNode::make() : nullptr);
                    break;
                }
                g->getPattern(section % 4, column % 16);
                readAround(*g);
                break;
            }
        }
    }
    fs::remove(savePath());
    save(savePath(), "pattern grid (last save)");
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
    auto save = [&](const char* what) {
        fs::remove(savePath());
        q.saveMIDIFile(urlOf(savePath()));
        if (loaded) expectSaved(m, savePath(), q.getSequence()->getSaveStatus(), what);
    };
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
                fs::path path;
                const bool fits = songFile(in, song, path);
                const bool force = op % 9 == 0 || !loaded;
                // A file that cannot be read leaves the material as it was.
                if (q.loadMIDIFile(urlOf(path), force) != fits) {
                    fuzzing::fail(fits ? "live: a written song does not load" : "live: a song past the data limit loads");
                }
                if (!fits) break;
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
                save("live sequencer");
                break;
            case 8: {  // read at once; the sequence stays the caller's, who disposes of it after the call
                Song song;
                fs::path path;
                if (!songFile(in, song, path)) break;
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
            default: {
                const std::uint8_t channel = in.next(), key = in.next();
                q.sendEvent(channel % 16, 0x90, key & 0x7F, 100);
                q.getEventList();
                q.getDurationInBeats();
                cycles(1, 256);
                break;
            }
        }
        // A pending load taken at a loop restart: from then on the save holds it.
        if (m.waiting && !q.isLoadPending()) {
            m.events = *m.waiting;
            m.waiting.reset();
        }
    }
    save("live sequencer (last save)");
    mover->active = false;
    q.stop();
    cycles(1, 512);
}

// ---- The recorders and the arranger ------------------------------------------------------------

// The audio-unit recorder, given render records in time order (24000 samples a beat: 50 samples
// a tick), saves what they make: notes paired from note-ons and note-offs (a note still held at
// the save ends at the last record heard, and a sustain or sostenuto pedal still down rises
// there; All Sound Off, All Notes Off, the mode messages and a system reset end the notes they
// silence), channel messages, system common and real-time
// messages (in escapes), SysEx and metas. A record it cannot write as given (a data byte past
// 127, a SysEx cut to the 65535 bytes a record holds, an undefined status) is left out and its
// saves refuse.
void runRecorder(Bytes& in) {
    AUMIDIRecorder r;
    r.start(0);
    struct Open {
        std::uint8_t ch, key, velocity;
        long long sample;
    };
    std::vector<Open> open;
    // The sustain (64) and sostenuto (66) pedals down, per channel, as the file holds them.
    std::array<std::array<bool, 2>, 16> pedalDown{};
    Model m;
    // The recorder's sequence holds its tempo, 120 beats a minute, at the start.
    m.events.push_back(entry(0, kTempo, {0x07, 0xA1, 0x20}));
    long long now = 0;  // samples, never going back
    long long heard = 0;  // the time of the last record the recorder kept
    const auto tick = [](long long sample) { return sample / 50; };
    const auto record = [&](std::vector<std::uint8_t> bytes, AURenderEventType type, std::uint8_t meta) {
        AUMIDIEventEx event(type, bytes, static_cast<std::uint32_t>(bytes.size()), now);
        event.meta = meta;
        r.record(event);
    };
    const auto put = [&](std::vector<std::uint8_t> bytes, AURenderEventType type = AURenderEventType::MIDI,
                         std::uint8_t meta = 127) {
        record(std::move(bytes), type, meta);
        heard = now;
    };
    const auto add = [&](const Entry& e, bool holdable) {
        if (holdable) m.events.push_back(e);
        else m.leftOut = true;
    };
    // An open note ended at `at` (a note-off, or the recorder's own end with release 64).
    const auto endNote = [&](Model& into, const Open& o, long long at, std::uint8_t release) {
        const Entry start = entry(tick(o.sample), kStart, {o.ch, o.key, o.velocity});
        const Entry end = entry(tick(at), kEnd, {o.ch, o.key});
        const bool holdable = fileCanHold(start) && fileCanHold(end) && release <= 0x7F;
        if (holdable) {
            into.events.push_back(start);
            into.events.push_back(end);
        } else {
            into.leftOut = true;
        }
    };
    // The notes a channel-mode message or a reset silences end now; `first` moves the time past
    // the start of any of them first (no note of length 0, see expectHolds).
    const auto silences = [&](auto which, bool first) {
        if (first) {
            if (std::any_of(open.begin(), open.end(), [&](const Open& o) { return which(o) && o.sample == now; })) now += 1500;
            return;
        }
        for (auto it = open.begin(); it != open.end();) {
            if (!which(*it)) {
                ++it;
                continue;
            }
            endNote(m, *it, now, 64);
            it = open.erase(it);
        }
    };
    // A note-off (or a note-on of velocity 0): closes the oldest open note of its key.
    const auto close = [&](std::uint8_t ch, std::uint8_t key, std::uint8_t release, std::vector<std::uint8_t> bytes) {
        const auto it = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.ch == ch && o.key == key; });
        // A key-0 end that ends no open key-0 note is a ghost note: the recorder drops it.
        if (key == 0 && it == open.end()) return record(std::move(bytes), AURenderEventType::MIDI, 127);
        if (it != open.end() && it->sample == now) now += 1500;  // no note of length 0 (see expectHolds)
        put(std::move(bytes));
        if (it == open.end()) return;  // nothing to close: a line (none after the recorder's own end), no event
        endNote(m, *it, now, release);
        open.erase(it);
    };
    auto save = [&](const char* what) {
        if (r.getCount() == 0) return;  // an empty recording (ghost notes are not kept) writes nothing
        // Notes still held end at the last record heard: a clock after the latest of them keeps
        // each from ending at its own start (a note of length 0, see expectHolds).
        if (std::any_of(open.begin(), open.end(), [&](const Open& o) { return o.sample >= heard; })) {
            now += 1500;
            put({0xF8});
            const std::uint8_t clock = 0xF8;
            add(payloadEntry(tick(now), kOther, 0xF7, &clock, 1), true);
        }
        fs::remove(savePath());
        r.save(urlOf(savePath()));
        Model saved = m;
        for (const Open& o : open) endNote(saved, o, heard, 64);
        for (std::uint8_t c = 0; c < 16; ++c) {
            if (pedalDown[c][0]) saved.events.push_back(entry(tick(heard), kMessage, {0xB0, c, 64, 0}));
            if (pedalDown[c][1]) saved.events.push_back(entry(tick(heard), kMessage, {0xB0, c, 66, 0}));
        }
        expectSaved(saved, savePath(), r.getRecorder()->getSaveStatus(), what);
    };
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        now += 1500LL * (op >> 6);
        const std::uint8_t b1 = in.next(), b2 = in.next(), b3 = in.next();
        const std::uint8_t ch = std::uint8_t(b1 & 0x0F);
        const long long t = tick(now);
        const int kind = op % 11;
        trace("recorder record (kind)", kind);
        switch (kind) {
            case 0: {  // a note-on (velocity 0: a note-off)
                const std::uint8_t key = wideDataByteFrom(b2), velocity = wideVelocityFrom(b3);
                if (velocity == 0) {
                    close(ch, key, 64, {std::uint8_t(0x90 | ch), key, 0});
                    break;
                }
                put({std::uint8_t(0x90 | ch), key, velocity});
                open.push_back({ch, key, velocity, now});  // key 0 too: a played C-1 is recorded
                break;
            }
            case 1: {  // a note-off, mostly of an open note
                std::uint8_t c = ch, key = wideDataByteFrom(b2);
                if (!open.empty() && (b1 & 0x10) == 0) {
                    c = open[b2 % open.size()].ch;
                    key = open[b2 % open.size()].key;
                }
                const std::uint8_t release = wideDataByteFrom(b3);
                close(c, key, release, {std::uint8_t(0x80 | c), key, release});
                break;
            }
            case 2: {
                const std::uint8_t number = wideDataByteFrom(b2), value = wideDataByteFrom(b3);
                // All Sound Off, All Notes Off and the mode messages end the channel's notes.
                const bool ends = number == 120 || (number >= 123 && number <= 127);
                const auto ofChannel = [ch](const Open& o) { return o.ch == ch; };
                if (ends) silences(ofChannel, true);
                put({std::uint8_t(0xB0 | ch), number, value});
                const Entry e = entry(tick(now), kMessage, {0xB0, ch, number, value});
                add(e, fileCanHold(e));
                if (ends) silences(ofChannel, false);
                if (fileCanHold(e)) {
                    // Reset All Controllers puts the pedals up.
                    if (number == 121) pedalDown[ch] = {false, false};
                    if (number == 64) pedalDown[ch][0] = value != 0;
                    if (number == 66) pedalDown[ch][1] = value != 0;
                }
                break;
            }
            case 3: {
                const std::uint8_t program = wideDataByteFrom(b2);
                put({std::uint8_t(0xC0 | ch), program});
                const Entry e = entry(t, kMessage, {0xC0, ch, program});
                add(e, fileCanHold(e));
                break;
            }
            case 4: {
                const std::uint8_t msb = wideDataByteFrom(b2), lsb = wideDataByteFrom(b3);
                put({std::uint8_t(0xE0 | ch), msb, lsb});
                const Entry e = entry(t, kMessage, {0xE0, ch, msb, lsb});
                add(e, fileCanHold(e));
                break;
            }
            case 5: {  // a system common or real-time message: the file holds it in an escape
                static const std::uint8_t statuses[10] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF, 0xF6, 0xF1, 0xF2, 0xF3};
                const std::uint8_t status = statuses[b1 % 10];
                std::vector<std::uint8_t> bytes = {status};
                if (status == 0xF1 || status == 0xF2 || status == 0xF3) bytes.push_back(wideDataByteFrom(b2));
                if (status == 0xF2) bytes.push_back(wideDataByteFrom(b3));
                // A system reset ends the notes of every channel.
                const auto every = [](const Open&) { return true; };
                if (status == 0xFF) silences(every, true);
                put(bytes);
                const bool holdable = std::all_of(bytes.begin() + 1, bytes.end(), [](std::uint8_t x) { return x <= 0x7F; });
                add(payloadEntry(tick(now), kOther, 0xF7, bytes.data(), bytes.size()), holdable);
                if (status == 0xFF) {
                    silences(every, false);
                    pedalDown = {};
                }
                break;
            }
            case 6: {  // a SysEx message; now and then one longer than a record holds (cut)
                const bool tooLong = b1 == 0xFF && b2 == 0xA0 && !gLimitPayloadMade;
                if (tooLong) gLimitPayloadMade = true;
                const auto message = sysExPayload(tooLong ? 70000 : 1 + b2 % 12, b3);
                put(message, AURenderEventType::MIDISysEx);
                add(sysExEntry(t, message), !tooLong);
                break;
            }
            case 7: {  // a meta event in the library's record layout (FD, type, 0, payload)
                const std::uint8_t type = (b1 & 1) ? 0x06 : 0x01;
                const auto payload = textPayload(b2 % 4, b3);
                std::vector<std::uint8_t> bytes = {0xFD, type, 0x00};
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                put(bytes, AURenderEventType::MIDI, type);
                add(payloadEntry(t, kText, type, payload.data(), payload.size()), true);
                break;
            }
            case 8: {  // bytes after an end of exclusive: the file holds them in an escape
                std::vector<std::uint8_t> bytes = {0xF7};
                for (int n = 0; n < b1 % 3; ++n) bytes.push_back(std::uint8_t(b2 & 0x7F));
                put(bytes);
                add(payloadEntry(t, kOther, 0xF7, bytes.data(), bytes.size()), true);
                break;
            }
            case 9: {  // a record no writer takes: an undefined status, or a data byte first
                static const std::uint8_t firsts[4] = {0xF4, 0xF5, 0xF9, 0x40};
                put({firsts[b1 % 4], std::uint8_t(b2 & 0x7F), std::uint8_t(b3 & 0x7F)});
                m.leftOut = true;
                break;
            }
            default:
                save("audio-unit recorder");
                break;
        }
    }
    save("audio-unit recorder (last save)");
}

// The phrase arranger saves the phrase events of its tracks (the drum track's, as they are), of
// any channel, kind and data bytes: each reaches the file, or the save refuses.
void runArranger(Bytes& in) {
    MIDIPhraseArranger a;
    Model m;
    auto save = [&](const char* what) {
        fs::remove(savePath());
        a.save(urlOf(savePath()));
        expectSaved(m, savePath(), a.getSequence()->getSaveStatus(), what);
    };
    for (int i = 0; i < kMaxOperations && !in.done(); ++i) {
        const std::uint8_t op = in.next();
        if (op % 4 == 3) {
            trace("arranger save");
            save("phrase arranger");
            continue;
        }
        const std::uint8_t b1 = in.next(), b2 = in.next(), b3 = in.next(), b4 = in.next(), b5 = in.next();
        auto e = std::make_shared<PhraseEvent>();
        e->type = b1 % 9;
        e->channel = wideChannelFrom(b2);
        e->number = wideDataByteFrom(b3);
        e->value = e->type == PhraseEvent::noteStart ? wideVelocityFrom(b4) : wideDataByteFrom(b4);
        const long long t = tickFrom(b5), length = 60LL * (1 + b5 % 8);
        e->position = beatsOf(t);
        e->duration = beatsOf(length);
        trace("arranger event (kind)", int(e->type));
        a.drumTrack->events.push_back(e);
        const std::uint8_t c = e->channel, n = e->number, v = e->value;
        std::vector<Entry> entries;
        switch (e->type) {
            case PhraseEvent::none:
            case PhraseEvent::noteEnd: break;
            case PhraseEvent::noteStart:
                entries = {entry(t, kStart, {c, n, v}), entry(t + length, kEnd, {c, n})};
                break;
            case PhraseEvent::controller: entries = {entry(t, kMessage, {0xB0, c, n, v})}; break;
            case PhraseEvent::programChange: entries = {entry(t, kMessage, {0xC0, c, n})}; break;
            case PhraseEvent::pitchBend: entries = {entry(t, kMessage, {0xE0, c, n, v})}; break;
            case PhraseEvent::channelPressure: entries = {entry(t, kMessage, {0xD0, c, n})}; break;
            default: m.leftOut = true; break;  // a kind no writer has
        }
        if (std::all_of(entries.begin(), entries.end(), fileCanHold)) m.events.insert(m.events.end(), entries.begin(), entries.end());
        else m.leftOut = true;
    }
    save("phrase arranger (last save)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    if (size == 0) return 0;
    gLimitPayloadMade = false;
    Bytes in(data + 1, std::min<std::size_t>(size - 1, 512));
    // 0xF8 and over: the recorders and the arranger (the objects this target began with keep
    // their bytes).
    if (data[0] >= 0xF8) {
        if (data[0] & 1) runArranger(in);
        else runRecorder(in);
        fuzzing::noteParsed();
        testing_support::drainMainQueue();
        return 0;
    }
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
