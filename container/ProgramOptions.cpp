/*
 * Turns the command line into ProgramOptions, and the --script text into a list of ScriptCommand,
 * returning an error message instead at the first bad argument or command. parseProgramOptions
 * walks argv left to right, consuming the word after each option that needs a value, and hands the
 * script text to parseScript. parseScript splits it on ';' or newline, skips blank and '#'
 * segments, splits each one into words and checks the verb's arguments. Waits and runs are limited
 * to a day; programUsage holds the matching help text.
 */
#include "container/ProgramOptions.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace {

// Longest wait or run a script may ask for: a day.
constexpr double kMaxSeconds = 86400.0;

// Strips spaces, tabs and carriage returns at both ends, so "  run 2\r" becomes "run 2" and
// scripts with CRLF lines still parse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The returned words are views into the input, valid only while that text lives. Runs of spaces or
// tabs collapse because each round trims first, so "press   play" gives {"press", "play"}.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        s = trim(s);
        if (s.empty()) return out;
        const auto end = s.find_first_of(" \t");
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) return out;
        // This leaves the separator at the front, and the next round's trim removes it.
        s.remove_prefix(end);
    }
}

std::optional<double> parseSeconds(std::string_view text) {
    double v = 0;
    // from_chars accepts no leading '+' or whitespace and must consume the whole text, so "2s"
    // fails because p stops at 's'. "inf" and "nan" parse but fail isfinite, and "90000" fails the
    // one-day limit.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v < 0 || v > kMaxSeconds)
        return std::nullopt;
    return v;
}

}  // namespace

std::expected<std::vector<ScriptCommand>, std::string> parseScript(std::string_view script) {
    std::vector<ScriptCommand> commands;
    std::size_t start = 0;
    // The <= lets the text after the last separator be read. An empty script runs once on an empty
    // segment and returns an empty list.
    while (start <= script.size()) {
        // With no separator left, npos is clamped to the end, so the last segment runs to the end
        // of the text.
        const std::size_t end = std::min(script.find_first_of(";\n", start), script.size());
        const std::string_view raw = trim(script.substr(start, end - start));
        // end + 1 skips the separator; on the last segment it moves past size() and ends the loop.
        start = end + 1;
        // A '#' comments out only its own segment, since splitting happens first: "# x; press
        // play" still presses play.
        if (raw.empty() || raw.front() == '#') continue;
        const auto w = words(raw);
        ScriptCommand c;
        c.text = std::string(raw);
        // w is never empty, because raw is non-empty and begins with a non-blank character after
        // trim.
        const std::string_view verb = w[0];
        if (verb == "wait-unit" || verb == "run") {
            // Exactly one argument is allowed, so "run" alone or "run 1 2" is an error quoting the
            // command.
            if (w.size() != 2) return std::unexpected(fmt::format("'{}': give one number of seconds", raw));
            auto seconds = parseSeconds(w[1]);
            if (!seconds)
                return std::unexpected(fmt::format("'{}': the seconds must be a number from 0 to {}", raw, kMaxSeconds));
            // wait-unit and run share their parsing; only the kind differs.
            c.kind = verb == "run" ? ScriptCommand::Kind::run : ScriptCommand::Kind::waitUnit;
            c.seconds = *seconds;
        } else if (verb == "press") {
            // Button names must match exactly and case-sensitively.
            if (w.size() != 2 || (w[1] != "unit" && w[1] != "play" && w[1] != "stop" && w[1] != "help" && w[1] != "info"))
                return std::unexpected(fmt::format("'{}': press one of unit, play, stop, help, info", raw));
            c.kind = ScriptCommand::Kind::press;
            // Copied into an owned string, because w holds views into the caller's text.
            c.button = std::string(w[1]);
        } else if (verb == "quit") {
            if (w.size() != 1) return std::unexpected(fmt::format("'{}': quit takes nothing after it", raw));
            c.kind = ScriptCommand::Kind::quit;
        } else {
            // The first error ends the parse; no partial list is returned.
            return std::unexpected(
                fmt::format("'{}': unknown command (use wait-unit, press, run or quit)", raw));
        }
        commands.push_back(std::move(c));
    }
    return commands;
}

std::expected<ProgramOptions, std::string> parseProgramOptions(int argc, const char* const* argv) {
    ProgramOptions options;
    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Advancing i here keeps the consumed value from being read as an option. A trailing
        // "--audio" yields "--audio needs a value".
        auto value = [&](std::string_view name) -> std::expected<std::string_view, std::string> {
            if (i + 1 >= argc) return std::unexpected(fmt::format("{} needs a value", name));
            return std::string_view(argv[++i]);
        };
        // help only sets a flag; parsing goes on, so "--help --bogus" still fails as an unknown
        // option.
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--play") {
            options.play = true;
        } else if (a == "--audio" || a.starts_with("--audio=")) {
            std::string_view v;
            if (a == "--audio") {
                auto next = value("--audio");
                if (!next) return std::unexpected(next.error());
                v = *next;
            } else {
                // 8 is the length of "--audio=", so "--audio=null" gives "null".
                v = a.substr(8);
            }
            if (v == "device") {
                // "device" is stored as "sdl". A wav value keeps its whole text, prefix included,
                // and a bare "wav:" is refused by the size check.
                options.audio = "sdl";
            } else if (v == "null") {
                options.audio = "null";
            } else if (v.starts_with("wav:") && v.size() > 4) {
                options.audio = std::string(v);
            } else {
                return std::unexpected(fmt::format("--audio '{}': use device, null or wav:FILE", v));
            }
        } else if (a == "--script") {
            auto next = value("--script");
            if (!next) return std::unexpected(next.error());
            // A later --script replaces an earlier one, and a script error is reported with the
            // option name in front.
            auto script = parseScript(*next);
            if (!script) return std::unexpected("--script " + script.error());
            options.script = std::move(*script);
        } else if (a == "--dump-frame") {
            auto next = value("--dump-frame");
            if (!next) return std::unexpected(next.error());
            if (next->empty()) return std::unexpected("--dump-frame needs a file name");
            options.frameDumpPath = std::string(*next);
        } else {
            return std::unexpected(fmt::format("unknown option '{}'", a));
        }
    }
    // Checked after the loop, so the two options conflict in either order.
    if (options.play && options.script) return std::unexpected("--play and --script cannot be used together");
    return options;
}

std::string programUsage() {
    return "usage: qov-dudurod [--headless] [--audio device|null|wav:FILE] [--play | --script COMMANDS]\n"
           "                   [--dump-frame FILE.png] [--help]\n"
           "\n"
           "Plays the audio loops of QOV Dudurod through the QOV Dudurod Extension flanger.\n"
           "With a display it opens its window (Unit shows the flanger's panel, Play/Stop start\n"
           "and stop the loop, Help opens the manual); without one, or with --headless, it runs\n"
           "without a window.\n"
           "\n"
           "  --headless            no window, even when a display exists\n"
           "  --audio device        play on the sound device (the default; without one the audio\n"
           "                        is discarded and a note says so)\n"
           "  --audio null          render in real time and discard the audio\n"
           "  --audio wav:FILE      record what plays into FILE (32-bit float WAV); each Play of\n"
           "                        the session adds its take to the end. FILE is a new file or a\n"
           "                        regular one, which is replaced without asking; a final link or\n"
           "                        a file another user owns is refused, and so is a path through\n"
           "                        a link or folder another user owns in or below a shared folder\n"
           "                        (one every user may write, such as /tmp or a network share\n"
           "                        open to all), and a file another program is recording into\n"
           "  --play                load the flanger, show its panel and start the loop at once,\n"
           "                        then keep playing (until the window closes or Ctrl-C)\n"
           "  --script COMMANDS     run commands separated by ';', then quit:\n"
           "                          wait-unit SECONDS   wait until the flanger is loaded\n"
           "                          press unit|play|stop|help|info\n"
           "                          run SECONDS         keep playing for that long\n"
           "                          quit                end the program\n"
           "  --dump-frame FILE     write the window's last picture to FILE (PNG) at the end; FILE\n"
           "                        is taken as for wav:FILE: a final link or a file another user\n"
           "                        owns is refused, and so is a path through a link or folder\n"
           "                        another user owns in or below a shared folder such as /tmp;\n"
           "                        a picture that cannot be written whole leaves FILE as it was\n"
           "  --help                show this text\n"
           "\n"
           "Without a script, a headless run plays as with --play. Without the flanger, the window\n"
           "stays open, its panel area says why, and Play/Stop play the loop dry; a script or a\n"
           "headless run that waits for the flanger ends with status 3. Escape closes the manual,\n"
           "the preset browser or an alert, and quits only from the main screen.\n"
           "\n"
           "Exit status: 0 done, 1 the audio output or the log failed or the --dump-frame picture\n"
           "could not be written or a thread could not start or memory ran out, 2 bad options or\n"
           "script, 3 the flanger plug-in was not found or could not be loaded, or a plug-in\n"
           "ended the program itself or stopped responding. Ctrl-C quits cleanly (a script cut\n"
           "short says so, with its seconds); a second Ctrl-C quits at once. A call into the\n"
           "plug-in that never returns (4 s asleep or busy inside it) is recorded against it and\n"
           "the program ends without it: with status 3, or 130 after Ctrl-C (143 after SIGTERM,\n"
           "129 after SIGHUP).\n";
}
