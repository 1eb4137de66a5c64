// The command lines of the project's tools, as a user meets them: --help writes the usage to
// standard output and ends with status 0; a bad argument gets one line saying what is wrong,
// a pointer to --help, and status 2, and leaves no file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

// One row of the parameterised table. The test name comes from name, which the generator at the
// end of the list returns unchanged, so each name must be unique and may use only letters, digits
// and underscores. The status is 0 for help, 2 for a refused command line, and 1 for
// qov-manualgen's unreadable source.
struct ToolRun {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    // The error rows pass an empty string here. Every output starts with the empty string, so
    // their standard output goes unchecked.
    const char* outputStart;  // standard output begins with it
    std::string errors;       // standard error, exactly
};

// Google Test prints a failing parameter with this function. Without it the struct would be dumped
// as raw bytes; with it only the row's name is printed.
void PrintTo(const ToolRun& run, std::ostream* os) { *os << run.name; }

// The fixture holds no state. Each run builds its own TempFolder inside the test body, so the rows
// share no files.
class ToolCommandLine : public ::testing::TestWithParam<ToolRun> {};

TEST_P(ToolCommandLine, WritesHelpToStandardOutputAndErrorsInOneLine) {
    TempFolder temp;
    // The work folder starts empty, so the emptiness check at the end catches any file a refused
    // run leaves there.
    temp.makeFolder("work");
    // The empty braces add no environment entries. The last argument is the folder that the check
    // at the end expects to stay empty.
    ProgramRun run(GetParam().program, GetParam().args, {}, temp / "run", temp / "work");
    // A program that never started is not waited on or checked further.
    ASSERT_TRUE(run.started());
    // Streaming the errors into the failure message shows why a status differed.
    EXPECT_EQ(run.wait(60), GetParam().status) << run.errors();
    // Only a prefix of the usage text is pinned, so the help can grow without breaking the test.
    EXPECT_TRUE(run.output().starts_with(GetParam().outputStart)) << run.output();
    // The match is exact, so a help row (which expects "") fails on any stray line written to
    // standard error.
    EXPECT_EQ(run.errors(), GetParam().errors);
    // Every status other than 0 is checked here, including qov-manualgen's status 1 rows.
    if (GetParam().status != 0)
        EXPECT_TRUE(std::filesystem::is_empty(temp / "work")) << "a refused command line writes nothing";
}

// This line follows each usage error. The qov-manualgen rows with status 1 expect no pointer line
// after their error.
const std::string kWindowPointer = "Try 'qov-plugin-window --help' for more information.\n";
const std::string kPanelPointer = "Try 'qov-render-panel --help' for more information.\n";
const std::string kLoopPointer = "Try 'qov-loopgen --help' for more information.\n";
const std::string kManualPointer = "Try 'qov-manualgen --help' for more information.\n";
const std::string kProbePointer = "Try 'qov-plugin-probe --help' for more information.\n";

// The rows become Tools/ToolCommandLine.<name>, for example Tools/ToolCommandLine.WindowHelp.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolCommandLine,
    ::testing::Values(
        ToolRun{"WindowHelp", QOV_PLUGIN_WINDOW, {"--help"}, 0, "usage: qov-plugin-window [--size WxH]", ""},
        ToolRun{"WindowUnknownOption", QOV_PLUGIN_WINDOW, {"--loud"}, 2, "",
                ("qov-plugin-window: unknown option '--loud'\n" + kWindowPointer)},
        ToolRun{"WindowBadScale", QOV_PLUGIN_WINDOW, {"--scale", "9"}, 2, "",
                ("qov-plugin-window: bad scale '9' (0.25 to 8)\n" + kWindowPointer)},
        ToolRun{"PanelHelp", QOV_RENDER_PANEL, {"--help"}, 0, "usage: qov-render-panel --out FILE.png", ""},
        ToolRun{"PanelWithoutOut", QOV_RENDER_PANEL, {"--rows", "3"}, 2, "",
                ("qov-render-panel: --out FILE.png is needed\n" + kPanelPointer)},
        ToolRun{"PanelBadSize", QOV_RENDER_PANEL, {"--size", "0x5", "--out", "x.png"}, 2, "",
                ("qov-render-panel: bad size '0x5' (WxH, 1 to 8192 points each)\n" + kPanelPointer)},
        // A value, or a touch, for something the panel does not have would draw a picture that
        // does not show it.
        ToolRun{"PanelValueOfNoParameter", QOV_RENDER_PANEL, {"--value", "999=0.5", "--out", "x.png"}, 2, "",
                ("qov-render-panel: no parameter has the address 999 (this panel's addresses: 0 to 13, 10003 to "
                 "10013)\n" + kPanelPointer)},
        ToolRun{"PanelValueOfNoMadeUpParameter", QOV_RENDER_PANEL,
                {"--rows", "3", "--value", "1=0.5", "--value", "3=1", "--out", "x.png"}, 2, "",
                ("qov-render-panel: no parameter has the address 3 (this panel's addresses: 0 to 2, 10000 to "
                 "10002)\n" + kPanelPointer)},
        ToolRun{"PanelTouchOfNoRow", QOV_RENDER_PANEL, {"--touched", "14", "--out", "x.png"}, 2, "",
                ("qov-render-panel: the panel has no row 14 (rows: 0 to 13)\n" + kPanelPointer)},
        ToolRun{"PanelTouchOfNoMidiField", QOV_RENDER_PANEL, {"--touched-midi", "1", "--out", "x.png"}, 2, "",
                ("qov-render-panel: row 1 has no MIDI field (rows with a MIDI field: 3 to 13)\n" + kPanelPointer)},
        ToolRun{"LoopsHelp", QOV_LOOPGEN, {"--help"}, 0, "usage: qov-loopgen OUTDIR FIRST LAST", ""},
        ToolRun{"LoopsUnknownOption", QOV_LOOPGEN, {"out", "1", "2", "--loud", "1"}, 2, "",
                ("qov-loopgen: unknown option '--loud'\n" + kLoopPointer)},
        ToolRun{"ManualHelp", QOV_MANUALGEN, {"--help"}, 0, "usage: qov-manualgen SOURCE PDF HTML", ""},
        ToolRun{"ManualTooFewFiles", QOV_MANUALGEN, {"manual.txt"}, 2, "",
                ("qov-manualgen: a source file and the PDF and HTML files to write are needed\n" + kManualPointer)},
        // A script or a manual source is read only from a regular file: a device that never
        // ends or a folder is refused before anything is read (or made).
        ToolRun{"WindowScriptFromADevice", QOV_PLUGIN_WINDOW, {"--headless", "--script", "/dev/zero"}, 2, "",
                ("qov-plugin-window: cannot read the script: The file “zero” couldn’t be opened because it is a "
                 "device, not a regular file.\n" + kWindowPointer)},
        ToolRun{"WindowScriptFromAFolder", QOV_PLUGIN_WINDOW, {"--headless", "--script", "."}, 2, "",
                ("qov-plugin-window: cannot read the script: The file “.” couldn’t be opened because it is a "
                 "folder.\n" + kWindowPointer)},
        ToolRun{"ManualFromADevice", QOV_MANUALGEN, {"/dev/zero", "m.pdf", "m.html"}, 1, "",
                "qov-manualgen: cannot read the source: The file “zero” couldn’t be opened because it is a device, not "
                "a regular file.\n"},
        ToolRun{"ProbeHelp", QOV_PLUGIN_TRIAL_PROGRAM, {"--help"}, 0, "usage: qov-plugin-probe MODULE", ""},
        ToolRun{"ProbeWithoutModule", QOV_PLUGIN_TRIAL_PROGRAM, {}, 2, "", "qov-plugin-probe: no module given\n" + kProbePointer},
        ToolRun{"ProbeTwoModules", QOV_PLUGIN_TRIAL_PROGRAM, {"a.so", "b.so"}, 2, "",
                "qov-plugin-probe: give one module only\n" + kProbePointer},
        ToolRun{"ProbeUnknownOption", QOV_PLUGIN_TRIAL_PROGRAM, {"--loud"}, 2, "",
                "qov-plugin-probe: unknown option '--loud'\n" + kProbePointer},
        ToolRun{"ProbeMissingModule", QOV_PLUGIN_TRIAL_PROGRAM, {"nothing.so"}, 2, "",
                "qov-plugin-probe: 'nothing.so' cannot be found (No such file or directory)\n" + kProbePointer}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe as the script or the source is refused at once, never waited on for a writer.
TEST(ToolCommandLine, ANamedPipeIsRefusedAtOnce) {
    TempFolder temp;
    temp.makeFolder("work");
    // The named pipe is made at run time with owner read and write only. If it could not be made,
    // the tools would see a missing file, not a pipe, so the test stops.
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    // The pipe's path is known only at run time, so these rows cannot join the static table above.
    struct Tool {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string errors;
    };
    const Tool tools[] = {
        {QOV_PLUGIN_WINDOW, {"--headless", "--script", temp / "pipe"}, 2,
         "qov-plugin-window: cannot read the script: The file “pipe” couldn’t be opened because it is a named pipe, "
         "not a regular file.\n" + kWindowPointer},
        {QOV_MANUALGEN, {temp / "pipe", "m.pdf", "m.html"}, 1,
         "qov-manualgen: cannot read the source: The file “pipe” couldn’t be opened because it is a named pipe, not a "
         "regular file.\n"},
    };
    // Both runs share one work folder, so the emptiness check after the second run covers both.
    for (const Tool& tool : tools) {
        // Failures name the program that produced them.
        SCOPED_TRACE(tool.program);
        ProgramRun run(tool.program, tool.args, {}, temp / "run", temp / "work");
        ASSERT_TRUE(run.started());
        // Opening a named pipe for reading blocks until a writer appears, and none ever does. A
        // tool that opened the pipe would run into this 20 bound instead of answering at once.
        EXPECT_EQ(run.wait(20), tool.status) << run.errors();
        EXPECT_EQ(run.errors(), tool.errors);
        EXPECT_TRUE(std::filesystem::is_empty(temp / "work"));
    }
}

}  // namespace
