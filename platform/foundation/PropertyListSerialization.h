// Reading and writing property lists. Reads XML and binary ("bplist00") property lists into the
// value model of PropertyList.h; writes XML in the common layout (tabs, sorted keys), so equal
// values always give equal bytes. Input is treated as untrusted: a size cap, a nesting cap and a
// cap on the number of values
// and on the bytes of strings and data they expand to bound the work; XML document type declarations with an internal
// subset are refused and no entity beyond the five predefined ones and character references is
// expanded; numbers out of their range are errors, never wrapped or clamped.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

enum class PropertyListFormat : unsigned { openStep = 1, xml = 100, binary = 200 };

// [any-thread] "XML", "binary" or "OpenStep".
std::string propertyListFormatName(PropertyListFormat format);

struct PropertyListReadLimits {
    std::size_t maxBytes = 4u << 20;        // larger input is refused before parsing
    int maxDepth = 128;                      // containers nested deeper are refused
    std::size_t maxValues = 1u << 20;        // total values (binary: counting shared references)
    std::size_t maxDecodedBytes = 64u << 20; // bytes of strings and data read (binary: counting
                                             // shared references, which a small file can repeat)
};

namespace PropertyListSerialization {

inline constexpr const char* errorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t readCorruptError = 3840;
inline constexpr std::int64_t writeInvalidError = 3851;

// [any-thread] Parses XML or binary property-list bytes. `format` (when given) receives the
// format the bytes were recognised as, also when parsing fails (XML unless binary was seen).
std::expected<PlistValue, Error> propertyList(std::span<const std::uint8_t> data,
                                              PropertyListFormat* format = nullptr,
                                              const PropertyListReadLimits& limits = {});
std::expected<PlistValue, Error> propertyList(std::string_view data, PropertyListFormat* format = nullptr,
                                              const PropertyListReadLimits& limits = {});

// [any-thread] Serialises `value` in `format`. Only XML is written; asking for another format,
// a real that is not finite, or a string that XML cannot carry (invalid UTF-8, control
// characters other than tab, line feed and carriage return, U+FFFE and U+FFFF) gives an error.
std::expected<std::vector<std::uint8_t>, Error> data(const PlistValue& value,
                                                     PropertyListFormat format = PropertyListFormat::xml);

}  // namespace PropertyListSerialization
