// Error values and texts shared by the property-list reader and writer.
#include <charconv>

#include <fmt/format.h>

#include "platform/foundation/PropertyListParts.h"

namespace plist_parts {

Error readError(std::string text) {
    return Error{PropertyListSerialization::errorDomain, PropertyListSerialization::readCorruptError,
                 std::move(text)};
}

Error writeError(std::string text) {
    return Error{PropertyListSerialization::errorDomain, PropertyListSerialization::writeInvalidError,
                 std::move(text)};
}

// Walks the bytes once and decodes each multi-byte sequence in full. An ASCII byte advances by
// one, and a lead byte sets the length and its payload bits. Anything else fails, such as a stray
// continuation byte 0x80 to 0xBF.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // A sequence cut short by the end of the text is invalid.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms are refused by the minimum value for each length: for example, C0 80
        // decodes to 0 with length 2 and fails.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Picks the encoded length by range only; for example, 0xE9 gives C3 A9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string realText(double v) {
    char buf[64];
    // Without a precision, to_chars writes the shortest scientific text that reads back exactly,
    // such as 1234.5 as 1.2345e+03. The mantissa digits and the exponent are then laid out again.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!s.empty() && s[0] == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    const auto ePos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    // The '+' of a positive exponent is skipped, since from_chars does not accept it.
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            const auto intLen = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= intLen) {
                // When all digits fall before the point, the rest is padded with zeros: for
                // example, 1e+02 gives 100.0.
                out += digits + std::string(intLen - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, intLen) + "." + digits.substr(intLen);
            }
        } else {
            // Exponents from -1 down to -4 get leading zeros: for example, 1.2e-04 gives 0.00012.
            out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        }
    } else {
        // Outside that range, the exponent keeps at least two digits: for example, 1e+16 stays
        // 1e+16 and 1.5e-05 stays 1.5e-05.
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    }
    return out;
}

}  // namespace plist_parts
