// Shared pieces of the fuzz programs: quiet output, the structure-aware mutator for property
// lists and a hard stop for broken properties. Used by the libFuzzer targets (clang build) and
// by the mutation runner (any compiler), which calls the same entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/PropertyList.h"

extern "C" {
// libFuzzer's byte-level mutator; the mutation runner supplies its own.
std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);
}

namespace fuzzing {

// Drops every printed line: the readers log each refusal, which is what they are fed all day.
void silenceOutput();

// Counts inputs the target could parse, so a run can show how deep its inputs get.
void noteParsed();
std::uint64_t parsedCount();

// Stops the program (abort, so every fuzzer keeps the input) when a property the code promises
// does not hold.
[[noreturn]] void fail(std::string_view what);

// Deep equality of two property-list values in which a real or date that is not a number
// equals another that is not a number (a stored NaN stays a NaN).
bool samePlist(const PlistValue& a, const PlistValue& b);

// Mutates a property list in place and returns its new size (at most `maxSize`). Most of the
// time the input is read, one value, key or container inside is changed (interesting numbers,
// other kinds, keys the preset format uses, removed, copied or moved entries) and the result
// written again as XML, so the mutant still parses and reaches the code behind the reader.
// Otherwise (or when the input does not parse) the bytes are mutated as they stand.
std::size_t mutatePropertyList(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

}  // namespace fuzzing
