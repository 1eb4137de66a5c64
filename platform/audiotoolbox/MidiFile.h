// Internal to the music-sequence service: the Standard MIDI File codec. The reader turns file
// bytes into sequence content (nothing of a sequence is touched here, so a caller commits only
// a complete result); the writer turns track views into file bytes. The rules are listed in
// MusicSequence.h. Pure functions, [any-thread].
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audiotoolbox/MusicEventStore.h"

namespace midi_file {

// What one file may hold (MusicSequence.h): events (note-offs and ends of track not counted),
// data bytes named by the length fields of meta, SysEx and escape events, and bytes in all.
// The event cap bounds the memory a hostile file can make the reader take (a dense file could
// otherwise ask for several gigabytes), the data cap the payloads besides.
inline constexpr std::size_t kMaxEvents = kMusicSequenceMaxFileEvents;
inline constexpr std::size_t kMaxDataBytes = kMusicSequenceMaxFileDataBytes;
inline constexpr std::size_t kMaxFileBytes = kMusicSequenceMaxFileBytes;
// Channel prefixes (FF 20 01) and sequence numbers (FF 00 02) counted in neither cap, the first
// of a file: they only place a chunk's events (a pattern grid stamps each track with both).
inline constexpr std::size_t kMaxPlaceStamps = kMusicSequenceMaxFilePlaceStamps;

// True for a meta event the place-stamp allowance covers: a channel prefix of one byte or a
// sequence number of two.
inline constexpr bool isPlaceStamp(std::uint8_t type, std::uint32_t length) {
    return (type == 0x20 && length == 1) || (type == 0x00 && length == 2);
}

// The byte limit holds everything the writer can make of a sequence within the other two caps,
// which is what makes every accepted file reopen after a save that changed nothing. Each
// written byte is either a data byte that a length field names (at most kMaxDataBytes in all)
// or framing:
// - per event at most 14 bytes: a note is a delta of at most 4 bytes and 3 bytes of note-on,
//   and as much again for its note-off; a meta event a delta, FF, its type and a length of at
//   most 4 bytes (10); SysEx and escapes a delta, F0 or F7 and a length (9); a tempo event a
//   delta and FF 51 03 (7, its 3 data bytes counted as data); a channel message 4 + 3;
// - per chunk 15 bytes: "MTrk", its length, and an end of track (a delta and FF 2F 00); a file
//   holds at most 65,535 chunks;
// - per place stamp the allowance leaves uncounted at most 9 bytes (a delta, FF, its type, its
//   length and two data bytes);
// - not counted: the 8-byte fillers (a delta and an empty meta event) that bridge gaps wider
//   than a delta can say; a sequence that needs so many that the file passes the byte limit is
//   refused (FileTooLarge);
// - the 14-byte header.
// A file the reader accepted is within both caps, and a save that changed nothing writes the
// same events and data again: running status spelled out, note-offs added for notes that had
// none (part of their note's 14 bytes), ends of track added, tracks split by channel and
// system messages put into escapes only add framing, which the bound counts at its largest.
inline constexpr std::size_t kMaxEventFraming = 14;
inline constexpr std::size_t kMaxChunkFraming = 15;
inline constexpr std::size_t kMaxChunks = 0xFFFF;
inline constexpr std::size_t kMaxPlaceStampBytes = 9;
static_assert(kMaxPlaceStamps == 2 * kMaxChunks, "two place stamps for every chunk a file may hold");
static_assert(14 + kMaxChunkFraming * kMaxChunks + kMaxEventFraming * kMaxEvents + kMaxDataBytes +
                      kMaxPlaceStampBytes * kMaxPlaceStamps <=
                  kMaxFileBytes,
              "the byte limit must hold every file the writer can make within the event and data caps");

struct Limits {
    std::size_t events = kMaxEvents;
    std::size_t dataBytes = kMaxDataBytes;
    std::size_t fileBytes = kMaxFileBytes;
    // Place stamps (isPlaceStamp) counted in neither cap, the first of the file.
    std::size_t placeStamps = kMaxPlaceStamps;
};

// Parses a whole file, its chunks in the order a player that merges them reads them (each
// event takes its place in that order, and a note-off ends the oldest sounding note of its
// channel and key, in any chunk). noErr; kMusicSequenceErr_TooManyEvents, _TooMuchData or _FileTooLong
// for a file past that one of `limits` (refused as soon as a count passes its cap);
// kMusicSequenceErr_FileFormat2 or _SMPTEDivision for a whole file of format 2 or timed in
// SMPTE frames, which are not read; or kMusicSequenceErr_InvalidFile for anything malformed. `out` is only written
// on success. Memory: the events' slots (32 bytes each, plus a heap block for a
// record over 8 bytes) and nothing in proportion to the file besides.
OSStatus read(const std::uint8_t* bytes, std::size_t size, MusicSequenceLoadFlags flags,
              music_sequence_store::SequenceContent& out, const Limits& limits = {});

// Writes format 1: `tempo` as chunk 0, then `tracks` in order (65,535 tracks: the first one
// shares chunk 0 with the tempo track, see MusicSequence.h), each tick's events in the order of
// their places (an event may go into another track's chunk where that order needs it; see
// FileWriter in MidiFile.cpp); with `keepChunks` no track's event leaves its chunk (the tempo
// track's may). Memory: the file's own buffer, each chunk in a region of it sized by its
// tracks' event counts and closed up in place at the end (about the file's size; a chunk that
// outgrows its region costs its overflow once more). `ppq` 1..0x7FFF. A gap wider than
// a 4-byte delta is bridged by empty meta events that the reader drops. `out` is untouched on
// a failure: -50 for more tracks than a file holds, for an event where the reader would not
// take its time, -10853 for a tempo meta event the reader
// would refuse (not 3 bytes, or 0 µs), kMusicSequenceErr_FileTooLarge past one of `limits`
// (noticed as soon as a count passes its cap, so no more is written than that).
OSStatus write(const music_sequence_store::TrackRef& tempo, const std::vector<music_sequence_store::TrackRef>& tracks,
               std::uint16_t ppq, std::vector<std::uint8_t>& out, const Limits& limits = {}, bool keepChunks = false);
// The same from views of the events.
OSStatus write(const music_sequence_store::TrackView& tempo,
               const std::vector<music_sequence_store::TrackView>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out, const Limits& limits = {}, bool keepChunks = false);

}  // namespace midi_file
