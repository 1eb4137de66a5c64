// Structure-aware mutation of MPEG-4 files (the boxes of an .m4a), for the audio-file target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Mutates an MPEG-4 file in place and returns its new size (at most `maxSize`). Most of the
// time the file is read as its tree of boxes and one box is changed: a number of a sample
// table or header set to an interesting value, its bytes mutated, or a child removed, copied
// or moved. Box sizes are written again and chunk offsets follow a moved media-data box, so
// the mutant still reads as boxes and reaches the sample tables and the decoder. Otherwise
// (or when the input is no box tree) the bytes are mutated as they stand.
std::size_t mutateMp4(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

}  // namespace fuzzing
