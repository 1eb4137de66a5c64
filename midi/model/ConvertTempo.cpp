/*
 * Converts between tempo in beats per minute, set-tempo numbers in microseconds per quarter note,
 * and their four big-endian bytes. The byte-level conversions chain the number-level ones.
 */
#include "midi/model/ConvertTempo.h"

#include <cmath>

#include "common/Logging.h"
#include "common/NumberText.h"

namespace {
constexpr double kMicrosecondsPerMinute = 60000000.0;
constexpr std::uint32_t kDefaultNumber = 500000;
constexpr std::uint32_t kMaxNumber = 0xFFFFFF;
}  // namespace

double ConvertTempo::numberToTempo(std::uint32_t number) const {
    // Guards the division; for example, 500000 gives 120.0.
    if (number == 0) return 0.0;
    return kMicrosecondsPerMinute / static_cast<double>(number);
}

std::uint32_t ConvertTempo::tempoToNumber(double tempo) const {
    if (!std::isfinite(tempo) || tempo <= 0.0) {
        safeprint("Warning: tempo " + numberText(tempo) + " has no tempo number; using 500000.");
        return kDefaultNumber;
    }
    // Truncated, not rounded: 7 bpm gives 8571428.
    const double q = std::trunc(kMicrosecondsPerMinute / tempo);
    if (q > kMaxNumber) {
        safeprint("Warning: tempo " + numberText(tempo) + " is too slow for a set-tempo event; using 16777215.");
        return kMaxNumber;
    }
    // Tempi above 60,000,000 bpm truncate to 0, which numberToTempo would map back to 0.0.
    if (q < 1.0) {
        safeprint("Warning: tempo " + numberText(tempo) + " is too fast for a set-tempo event; using 1.");
        return 1;
    }
    return static_cast<std::uint32_t>(q);
}

std::uint32_t ConvertTempo::bytesToNumber(const std::vector<std::uint8_t>& bytes) const {
    if (bytes.size() < 4) return 0;
    return (std::uint32_t{bytes[0]} << 24) + (std::uint32_t{bytes[1]} << 16) + (std::uint32_t{bytes[2]} << 8) +
           std::uint32_t{bytes[3]};
}

std::vector<std::uint8_t> ConvertTempo::numberToBytes(std::uint32_t number) const {
    // 500000 becomes 0x00, 0x07, 0xA1, 0x20, and bytesToNumber reads them back to 500000.
    return {static_cast<std::uint8_t>((number & 0xFF000000u) >> 24), static_cast<std::uint8_t>((number & 0x00FF0000u) >> 16),
            static_cast<std::uint8_t>((number & 0x0000FF00u) >> 8), static_cast<std::uint8_t>(number & 0x000000FFu)};
}

double ConvertTempo::bytesToTempo(const std::vector<std::uint8_t>& bytes) const {
    return numberToTempo(bytesToNumber(bytes));
}

std::vector<std::uint8_t> ConvertTempo::tempoToBytes(double tempo) const {
    return numberToBytes(tempoToNumber(tempo));
}
