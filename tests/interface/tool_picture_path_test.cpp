// The pictures the tools write (qov-render-panel --out, qov-plugin-window --out; --dump and the
// program's --dump-frame write through the same call) go only along a path no other user
// controls: through another user's link or folder below a
// shared folder, at any depth, the picture is refused, the tool says why and ends with status
// 1, and the file the other user points at keeps its bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/SharedFolderLayout.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;

struct PictureTool {
    const char* name;
    const char* program;
    std::vector<std::string> argsBefore;  // the picture's path follows
};

TEST(ToolPicturePath, APictureBehindAnotherUsersLinkOrFolderBelowASharedFolderIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's links and folders need the superuser to lay out";
    const std::vector<PictureTool> tools = {
        {"qov-render-panel --out", QOV_RENDER_PANEL, {"--out"}},
        {"qov-plugin-window --out", QOV_PLUGIN_WINDOW, {"--headless", "--out"}},
    };
    for (const auto& tool : tools) {
        for (const auto& way : testing_support::sharedFolderWays()) {
            SCOPED_TRACE(std::string(tool.name) + ", " + way.name);
            testing_support::SharedFolderLayout layout;
            if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
            testing_support::TempFolder temp;
            temp.makeFolder("home");
            auto args = tool.argsBefore;
            args.push_back(layout / way.relative);
            ProgramRun run(tool.program, args,
                           {{"HOME", temp / "home"}, {"XDG_DATA_HOME", temp / "home/data"},
                            {"XDG_CONFIG_HOME", temp / "home/config"}, {"DISPLAY", ""}},
                           temp / "run");
            const int status = run.wait(60.0);
            if (way.refused) {
                EXPECT_EQ(status, 1) << run.errors();
                EXPECT_NE(run.errors().find("which belongs to another user (uid 65534)"), std::string::npos)
                    << run.errors();
                EXPECT_EQ(layout.privateFile(), "my own file");
                EXPECT_EQ(layout.theirFile(), "their file");
            } else {
                EXPECT_EQ(status, 0) << run.errors();
                EXPECT_EQ(layout.privateFile().substr(1, 3), "PNG");
            }
        }
    }
}

}  // namespace
