// Numbers as text, the way the platform's language prints them, for every log line and
// display that shows a number: floating-point values in their shortest form that reads back
// to the same value, with ".0" on whole numbers (48000 -> "48000.0", 0.1f -> "0.1"), switching
// to exponent form ("1e+16", "1e-05") for very large and very small magnitudes; "nan", "inf",
// "-inf"; booleans as "true"/"false". [any-thread], no shared state.
#pragma once

#include <cstdint>
#include <string>

// [any-thread] Double precision: exponent form below 1e-4 and above 2^53.
std::string numberText(double value);
// [any-thread] Single precision, shortest text that reads back to the same float: exponent
// form below 1e-4 and above 2^24.
std::string numberText(float value);
// [any-thread] Integers in decimal.
std::string numberText(std::int64_t value);
std::string numberText(std::uint64_t value);
inline std::string numberText(int value) { return numberText(static_cast<std::int64_t>(value)); }
inline std::string numberText(unsigned value) { return numberText(static_cast<std::uint64_t>(value)); }
inline std::string numberText(long long value) { return numberText(static_cast<std::int64_t>(value)); }
inline std::string numberText(unsigned long long value) { return numberText(static_cast<std::uint64_t>(value)); }
// [any-thread]
inline std::string boolText(bool value) { return value ? "true" : "false"; }
