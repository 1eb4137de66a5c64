// Internal pieces of the property-list reader and writer, shared between their source files:
// error values, UTF-8 and number texts, dates, base64, and the three codecs that
// PropertyListSerialization dispatches to. Not for use outside platform/foundation.
// Everything here is stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace plist_parts {

// [any-thread] Errors of the readers (code 3840) and of the writer (code 3851).
Error readError(std::string text);
Error writeError(std::string text);

// [any-thread] True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool isValidUtf8(std::string_view s);
// [any-thread] Appends the code point `cp` as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp);

// [any-thread] Shortest text that reads back as the same double, in the form Python's repr
// gives (fixed notation for exponents -4 ... 15, else d.ddde+XX), so files match common tooling.
std::string realText(double v);

// [any-thread] Standard base64 with padding, and its reverse, which skips white space and is
// false on any other foreign character or a bad length or padding.
std::string base64Encode(const std::uint8_t* p, std::size_t n);
bool base64Decode(std::string_view text, PlistData& out);

// [any-thread] Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
inline constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

inline constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

// [any-thread] The codecs: XML text of a value (prolog and DOCTYPE included), and values read
// from XML or binary ("bplist00") bytes within `limits`.
std::expected<std::string, Error> writeXml(const PlistValue& root);
std::expected<PlistValue, Error> readXml(std::string_view text, const PropertyListReadLimits& limits);
std::expected<PlistValue, Error> readBinary(std::span<const std::uint8_t> bytes, const PropertyListReadLimits& limits);

}  // namespace plist_parts
