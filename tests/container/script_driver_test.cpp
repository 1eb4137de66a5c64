// What the program's window says in the panel area when the flanger is missing: the terminal's
// message, laid out for the window.
#include <gtest/gtest.h>

#include <string>

#include "container/ScriptDriver.h"

namespace {

// The window shows no terminal lines, so its words never send the user "above" to lines it
// does not show: they name the terminal, where those lines are. The rest reads as on the
// terminal, without the terminal's indentation.
TEST(ScriptDriverWindowText, PointsToTheTerminalForWhatOnlyTheTerminalShows) {
    // Each case pairs a message as the terminal prints it with the exact text windowText must
    // return for the window; `what` only labels the case in failure output.
    struct Case {
        const char* what;
        std::string terminal;
        std::string window;
    };
    // The expected changes fall into two kinds: indentation at the start of a continued line is
    // dropped ("    '/home/..." becomes "'/home/...", "  Build" becomes "Build") while the
    // newlines stay, and each pointer to earlier terminal lines is reworded ("named above" becomes
    // "named on the terminal", "(see above)" becomes "(the terminal says why)", "the line above"
    // becomes "the line on the terminal").
    const Case cases[] = {
        {"not found",
         "The flanger plug-in \"QOV Dudurod Extension\" was not found. The program looks for it in these folders:\n"
         "    '/home/me/QOV Dudurod/PlugIns'\n  Build the project again (scripts/run) to put it back.",
         "The flanger plug-in \"QOV Dudurod Extension\" was not found. The program looks for it in these folders:\n"
         "'/home/me/QOV Dudurod/PlugIns'\nBuild the project again (scripts/run) to put it back."},
        {"a damaged module",
         "The flanger plug-in \"QOV Dudurod Extension\" was found but could not be loaded; its module file may be "
         "damaged (the reason is above). Put a new copy in its place: delete its module file (named above) and build "
         "the project again (scripts/run).",
         "The flanger plug-in \"QOV Dudurod Extension\" was found but could not be loaded; its module file may be "
         "damaged (the terminal gives the reason). Put a new copy in its place: delete its module file (named on the "
         "terminal) and build the project again (scripts/run)."},
        {"a crash record",
         "it crashed the program at an earlier start. Remove its crash record (named above) to have it tried again.",
         "it crashed the program at an earlier start. Remove its crash record (named on the terminal) to have it "
         "tried again."},
        {"no trial program",
         "the program that tries plug-ins before they are loaded is missing or cannot run (see above). Build the "
         "project again (scripts/run) to put it back.",
         "the program that tries plug-ins before they are loaded is missing or cannot run (the terminal says why). "
         "Build the project again (scripts/run) to put it back."},
        {"stopped responding",
         "it stopped responding at an earlier start (a call into it never returned; the line above names it). Remove "
         "its record (named above) to have it tried again.",
         "it stopped responding at an earlier start (a call into it never returned; the line on the terminal names "
         "it). Remove its record (named on the terminal) to have it tried again."},
        {"stopped responding in this run",
         "stopped responding while it made its unit (the line above names it and its record): it is not loaded in "
         "this run.",
         "stopped responding while it made its unit (the line on the terminal names it and its record): it is not "
         "loaded in this run."},
        {"not tried",
         "was not loaded in this run: the reason above is a limit of this machine (files open, processes, memory).",
         "was not loaded in this run: the reason on the terminal is a limit of this machine (files open, processes, "
         "memory)."},
    };
    // EXPECT_EQ does not stop the test, so one wrong case still lets every later case be checked.
    for (const auto& c : cases) {
        // The case label is attached to any failure inside this iteration, so a wrong result names
        // the case it came from.
        SCOPED_TRACE(c.what);
        // The whole string is compared, so any changed space, newline or quote fails the case.
        EXPECT_EQ(ScriptDriver::windowText(c.terminal), c.window);
    }
}

}  // namespace
