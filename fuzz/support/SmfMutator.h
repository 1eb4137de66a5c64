// Structure-aware mutation of Standard MIDI Files, shared by the targets that read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Mutates a Standard MIDI File in place and returns its new size (at most `maxSize`). Most of
// the time the file is split into its chunks and one is changed: the header's format, track
// count or division; a track removed or copied (the count following); a foreign chunk added;
// or events inserted into a track or its bytes mutated. The chunk lengths are written again,
// so the mutant still reads as chunks and reaches the event reader. Otherwise (or when the
// input has no header chunk) the bytes are mutated as they stand.
std::size_t mutateStandardMidiFile(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

}  // namespace fuzzing
