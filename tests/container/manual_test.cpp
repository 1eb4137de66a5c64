// The user manual as it ships (help.html, set from the same source as manual.pdf) and the
// README against the program itself: every option and exit status the program's --help lists
// is described, and what the manual says about switches, presets and logs holds.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "interface/PanelPreview.h"
#include "platform/audiotoolbox/AUParameters.h"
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
    const std::string help = programHelp();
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
        // The panel's buttons, Presets among them, come with a long press.
        {"long press", manual, "shows or hides two small buttons", false},
        {"long press", manual, "like Contrast and Freeze, it appears after a long press on the panel", true},
        // The program's panel area stays empty until Unit is pressed (unless --play).
        {"unit", manual, "looks for the effect among your installed audio units and shows its panel", false},
        {"unit", manual, "the panel area stays empty until you press Unit", true},
        // A recording replaces an existing file; a final link or another user's file is refused.
        {"wav", manual, "which is replaced without asking; a final link or a file another user owns is refused", true},
        {"wav", readme, "which is replaced without asking; a final link\n                            or a file another user owns is refused", true},
        // ... and so is a path through a link or folder another user owns in or below a shared
        // folder (one every user may write), for the recording and for the window's picture alike.
        {"wav", manual,
         "a final link or a file another user owns is refused, and so is a path through a link or folder another "
         "user owns in or below a shared folder (one every user may write, such as /tmp or a network share open to "
         "all)",
         true},
        {"wav", readme,
         "or a file another user owns is refused, and so is a path\n                            through a link or "
         "folder another user owns in or below a\n                            shared folder such as /tmp or a "
         "network share open to all,",
         true},
        {"wav", help,
         "a file another user owns is refused, and so is a path through\n                        a link or folder "
         "another user owns in or below a shared folder\n                        (one every user may write, such as "
         "/tmp or a network share\n                        open to all)",
         true},
        // A network share that shows every item as one user's: only its links are refused, and
        // the manual and the README say why and what to do.
        {"share", manual, "only a link on the share is refused, since anyone may have put it there", true},
        {"share", manual, "you give the path the link leads to instead", true},
        {"share", readme, "refuses only a link on it (anyone may have put it there)", true},
        // A file another program is recording into is refused.
        {"wav", manual, "another program that is to record into the same file at the same time is refused at Play",
         true},
        {"wav", help, "and a file another program is recording into", true},
        // A recording killed or crashed keeps all but its last moments; a picture is replaced
        // whole or not at all.
        {"wav", manual, "leaves a file that plays all but its last moments", true},
        {"wav", readme, "twice a second", false},
        {"dump-frame", manual, "on a full disk or at a file-size limit the earlier picture stays as it was", true},
        {"dump-frame", help, "a picture that cannot be written whole leaves FILE as it was", true},
        {"dump-frame", manual,
         "The file is taken as for a WAV file: a final link or a file another user owns is refused, and so is a path "
         "through a link or folder another user owns in or below a shared folder such as /tmp",
         true},
        {"dump-frame", readme,
         "FILE is\n                            taken as for wav:FILE: a final link or a file another user\n            "
         "                owns is refused, and so is a path through a link or folder\n                            "
         "another user owns in or below a shared folder such as /tmp",
         true},
        {"dump-frame", help,
         "FILE\n                        is taken as for wav:FILE: a final link or a file another user\n              "
         "          owns is refused, and so is a path through a link or folder\n                        another "
         "user owns in or below a shared folder such as /tmp",
         true},
        // The narrower rule of before (only a link directly in the shared folder) is said nowhere.
        {"narrower rule", manual, "another user's link in a shared folder such as /tmp", false},
        {"narrower rule", help, "another user's link in a shared folder such as /tmp", false},
        {"narrower rule", help, "another user's link\n                        in a shared folder", false},
        // Neither deliverable keeps a settings file (the program's session leaves the
        // configuration folder alone: see Program.ScriptedHeadlessSession...).
        {"settings", manual, "qov-defaults", false},
        {"settings", manual, "Neither the effect nor the program keeps a settings file", true},
        // Deleting a preset is a swipe left, and the browser names the item before it deletes.
        {"delete", manual, "swipe left across its row in the browser", true},
        {"delete", manual, "The browser names the item and asks before it deletes it", true},
        // An assignment is removed one step past 127, where the field reads "no CC".
        {"midi", manual, "One step past 127 the field reads &quot;no CC&quot;", true},
        {"midi", manual, "drag the field up past 127 until it reads &quot;no CC&quot;", true},
        // The manual's pages turn with the arrows beside the page number or a tap at the sides.
        {"pages", manual, "Turn the manual's pages with the \xE2\x80\xB9 and \xE2\x80\xBA beside the page number", true},
        // Escape closes screens and alerts; it quits only from the main screen.
        {"escape", manual, "only on the main screen does it quit the program", true},
        {"escape", readme, "Close the window or press Escape (with no alert open) to quit", false},
        {"escape", help, "quits only from the main screen", true},
        // Status 1 covers memory that ran out, everywhere it is listed.
        {"status 1", manual, "or memory ran out (the system's memory limit was reached)", true},
        {"status 1", readme, "or memory ran out", true},
        {"status 1", help, "memory ran out", true},
        // Without the flanger the panel area says why.
        {"no plug-in", manual, "the panel area shows why", true},
        {"no plug-in", help, "its panel area says why", true},
        // Import keeps only what loads; export says where the copy went.
        {"import", manual, "is refused and not added", true},
        {"export", manual, "the copy takes the next free name", true},
    };
    for (const auto& c : claims) {
        EXPECT_EQ(c.text.find(c.phrase) != std::string::npos, c.present)
            << c.what << ": \"" << c.phrase << "\" " << (c.present ? "is missing" : "is still there");
    }
}

// The manual's account of the panel's rows matches the panel: a row has a MIDI field when the
// unit's tree holds a controller assignment for its parameter (address plus 10000). The panel
// section never says that every row has one, and its sentence about the rows that have none
// names exactly those rows.
TEST(Manual, NamesThePanelRowsThatHaveNoMidiField) {
    const std::string manual = TempFolder::readFile(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources/help.html");
    const auto start = manual.find("<h2>The panel</h2>");
    ASSERT_NE(start, std::string::npos);
    const std::string panel = manual.substr(start, manual.find("<h2>", start + 4) - start);

    auto preview = PanelPreview::withUnitParameters();
    std::vector<std::string> with, without;
    for (const auto& p : preview->tree()->allParameters()) {
        if (p->address() >= 10000) continue;
        (preview->tree()->parameterWithAddress(p->address() + 10000) ? with : without).push_back(p->displayName());
    }
    ASSERT_FALSE(without.empty());
    ASSERT_FALSE(with.empty());

    EXPECT_FALSE(std::regex_search(panel, std::regex("(Each|Every) row shows[^.]*MIDI field"))) << panel;
    std::smatch none;
    ASSERT_TRUE(std::regex_search(panel, none, std::regex("[^.>]*, have none[^.]*\\."))) << panel;
    for (const auto& name : without) EXPECT_NE(none.str().find(name), std::string::npos) << name << ": " << none.str();
    for (const auto& name : with) EXPECT_EQ(none.str().find(name), std::string::npos) << name << ": " << none.str();
}

// Lines per page of the PDF that qov-manualgen sets from `source` (its page report); a page
// that ends with a heading or a definition's term, its text on the next page, counts as 0.
std::vector<int> pageLines(const std::string& source, const TempFolder& temp) {
    ProgramRun run(QOV_MANUALGEN, {source, temp / "m.pdf", temp / "m.html", temp / "pages.txt"}, {}, temp / "gen");
    EXPECT_EQ(run.wait(), 0) << run.errors();
    std::vector<int> lines;
    const std::string report = TempFolder::readFile(temp / "pages.txt");
    static const std::regex page("page \\d+: (\\d+) lines(, a heading alone at the foot)?\n");
    for (std::sregex_iterator it(report.begin(), report.end(), page), end; it != end; ++it)
        lines.push_back((*it)[2].matched ? 0 : std::stoi((*it)[1].str()));
    EXPECT_FALSE(lines.empty()) << report;
    return lines;
}

// No page of the manual's PDF holds a lone line: a paragraph whose last line would stand alone
// on the next page takes another with it, and one whose first line would stand alone at the
// foot of a page moves over whole. Tried on the shipped manual and on sources that put a
// paragraph's page break at every line of it in turn.
TEST(Manual, NoPageOfThePdfHoldsALoneLine) {
    TempFolder temp;
    const auto shipped = pageLines(std::string(std::getenv("QOV_RESOURCES")) + "/manual/manual.txt", temp);
    for (std::size_t p = 0; p < shipped.size(); ++p) EXPECT_GE(shipped[p], 2) << "page " << p + 1;

    const std::string sentence = "The flanger sweeps a short delay up and down and mixes it with the dry signal. ";
    std::string paragraph;
    for (int i = 0; i < 8; ++i) paragraph += sentence;  // about eight lines
    for (int filler = 30; filler < 48; ++filler) {
        SCOPED_TRACE(filler);
        std::string source = "# Test\n\n";
        for (int i = 0; i < filler; ++i) source += "One line.\n\n";
        source += paragraph + "\n\n" + paragraph + "\n";
        temp.write("source.txt", source);
        const auto lines = pageLines(temp / "source.txt", temp);
        for (std::size_t p = 0; p < lines.size(); ++p) EXPECT_GE(lines[p], 2) << "page " << p + 1;
    }
}

// A definition's term is never left at the foot of a page with its text on the next: tried
// with texts of one, three and five lines, the page break put before and in every line of them.
TEST(Manual, NoPageEndsWithADefinitionsTermAlone) {
    TempFolder temp;
    const std::string sentence = "Runs a list of steps and quits, one after another, as they are written. ";
    for (int length : {1, 3, 5}) {
        std::string text;
        for (int i = 0; i < length; ++i) text += sentence;
        for (int filler = 16; filler < 30; ++filler) {
            SCOPED_TRACE(::testing::Message() << length << " sentences after " << filler << " lines");
            std::string source = "# Test\n\n";
            for (int i = 0; i < filler; ++i) source += "One line.\n\n";
            source += "--script \"...\" :: " + text + "\n\n--help :: " + text + "\n";
            temp.write("source.txt", source);
            const auto lines = pageLines(temp / "source.txt", temp);
            for (std::size_t p = 0; p < lines.size(); ++p) EXPECT_GE(lines[p], 2) << "page " << p + 1;
        }
    }
}

}  // namespace
