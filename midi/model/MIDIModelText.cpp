/*
 * Turns objects and byte payloads into short text for the model's dump lines: a demangled class
 * name with an address, bytes as characters, in decimal or in hexadecimal. Payloads longer than
 * kDumpedPayloadBytes are cut to their first bytes plus a size note. The dumped* forms call the
 * plain formatters on the leading part and append that note, and reportNullListEntry prints the
 * refusal line that listHasNoNull returns through.
 */
#include "midi/model/MIDIModelText.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/foundation/LineSink.h"

std::string midiDebugDescription(const std::type_info& type, const void* object) {
    int status = 0;
    // __cxa_demangle allocates the result with malloc and sets status to 0 only on success;
    // otherwise the mangled name from type.name() is shown.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    // Freed after it has been copied into name; on failure demangled is null and free does
    // nothing.
    std::free(demangled);
    return fmt::format("<{}: {}>", name, object);
}

std::string byteCharacters(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b >= 0x20 && b <= 0x7E) {
            out.push_back(static_cast<char>(b));
        } else if (b >= 0x80) {
            // Two-byte UTF-8 for U+0080..U+00FF: 0xE9 gives 0xC0|3 = 0xC3 and then 0x80|0x29 =
            // 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        } else {
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

std::string decimalByteList(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(std::to_string(bytes[i]));
    }
    out.push_back(']');
    return out;
}

std::string hexByteText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    // Width 2 pads with a space, not a zero: 5 gives " 5 " and 0xAB gives "AB ".
    for (const std::uint8_t b : bytes) out.append(fmt::format("{:2X} ", b));
    return out;
}

namespace {

// The first kDumpedPayloadBytes of `bytes` when there are more.
std::span<const std::uint8_t> dumpedPart(std::span<const std::uint8_t> bytes) {
    return bytes.first(std::min(bytes.size(), kDumpedPayloadBytes));
}

std::string cutNote(std::size_t size) { return fmt::format("… ({} bytes)", size); }

}  // namespace

std::string dumpedDecimal(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kDumpedPayloadBytes) return decimalByteList(bytes);
    std::string out = decimalByteList(dumpedPart(bytes));
    // size() - 1 is the position of the closing bracket, so 65 bytes read "[b0, …, b63, …] (65
    // bytes)".
    out.insert(out.size() - 1, ", …");
    return out + fmt::format(" ({} bytes)", bytes.size());
}

std::string dumpedHex(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kDumpedPayloadBytes) return hexByteText(bytes);
    return hexByteText(dumpedPart(bytes)) + cutNote(bytes.size());
}

std::string dumpedCharacters(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kDumpedPayloadBytes) return byteCharacters(bytes);
    return byteCharacters(dumpedPart(bytes)) + cutNote(bytes.size());
}

bool reportNullListEntry(std::size_t index, std::string_view kind) {
    writeLine(fmt::format("Fehler: Die {} Liste enthält einen leeren Eintrag (Index {}) und wird nicht übernommen.", kind,
                          index));
    return false;
}
