// One MIDI event as a file carries it, in bytes (so that short ones need no memory of their
// own): its tick (8 bytes, high first, so that entries sort by time), a kind letter, then its
// bytes. The MIDI fuzz targets compare files as sorted lists of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzing {

using Entry = std::string;

inline Entry makeEntry(long long tick, char kind, const std::uint8_t* bytes, std::size_t count) {
    Entry e(9, '\0');
    for (int i = 0; i < 8; ++i) e[i] = static_cast<char>(static_cast<unsigned long long>(tick) >> (56 - 8 * i));
    e[8] = kind;
    if (count > 0) e.append(reinterpret_cast<const char*>(bytes), count);
    return e;
}

// "<tick> <kind> <hex bytes>", for the lines that report a difference.
inline std::string textOf(const Entry& e) {
    unsigned long long tick = 0;
    for (int i = 0; i < 8; ++i) tick = tick << 8 | static_cast<unsigned char>(e[i]);
    std::string text = std::to_string(tick) + " " + e[8];
    for (std::size_t i = 9; i < e.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", unsigned(static_cast<unsigned char>(e[i])));
        text += b;
    }
    return text;
}

}  // namespace fuzzing
