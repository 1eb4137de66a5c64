// Included first in every file of the fuzz build (clang with libc++), never in the product
// build. libc++ 16 has no floating-point std::from_chars; this supplies one with the same
// contract as the standard one for the general format: no leading space or '+', "inf",
// "infinity" and "nan" in any case, digits with an optional point and exponent; the longest
// match is taken, out-of-range values leave `value` unchanged. The digits are converted with
// strtod in the "C" locale (the fuzz programs never change the locale).
#pragma once

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    auto startsWith = [&](const char* at, const char* word) {
        for (; *word; ++word, ++at) {
            if (at == last || lower(*at) != *word) return false;
        }
        return true;
    };
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    if (startsWith(p, "inf")) {
        p += startsWith(p, "infinity") ? 8 : 3;
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return {p, errc{}};
    }
    if (startsWith(p, "nan")) {
        p += 3;
        if (p != last && *p == '(') {
            const char* q = p + 1;
            while (q != last && (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_')) ++q;
            if (q != last && *q == ')') p = q + 1;
        }
        value = negative ? -NAN : NAN;
        return {p, errc{}};
    }
    const char* digitsStart = p;
    std::size_t digits = 0;
    while (p != last && *p >= '0' && *p <= '9') ++p, ++digits;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && *p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return {first, errc::invalid_argument};
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) ++q;
        if (q != last && *q >= '0' && *q <= '9') {
            while (q != last && *q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    const std::string text(negative ? digitsStart - 1 : digitsStart, p);
    errno = 0;
    const double parsed = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE && (std::isinf(parsed) || parsed == 0.0)) return {p, errc::result_out_of_range};
    value = parsed;
    return {p, errc{}};
}

}  // namespace std

#endif
