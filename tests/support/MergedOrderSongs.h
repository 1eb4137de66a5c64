// Test helper: small Standard MIDI Files whose ticks hold events of several tracks in an order
// that matters to a player (a GM reset ahead of the programs, one channel's programs and bends
// on three tracks, metas between channel messages, re-struck keys and the pedal, a note-off in
// another chunk than its note, release velocities), built byte by byte; and the reading of any
// file as python3-mido's merged timeline (mido_merged_timeline.py), the judge of its order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"

namespace merged_order {

using Bytes = std::vector<std::uint8_t>;

// One track chunk: its events at absolute ticks, in the order given (ticks never go back).
struct Chunk {
    std::vector<std::pair<std::uint32_t, Bytes>> events;
    Chunk& at(std::uint32_t tick, Bytes message) {
        events.emplace_back(tick, std::move(message));
        return *this;
    }
    Bytes body() const {
        Bytes out;
        std::uint32_t now = 0;
        for (const auto& [tick, message] : events) {
            large_midi::putVlq(out, tick - now);
            out.insert(out.end(), message.begin(), message.end());
            now = tick;
        }
        out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
        return out;
    }
};

inline Bytes smf(int format, const std::vector<Chunk>& chunks, int ppq = 480) {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format), 0,
                  static_cast<std::uint8_t>(chunks.size()), static_cast<std::uint8_t>(ppq >> 8),
                  static_cast<std::uint8_t>(ppq)};
    for (const Chunk& c : chunks) large_midi::appendChunk(file, c.body());
    return file;
}

inline Bytes on(int ch, int key, int velocity) {
    return {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)};
}
inline Bytes off(int ch, int key, int release) {
    return {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(release)};
}
inline Bytes program(int ch, int value) {
    return {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(value)};
}
inline Bytes controller(int ch, int number, int value) {
    return {static_cast<std::uint8_t>(0xB0 | ch), static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)};
}
// A bend of -8192 .. 8191 from the centre.
inline Bytes bend(int ch, int amount) {
    const int v = amount + 8192;
    return {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7)};
}
inline Bytes meta(int type, const std::string& text) {
    Bytes out = {0xFF, static_cast<std::uint8_t>(type)};
    large_midi::putVlq(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
inline Bytes metaBytes(int type, std::initializer_list<std::uint8_t> data) {
    Bytes out = {0xFF, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
inline Bytes tempo(std::uint32_t microseconds) {
    return metaBytes(0x51, {static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
                            static_cast<std::uint8_t>(microseconds)});
}
// F0, its length, the bytes after F0 (F7 last).
inline Bytes sysex(std::initializer_list<std::uint8_t> afterF0) {
    Bytes out = {0xF0};
    large_midi::putVlq(out, static_cast<std::uint32_t>(afterF0.size()));
    out.insert(out.end(), afterF0.begin(), afterF0.end());
    return out;
}
inline Bytes gmSystemOn() { return sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}); }

struct Song {
    std::string name;
    Bytes bytes;
};

// Songs whose every event a round trip keeps: each plays the same in a merged player when a
// path writes it back.
inline std::vector<Song> orderSongs() {
    std::vector<Song> songs;
    // General MIDI: the reset first, then per channel a program and a first note.
    {
        Chunk conductor;
        conductor.at(0, meta(0x03, "Song")).at(0, tempo(500000)).at(0, metaBytes(0x58, {4, 2, 24, 8}));
        Chunk piano;
        piano.at(0, gmSystemOn()).at(0, program(0, 5)).at(0, on(0, 60, 100)).at(480, off(0, 60, 64));
        Chunk bass;
        bass.at(0, program(1, 33)).at(0, on(1, 40, 90)).at(480, off(1, 40, 40)).at(480, on(1, 43, 90)).at(960, off(1, 43, 1));
        Chunk drums;
        drums.at(0, on(9, 36, 100)).at(240, off(9, 36, 127));
        songs.push_back({"GM song, format 1", smf(1, {conductor, piano, bass, drums})});
        Chunk all;
        all.at(0, meta(0x03, "Song")).at(0, tempo(500000)).at(0, metaBytes(0x58, {4, 2, 24, 8})).at(0, gmSystemOn());
        all.at(0, program(0, 5)).at(0, on(0, 60, 100)).at(0, program(1, 33)).at(0, on(1, 40, 90)).at(0, on(9, 36, 100));
        all.at(240, off(9, 36, 127)).at(480, off(0, 60, 64)).at(480, off(1, 40, 40)).at(480, on(1, 43, 90));
        all.at(960, off(1, 43, 1));
        songs.push_back({"GM song, format 0", smf(0, {all})});
    }
    // One channel's messages on three tracks at one tick: programs 10, 20, 30, then bends
    // that end at the centre.
    {
        Chunk conductor;
        conductor.at(0, tempo(600000));
        Chunk a, b, c;
        a.at(0, program(0, 10)).at(0, on(0, 64, 80)).at(480, bend(0, -4096)).at(960, off(0, 64, 0));
        b.at(0, program(0, 20)).at(480, bend(0, 4096));
        c.at(0, program(0, 30)).at(480, bend(0, 0));
        songs.push_back({"one channel on three tracks", smf(1, {conductor, a, b, c})});
    }
    // Metas of every common kind between channel messages of one tick, in one chunk.
    {
        Chunk all;
        all.at(0, meta(0x01, "text")).at(0, meta(0x06, "Intro")).at(0, tempo(500000)).at(0, meta(0x05, "la"));
        all.at(0, program(0, 1)).at(0, metaBytes(0x59, {0xFE, 0})).at(0, on(0, 60, 100)).at(0, controller(1, 7, 100));
        all.at(0, sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})).at(0, metaBytes(0x58, {3, 2, 24, 8}));
        all.at(480, meta(0x05, "li")).at(480, off(0, 60, 64)).at(480, meta(0x06, "Verse")).at(480, on(0, 62, 90));
        all.at(480, tempo(400000)).at(480, meta(0x07, "cue"));
        all.at(960, off(0, 62, 0)).at(960, metaBytes(0x58, {4, 2, 24, 8})).at(960, controller(1, 7, 90));
        songs.push_back({"metas between channel messages, format 0", smf(0, {all})});
    }
    // A key struck again before its note-off; the pedal down before one note-off and up after
    // another at the same ticks.
    {
        Chunk conductor;
        conductor.at(0, tempo(500000));
        Chunk keys;
        keys.at(0, on(0, 60, 100)).at(480, on(0, 60, 90)).at(480, off(0, 60, 64));
        keys.at(960, controller(0, 64, 127)).at(960, off(0, 60, 30)).at(1200, on(0, 62, 70));
        keys.at(1440, off(0, 62, 5)).at(1440, controller(0, 64, 0));
        Chunk other;
        other.at(0, on(1, 45, 80)).at(960, off(1, 45, 64)).at(960, controller(1, 64, 127)).at(960, on(1, 45, 70));
        other.at(1440, controller(1, 64, 0)).at(1440, off(1, 45, 2));
        songs.push_back({"re-struck keys and the pedal", smf(1, {conductor, keys, other})});
    }
    // A key released and struck again at a tick (69 of 480 a beat) where the note's 32-bit
    // duration times the samples of a beat at 48 kHz lands a sample after the tick's own sample.
    {
        Chunk keys;
        keys.at(0, on(0, 60, 100)).at(69, off(0, 60, 64)).at(69, on(0, 60, 90)).at(700, off(0, 60, 64));
        songs.push_back({"a key struck again off the beat", smf(0, {keys})});
    }
    // A part split over two chunks: a note's off in the other chunk.
    {
        Chunk conductor;
        conductor.at(0, tempo(500000));
        Chunk first, second;
        first.at(0, program(0, 4)).at(0, on(0, 60, 100)).at(1920, on(0, 67, 100));
        second.at(0, on(0, 64, 90)).at(480, off(0, 60, 50)).at(960, off(0, 64, 60)).at(2400, off(0, 67, 70));
        songs.push_back({"note-offs in another chunk", smf(1, {conductor, first, second})});
    }
    // Release velocities 1, 40, 64 and 127.
    {
        Chunk notes;
        int tick = 0;
        for (int release : {1, 40, 64, 127}) {
            notes.at(static_cast<std::uint32_t>(tick), on(0, 60 + tick / 480, 100));
            notes.at(static_cast<std::uint32_t>(tick + 240), off(0, 60 + tick / 480, release));
            tick += 480;
        }
        songs.push_back({"release velocities", smf(0, {notes})});
    }
    return songs;
}

// Each file's merged timeline as mido_merged_timeline.py prints it (lines "tick bytes"), by
// path; empty when the script fails. `channelOnly`: only what an instrument is sent.
inline std::map<std::string, std::vector<std::string>> midoTimelines(const std::vector<std::string>& paths,
                                                                     bool channelOnly = false) {
    std::string command = "/usr/bin/python3 '" + testing_support::fixturePath("smf") + "/mido_merged_timeline.py'";
    if (channelOnly) command += " --channel";
    for (const auto& p : paths) command += " '" + p + "'";
    std::map<std::string, std::vector<std::string>> out;
    const auto text = testing_support::commandOutput(command);
    if (!text) return out;
    std::istringstream lines(*text);
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("== ", 0) == 0) current = &out[line.substr(3)];
        else if (current) current->push_back(line);
    }
    return out;
}

}  // namespace merged_order
