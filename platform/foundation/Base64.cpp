// Base64 for the <data> elements of XML property lists.
#include <cstring>

#include "platform/foundation/PropertyListParts.h"

namespace plist_parts {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Each group of three bytes becomes a 24-bit value `v` and then four 6-bit indexes into the
// alphabet, from high bits to low. The reserve size is exact for padded output: n = 4 gives (4 +
// 2) / 3 * 4 = 8 characters.
std::string base64Encode(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One leftover byte yields two symbols, the second holding its low 2 bits shifted up with
    // zeros, then "=="; two leftover bytes yield three symbols and one "=".
    if (n - i == 1) {
        const std::uint32_t v = p[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Bytes are appended to `out`, which is not cleared, so on false it can keep part of the decoded
// bytes. `acc` keeps gathering symbols and only its low bits are read; `bits` counts those not yet
// emitted.
bool base64Decode(std::string_view text, PlistData& out) {
    std::uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    std::size_t symbols = 0;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
        if (ch == '=') {
            ++pad;
            ++symbols;
            continue;
        }
        // Any symbol after an '=' fails. Each '=' also counts in `symbols`, so the length check
        // below covers padded input.
        if (pad) return false;  // data after padding
        const char* hit = std::strchr(kBase64Alphabet, ch);
        // `strchr` also matches the string's terminating NUL, so a '\0' in the text is rejected
        // here.
        if (!hit || ch == '\0') return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(hit - kBase64Alphabet);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (pad > 2) return false;
    // With padding, the symbol count must be a multiple of four. For "QQ==": 4 symbols, 2 pads, 12
    // bits giving one byte with 4 bits left, which is below 6, so it succeeds.
    if (pad && symbols % 4 != 0) return false;
    // Unpadded input is accepted as long as the leftover bits do not form a whole symbol group.
    return bits < 6;
}

}  // namespace plist_parts
