/*
 * Turns a signed byte count into English text, scaling by 1000 or 1024 according to the style.
 */
#include "platform/foundation/ByteCountFormatter.h"

#include <cmath>

#include <fmt/format.h>

std::string ByteCountFormatter::string(std::int64_t byteCount, CountStyle style) {
    if (byteCount == 0) return "Zero KB";
    const bool negative = byteCount < 0;
    // Magnitude without overflow for INT64_MIN.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(byteCount + 1)) + 1 : static_cast<std::uint64_t>(byteCount);
    const std::string sign = negative ? "-" : "";
    const double base = (style == CountStyle::file || style == CountStyle::decimal) ? 1000.0 : 1024.0;
    if (static_cast<double>(magnitude) < base) {
        return fmt::format("{}{} {}", sign, magnitude, magnitude == 1 ? "byte" : "bytes");
    }
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(magnitude);
    int unit = -1;
    // The unit stops at EB (index 5) however large the count.
    while (unit < 5 && value >= base) {
        value /= base;
        ++unit;
    }
    // Rounding may reach the next unit (999.6 KB reads as 1 MB).
    double scale = std::pow(10.0, kDecimals[unit]);
    double rounded = std::round(value * scale) / scale;
    // For 999,600 bytes in file style, 999.6 KB rounds to 1000, which reaches the base, so the
    // value becomes 0.9996 MB, rounded to 1.0 and written as "1 MB".
    if (rounded >= base && unit < 5) {
        value /= base;
        ++unit;
        scale = std::pow(10.0, kDecimals[unit]);
        rounded = std::round(value * scale) / scale;
    }
    std::string number = fmt::format("{:.{}f}", rounded, kDecimals[unit]);
    // Zeros are stripped only after a decimal point, so "100 KB" keeps its zeros.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return fmt::format("{}{} {}", sign, number, kUnits[unit]);
}
