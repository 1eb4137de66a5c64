/*
 * Breaks a time point into calendar fields, either as UTC shifted by a fixed offset or in the
 * process's local zone, then builds a date part and a time part from the built-in English names by
 * their styles and joins whichever parts are not empty.
 */
#include "platform/foundation/DateFormatter.h"

#include <time.h>

#include <cmath>

#include <fmt/format.h>

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

std::string DateFormatter::string(std::chrono::system_clock::time_point date) const {
    using namespace std::chrono;
    const auto secs = floor<seconds>(date).time_since_epoch().count();
    std::tm tm{};
    if (secondsFromGMT) {
        // Shifting the seconds before the UTC breakdown yields that zone's wall clock: an offset
        // of 3600 turns 12:00 UTC into 13:00.
        const time_t shifted = static_cast<time_t>(secs + *secondsFromGMT);
        gmtime_r(&shifted, &tm);
    } else {
        const time_t t = static_cast<time_t>(secs);
        localtime_r(&t, &tm);
    }
    const int year = tm.tm_year + 1900;
    const char* month = kMonths[tm.tm_mon];
    std::string datePart;
    switch (dateStyle) {
        case Style::none: break;
        case Style::shortStyle: datePart = fmt::format("{}/{}/{:02d}", tm.tm_mon + 1, tm.tm_mday, year % 100); break;
        // The precision cuts the month name to three letters, so "February" becomes "Feb".
        case Style::mediumStyle: datePart = fmt::format("{:.3} {}, {}", month, tm.tm_mday, year); break;
        case Style::longStyle: datePart = fmt::format("{} {}, {}", month, tm.tm_mday, year); break;
        case Style::fullStyle:
            datePart = fmt::format("{}, {} {}, {}", kWeekdays[tm.tm_wday], month, tm.tm_mday, year);
            break;
    }
    std::string timePart;
    if (timeStyle != Style::none) {
        // Hours 0 and 12 both show as 12, and hour 13 gives 1 PM.
        const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        const char* marker = tm.tm_hour < 12 ? "AM" : "PM";
        timePart = timeStyle == Style::shortStyle
                       ? fmt::format("{}:{:02d} {}", hour12, tm.tm_min, marker)
                       : fmt::format("{}:{:02d}:{:02d} {}", hour12, tm.tm_min, tm.tm_sec, marker);
    }
    if (datePart.empty()) return timePart;
    if (timePart.empty()) return datePart;
    // A short date joins with a comma, as in "2/29/24, 1:45 PM".
    return datePart + (dateStyle == Style::shortStyle ? ", " : " at ") + timePart;
}
