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

// Events a file may hold in all (note-offs not counted): bounds the memory a hostile file can
// make the reader take (a dense 32 MiB file could otherwise ask for more than a gigabyte).
inline constexpr std::size_t kMaxEvents = 4u * 1024 * 1024;

// Parses a whole file. noErr, or kMusicSequenceErr_InvalidFile for anything malformed or
// unsupported or with more than `maxEvents` events (refused as soon as the count passes
// it); `out` is only written on success. Memory: the events' slots (32 bytes each, plus a
// heap block for a record over 8 bytes) and nothing in proportion to the file besides.
OSStatus read(const std::uint8_t* bytes, std::size_t size, MusicSequenceLoadFlags flags,
              music_sequence_store::SequenceContent& out, std::size_t maxEvents = kMaxEvents);

// Writes format 1: `tempo` as chunk 0, then `tracks` in order. `ppq` 1..0x7FFF. -50 (and
// `out` untouched) when an event lies too far from the previous one for a 4-byte delta.
OSStatus write(const music_sequence_store::TrackRef& tempo, const std::vector<music_sequence_store::TrackRef>& tracks,
               std::uint16_t ppq, std::vector<std::uint8_t>& out);
// The same from views of the events.
OSStatus write(const music_sequence_store::TrackView& tempo,
               const std::vector<music_sequence_store::TrackView>& tracks, std::uint16_t ppq,
               std::vector<std::uint8_t>& out);

}  // namespace midi_file
