// Small sequences that cover every kind of event a Standard MIDI File carries, for round
// trips, golden files and the cross-checks with outside readers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/MusicSequenceHelpers.h"

namespace seq_test {

// One named sample. `build` fills a fresh OwnedSequence, and `outsideReadable` tells whether
// outside readers are expected to read its file.
struct SmfSample {
    std::string name;
    std::function<void(OwnedSequence&)> build;
    bool outsideReadable;  // false where strict readers refuse escaped system messages
};

// Builds a new list on every call, with each sample under its own name.
inline std::vector<SmfSample> smfSamples() {
    return {
        {"notes",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             note(t, 0.0, 0, 60, 100, 1.0f, 64);
             note(t, 0.0, 0, 64, 90, 0.5f);
             note(t, 1.5, 1, 67, 80, 2.0f, 10);
             note(t, 3.25, 0, 62, 70, 0.75f);
             note(t, 4.0, 0, 72, 60, 0.0f);  // zero length: its off follows its on
             note(t, 4.0, 0, 74, 61, 1.0f);
         },
         true},
        {"controllers",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             // Covers the channel-message kinds: control change, program change, pitch bend,
             // channel pressure and polyphonic pressure. They fall on channels 0, 3 and 15, and
             // the one-data-byte kinds are given one byte.
             channel(t, 0.0, 0xB0, 7, 100);
             channel(t, 0.0, 0xC3, 12);
             channel(t, 0.5, 0xE3, 0x00, 0x40);
             channel(t, 1.0, 0xDF, 33);
             channel(t, 1.0, 0xAF, 60, 20);
             channel(t, 2.0, 0xBF, 64, 127);
         },
         true},
        {"sysex",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             std::vector<std::uint8_t> longOne{0xF0, 0x43};
             // The masking keeps every data byte below 0x80. The message is 301 bytes in all: F0,
             // 43, 298 data bytes and F7.
             for (int i = 0; i < 298; ++i) longOne.push_back(static_cast<std::uint8_t>(i & 0x7F));
             longOne.push_back(0xF7);
             raw(t, 0.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
             raw(t, 1.0, longOne);
             raw(t, 2.0, {0x01, 0x02, 0xF7});  // a continuation packet: written as an F7 escape
         },
         true},
        {"metas",
         [](OwnedSequence& s) {
             // Time and key signatures go on the tempo track, and the other metas go on an
             // ordinary track.
             meta(s.tempo(), 0.0, 0x58, {3, 2, 24, 8});
             meta(s.tempo(), 0.0, 0x59, {2, 0});
             MusicTrack t = s.newTrack();
             meta(t, 0.0, 0x00, {0x02, 0x01});
             std::uint8_t type = 0x01;
             // Uses meta types 0x01 through 0x09, one text each, all at time 0.
             for (const char* text : {"text", "(c) us", "Lead", "Synth", "la", "A", "cue", "prog", "dev"}) {
                 const std::string str(text);
                 meta(t, 0.0, type++, std::vector<std::uint8_t>(str.begin(), str.end()));
             }
             // Channel prefix, port, SMPTE offset and sequencer-specific metas.
             meta(t, 1.0, 0x20, {3});
             meta(t, 1.0, 0x21, {1});
             meta(t, 1.0, 0x54, {0x41, 2, 3, 4, 5});
             meta(t, 2.0, 0x7F, {0x00, 0x00, 0x41, 0x01});
             meta(t, 2.0, 0x60, {0xAA, 0xBB});  // no meaning to us: kept as it is
             // The 200-byte length needs a two-byte variable-length count, 0x81 0x48.
             meta(t, 3.0, 0x06, std::vector<std::uint8_t>(200, 'x'));
         },
         true},
        {"tempo changes",
         [](OwnedSequence& s) {
             // Includes a tempo that is not a whole number, 187.5, and the 12-beat note spans all
             // three tempo changes.
             MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 120.0);
             MusicTrackNewExtendedTempoEvent(s.tempo(), 4.0, 96.0);
             MusicTrackNewExtendedTempoEvent(s.tempo(), 8.0, 187.5);
             MusicTrack t = s.newTrack();
             note(t, 0.0, 0, 60, 100, 12.0f);
         },
         true},
        {"empty tracks",
         [](OwnedSequence& s) {
             // The first track stays empty and the second holds only a program change. The last is
             // empty too, but carries an explicit length of 8 beats.
             s.newTrack();
             MusicTrack t = s.newTrack();
             MusicTrack last = s.newTrack();
             channel(t, 0.0, 0xC0, 1);
             const double len = 8.0;
             MusicTrackSetProperty(last, kSequenceTrackProperty_TrackLength, &len, sizeof len);
         },
         true},
        {"system",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             // System common messages with zero to two data bytes: F1 with one, F2 with two, F3
             // with one.
             channel(t, 0.0, 0xF1, 0x31);
             channel(t, 0.0, 0xF2, 0x10, 0x20);
             channel(t, 0.0, 0xF3, 5);
             double at = 0.25;
             // Single-byte statuses, one each quarter beat from 0.25 to 1.75.
             for (std::uint8_t st : {0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}) {
                 channel(t, at, st);
                 at += 0.25;
             }
         },
         false},
    };
}

}  // namespace seq_test
