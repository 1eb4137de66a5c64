// The command lines of the interface tools, as a user meets them: --help writes the usage to
// standard output and ends with status 0; a bad argument gets one line saying what is wrong,
// a pointer to --help, and status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

struct ToolRun {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* outputStart;  // standard output begins with it
    std::string errors;       // standard error, exactly
};

void PrintTo(const ToolRun& run, std::ostream* os) { *os << run.name; }

class ToolCommandLine : public ::testing::TestWithParam<ToolRun> {};

TEST_P(ToolCommandLine, WritesHelpToStandardOutputAndErrorsInOneLine) {
    TempFolder temp;
    ProgramRun run(GetParam().program, GetParam().args, {}, temp / "run");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(60), GetParam().status) << run.errors();
    EXPECT_TRUE(run.output().starts_with(GetParam().outputStart)) << run.output();
    EXPECT_EQ(run.errors(), GetParam().errors);
}

const std::string kWindowPointer = "Try 'qov-plugin-window --help' for more information.\n";
const std::string kPanelPointer = "Try 'qov-render-panel --help' for more information.\n";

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
                ("qov-render-panel: bad size '0x5' (WxH, 1 to 8192 points each)\n" + kPanelPointer)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
