// The command line of qov-dudurod and the scripts it runs:
//
//   qov-dudurod [--headless] [--audio device|null|wav:PATH] [--play | --script 'CMD; ...']
//               [--dump-frame FILE.png] [--help]
//
// Script commands, separated by ";" or new lines: "wait-unit SECONDS", "press
// unit|play|stop|help|info", "run SECONDS", "quit". Parsing checks everything before the
// program starts, so a typing error never leaves a half-run session. [any-thread]; values.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ScriptCommand {
    enum class Kind { waitUnit, press, run, quit };
    Kind kind = Kind::quit;
    double seconds = 0;  // waitUnit, run
    std::string button;  // press: "unit", "play", "stop", "help" or "info"
    std::string text;    // the command as written, for messages
};

// Parses a script; the error names the command and what is wrong with it.
std::expected<std::vector<ScriptCommand>, std::string> parseScript(std::string_view script);

struct ProgramOptions {
    bool headless = false;
    bool help = false;
    // Load the flanger, show its panel and start the loop at launch, then play on.
    bool play = false;
    // The engine's output: "sdl" (the sound device), "null" or "wav:PATH".
    std::string audio = "sdl";
    // Set when --script was given (possibly empty).
    std::optional<std::vector<ScriptCommand>> script;
    std::string frameDumpPath;
};

// Parses argv (argv[0] is skipped); the error says what is wrong, in words for the user.
std::expected<ProgramOptions, std::string> parseProgramOptions(int argc, const char* const* argv);

// The --help text.
std::string programUsage();
// The line that follows an option error, pointing to the --help text.
inline constexpr const char* kProgramHelpPointer = "Try 'qov-dudurod --help' for more information.";
