// Text helpers shared by the dumps of the MIDI model (events, patterns, tracks, songs): the
// debug description of an object ("<PatternNode: 0x…>"), the text of a reference that may be
// absent ("nil" or "Optional(<…>)"), and payload bytes shown as characters. [any-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

// [any-thread] "<ClassName: 0xADDRESS>" for the object's dynamic class.
std::string midiDebugDescription(const std::type_info& type, const void* object);

template <class T>
std::string debugDescription(const T& object) {
    return midiDebugDescription(typeid(object), &object);
}

// [any-thread] "nil" when absent or gone, else "Optional(<ClassName: 0x…>)".
template <class T>
std::string optionalDescription(const std::weak_ptr<T>& ref) {
    const auto target = ref.lock();
    return target ? "Optional(" + debugDescription(*target) + ")" : "nil";
}
template <class T>
std::string optionalDescription(const std::shared_ptr<T>& ref) {
    return ref ? "Optional(" + debugDescription(*ref) + ")" : "nil";
}

// [any-thread] One character per byte: 0x20–0x7E as they are, 0x80–0xFF as the Latin-1
// character of that code (UTF-8 encoded), control bytes (0x00–0x1F, 0x7F) as U+FFFD, so
// that payload text never reaches a log or terminal as an escape sequence.
std::string byteCharacters(std::span<const std::uint8_t> bytes);

// [any-thread] "[1, 2, 3]" in decimal; "[]" when empty.
std::string decimalByteList(std::span<const std::uint8_t> bytes);

// [any-thread] Each byte as "%2X " (upper-case hexadecimal, padded to two, then a space).
std::string hexByteText(std::span<const std::uint8_t> bytes);

// Dump lines show a payload whole up to this many bytes. A longer one shows its first bytes,
// then "…" and its size ("[240, 67, …] (25165824 bytes)"), so that a dump stays short however
// long the payload: a system-exclusive message can hold megabytes.
inline constexpr std::size_t kDumpedPayloadBytes = 64;

// [any-thread] The payload forms of the dump lines, cut as above: decimalByteList,
// hexByteText and byteCharacters of `bytes`.
std::string dumpedDecimal(std::span<const std::uint8_t> bytes);
std::string dumpedHex(std::span<const std::uint8_t> bytes);
std::string dumpedCharacters(std::span<const std::uint8_t> bytes);

// [any-thread] True when no entry of `list` is null. Otherwise prints "Fehler: Die <kind>
// Liste enthält einen leeren Eintrag (Index <i>) und wird nicht übernommen." for the first
// null entry (reportNullListEntry) and returns false: the list setters of the tree refuse
// such a list whole.
bool reportNullListEntry(std::size_t index, std::string_view kind);
template <class List>
bool listHasNoNull(const List& list, std::string_view kind) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == nullptr) return reportNullListEntry(i, kind);
    }
    return true;
}
