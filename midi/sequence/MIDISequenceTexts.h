// Log-line helpers shared by the source files of MIDISequence (writers, tempo, export). Every
// line goes through safeprint, so it appears on the main queue in posting order.
// [any-thread, not render]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Logging.h"
#include "common/NumberText.h"
#include "platform/audiotoolbox/MusicSequence.h"

namespace midi_sequence_texts {

inline constexpr std::string_view kError = "MIDISequence::Fehler: ";
inline constexpr std::string_view kWarning = "MIDISequence::Warnung: ";
inline constexpr std::string_view kInfo = "MIDISequence::Info: ";

// "<prefix><status>. \n<sentence>"
inline void printStatus(std::string_view prefix, OSStatus status, std::string_view sentence) {
    std::string line(prefix);
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    safeprint(line);
}

// "<prefix><sentence>"
inline void printPrefixed(std::string_view prefix, std::string_view sentence) {
    std::string line(prefix);
    line += sentence;
    safeprint(line);
}

inline void printError(std::string_view sentence) { printPrefixed(kError, sentence); }
inline void printWarning(std::string_view sentence) { printPrefixed(kWarning, sentence); }
inline void printInfo(std::string_view sentence) { printPrefixed(kInfo, sentence); }

}  // namespace midi_sequence_texts
