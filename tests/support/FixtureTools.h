// Test helpers for the committed fixtures and the outside tools that check our files against
// them: where the fixtures are, a command's standard output, and whether python3-mido is at
// hand.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

// The fixtures folder: QOV_FIXTURES as ctest sets it, else tests/fixtures of the source tree
// the test runs in.
inline std::string fixturesRoot() {
    const char* root = std::getenv("QOV_FIXTURES");
    return root ? root : "tests/fixtures";
}

// A folder or file below the fixtures folder, e.g. fixturePath("phrases").
inline std::string fixturePath(const std::string& relative) { return fixturesRoot() + "/" + relative; }

// Runs `command` through the shell and returns its standard output; nullopt when it cannot be
// started or exits with a failure.
inline std::optional<std::string> commandOutput(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

// True when /usr/bin/python3 can import mido (scripts/deps installs it).
inline bool haveMido() { return std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0; }

// The Standard MIDI File at `path` as python3-mido reads it, one event a line
// (smf/mido_normalise.py); nullopt when the script fails.
inline std::optional<std::string> midoReading(const std::string& path) {
    return commandOutput("/usr/bin/python3 '" + fixturePath("smf") + "/mido_normalise.py' '" + path + "'");
}

// How many times `what` occurs in `text`, overlapping occurrences included.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace testing_support
