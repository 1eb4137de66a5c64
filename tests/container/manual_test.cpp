// The user manual as it ships (help.html, set from the same source as manual.pdf) and the
// README against the program itself: every option and exit status the program's --help lists
// is described, and what the manual says about switches, presets and logs holds.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

std::string programHelp() {
    TempFolder temp;
    ProgramRun run(QOV_PROGRAM, {"--help"}, {}, temp / "help");
    EXPECT_EQ(run.wait(), 0);
    return run.output();
}

// The options of the --help text ("--audio", "--play", ...).
std::set<std::string> optionsOf(const std::string& help) {
    std::set<std::string> options;
    static const std::regex option("(^|\\n) +(--[a-z-]+)");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) options.insert((*it)[2].str());
    return options;
}

TEST(Manual, DescribesEveryOptionAndExitStatusOfTheProgram) {
    const std::string help = programHelp();
    const auto options = optionsOf(help);
    ASSERT_GE(options.size(), 6u) << help;
    const std::string manual = TempFolder::readFile(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources/help.html");
    ASSERT_FALSE(manual.empty());
    const std::string readme = TempFolder::readFile(std::string(std::getenv("QOV_RESOURCES")) + "/../README.md");
    ASSERT_FALSE(readme.empty());
    for (const auto& option : options) {
        EXPECT_NE(manual.find("<dt>" + option), std::string::npos) << "the manual does not describe " << option;
        EXPECT_NE(readme.find(option), std::string::npos) << "the README does not list " << option;
    }
    // The statuses the program's help names, each with its own entry in the manual.
    std::smatch statuses;
    ASSERT_TRUE(std::regex_search(help, statuses, std::regex("Exit status: 0 [^,]+, 1 [^,]+, 2 [^,]+, 3 ")));
    for (const char* status : {"0", "1", "2", "3"})
        EXPECT_NE(manual.find(std::string("<dt>") + status + "</dt>"), std::string::npos) << "exit status " << status;
}

TEST(Manual, SaysWhatThePanelAndTheProgramDo) {
    const std::string manual = TempFolder::readFile(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources/help.html");
    const std::string readme = TempFolder::readFile(std::string(std::getenv("QOV_RESOURCES")) + "/../README.md");
    struct Claim {
        const char* what;
        const std::string& text;
        const char* phrase;
        bool present;
    };
    const Claim claims[] = {
        // A tap leaves a switch as it is; a drag right or up turns it on.
        {"switches", manual, "Tap a switch", false},
        {"switches", manual, "a short drag right or up turns it on", true},
        // Presets saved from the panel, in a host or in the program, go to the plug-in's folder.
        {"presets", manual, "QOV Dudurod Extension/Documents/Presets/User", true},
        {"presets", readme, "QOV Dudurod Extension/Documents`", true},
        {"presets", readme, "where presets saved from the flanger's panel are kept", false},
        // Logs go to standard output; no folder keeps them.
        {"logs", manual, "the program's logs stay", false},
        {"logs", manual, "log to the standard output", true},
        // Without the plug-in the window stays open and plays the loop dry.
        {"no plug-in", manual, "Play and Stop play the loop without the effect", true},
    };
    for (const auto& c : claims) {
        EXPECT_EQ(c.text.find(c.phrase) != std::string::npos, c.present)
            << c.what << ": \"" << c.phrase << "\" " << (c.present ? "is missing" : "is still there");
    }
}

}  // namespace
