/*
 * Formats numbers as text. Integers go through std::to_string. Floating values take the shortest
 * round-trip scientific digits from std::to_chars, and inside the plain-form range the decimal
 * point is moved by hand.
 */
#include "common/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Builds the text from the shortest round-trip digits that std::to_chars gives in scientific
// form ("d.ddde±XX").
template <class T>
std::string describe(T value, T upperLimit) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Zero is handled here because its magnitude is below the 1e-4 cut and would otherwise come
    // out in exponent form; the sign bit keeps -0.0 apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    const T magnitude = std::fabs(value);
    // Outside 1e-4 to upperLimit, the scientific text from to_chars is returned unchanged.
    if (magnitude < static_cast<T>(1e-4) || magnitude > upperLimit) return std::string(sci);

    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.') digits.push_back(c);
    }
    // For 48000 the text is "4.8e+04", giving digits "48" and exponent 4.
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

    std::string out = negative ? "-" : "";
    // For 48000, pointPos 5 exceeds the two digits, so three zeros and ".0" follow, giving
    // "48000.0". For 0.00015 ("1.5e-04") pointPos is -3, giving "0." + "000" + "15".
    const int pointPos = exponent + 1;  // digits before the decimal point
    if (pointPos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointPos), '0');
        out += digits;
    } else if (static_cast<std::size_t>(pointPos) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(pointPos) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(pointPos));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(pointPos));
    }
    return out;
}

}  // namespace

// The limits are 2^53 for double and 2^24 for float, beyond which exponent form is used.
std::string numberText(double value) { return describe<double>(value, 9007199254740992.0); }

std::string numberText(float value) { return describe<float>(value, 16777216.0f); }

std::string numberText(std::int64_t value) { return std::to_string(value); }

std::string numberText(std::uint64_t value) { return std::to_string(value); }
