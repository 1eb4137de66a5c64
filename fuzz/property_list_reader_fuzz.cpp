// Fuzz target: the property-list reader (XML and binary), with the writer behind it. Whatever
// reads must either be refused by the writer (values XML cannot carry) or be written, read back
// and written again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "fuzz/support/FuzzSupport.h"
#include "platform/foundation/PropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;

    // Lower caps than the defaults: a few hundred bytes of binary list may expand to a million
    // values, and the round trip below holds several copies of them; the cap code is the same.
    PropertyListReadLimits caps;
    caps.maxValues = 1u << 16;
    caps.maxDecodedBytes = 8u << 20;
    auto value = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(data, size), nullptr, caps);
    if (!value) return 0;
    fuzzing::noteParsed();

    auto xml = PropertyListSerialization::data(*value);
    if (!xml) return 0;
    // Shared references of a binary list are written out in full: allow the text its size.
    PropertyListReadLimits limits;
    limits.maxBytes = std::numeric_limits<std::size_t>::max();
    auto again = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(*xml), nullptr, limits);
    if (!again) fuzzing::fail("XML the writer produced does not read back");
    auto xmlAgain = PropertyListSerialization::data(*again);
    if (!xmlAgain) fuzzing::fail("a value read back from XML cannot be written again");
    if (*xmlAgain != *xml) fuzzing::fail("XML written, read back and written again changed");
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutatePropertyList(data, size, maxSize, seed);
}
