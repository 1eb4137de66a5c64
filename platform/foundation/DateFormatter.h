// Date and time as text in fixed English forms, in the manner of the platform's date formatter
// with date and time styles ("Feb 29, 2024 at 1:45:30 PM" for medium/medium). Only English
// forms are produced, from built-in month and day names, so the text never depends on the
// locales a machine has installed. Used by the file nodes for created/modified texts.
// A formatter is a plain value; [any-thread], one thread at a time per instance.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class DateFormatter {
public:
    enum class Style { none, shortStyle, mediumStyle, longStyle, fullStyle };

    Style dateStyle = Style::none;
    Style timeStyle = Style::none;
    // Kept for callers that set it; every locale gives the English forms.
    std::string localeIdentifier = "en_US";
    // Offset of the time zone from UTC in seconds; nothing means the process's local time zone.
    std::optional<long> secondsFromGMT;

    // [any-thread] The text of `date`:
    //   date  short "2/29/24", medium "Feb 29, 2024", long "February 29, 2024",
    //         full "Thursday, February 29, 2024";
    //   time  short "1:45 PM", medium/long/full "1:45:30 PM";
    //   both  joined with " at " (", " for a short date). Both styles none give "".
    std::string string(std::chrono::system_clock::time_point date) const;
};
