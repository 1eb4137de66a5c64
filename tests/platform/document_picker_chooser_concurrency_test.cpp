// The document picker's interactive chooser: a helper program started with an argument list
// (never through a shell) on a thread of its own, whose answer comes back through the main
// queue and is checked like any other choice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertController.h"
#include "support/DocumentPickerHost.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A stand-in for the chooser program: writes its arguments to a file and answers as told.
struct InteractiveChooser : DocumentPicker {
    void SetUp() override {
        DocumentPicker::SetUp();
        tools.write("zenity",
                    "#!/bin/sh\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$ZENITY_ARGS\"; done\n"
                    "printf '%s' \"$ZENITY_ANSWER\"\n"
                    "exit \"$ZENITY_STATUS\"\n");
        ::chmod((tools / "zenity").c_str(), 0755);
        UIDocumentPickerViewController::setInteractiveChooserEnabled(true);
    }
    void TearDown() override {
        UIDocumentPickerViewController::setInteractiveChooserEnabled(false);
        DocumentPicker::TearDown();
    }
    bool waitForDelegate() {
        return RunLoop::main().runUntil([&] { return !delegate->events.empty(); }, 20.0);
    }
    TempFolder tools;
    ScopedEnv path{"PATH", tools.path() + ":/usr/bin:/bin"};
    ScopedEnv display{"DISPLAY", ":99"};
    ScopedEnv argsFile{"ZENITY_ARGS", tools / "args"};
};

TEST_F(InteractiveChooser, AnswersAreCheckedLikeAnyChoice) {
    user.write("My Sound.aupreset", "s");
    struct Case {
        std::string answer;
        int status;
        const char* expected;
        const char* alert;  // the alert that says why, when the choice could not be taken
    };
    const std::vector<Case> cases = {
        {user / "My Sound.aupreset" + "\n", 0, "picked 1", nullptr},
        {"", 1, "cancelled", nullptr},                                    // the user closed the chooser
        {"My Sound.aupreset\n", 0, "cancelled", nullptr},                 // not an absolute path
        {user / "missing.aupreset\n", 0, "cancelled", "The file was not imported"},
        {user / "My Sound.aupreset\n/etc/passwd\n", 0, "cancelled", nullptr},  // more than one line
    };
    for (const auto& c : cases) {
        ScopedEnv answer{"ZENITY_ANSWER", c.answer};
        ScopedEnv status{"ZENITY_STATUS", std::to_string(c.status)};
        delegate->events.clear();
        openPicker();
        ASSERT_TRUE(waitForDelegate()) << c.answer;
        EXPECT_EQ(delegate->events, (std::vector<std::string>{c.expected})) << c.answer;
        RunLoop::main().runUntilIdle();
        auto alert = UIAlertController::visibleAlert();
        EXPECT_EQ(alert ? alert->title : std::nullopt, c.alert ? std::optional<std::string>(c.alert) : std::nullopt)
            << c.answer;
        if (alert) alert->chooseAction(alert->actions().front());
    }
    EXPECT_EQ(user.read("My Sound.aupreset"), "s");
}

TEST_F(InteractiveChooser, IsStartedWithAnArgumentListAndChoosesAFolderForExport) {
    user.makeFolder("a folder; rm -rf ~");
    user.write("src/$(x).aupreset", "p");
    ScopedEnv answer{"ZENITY_ANSWER", user / "a folder; rm -rf ~\n"};
    ScopedEnv status{"ZENITY_STATUS", "0"};
    exportPicker({URL::fileURL(user / "src/$(x).aupreset")});
    ASSERT_TRUE(waitForDelegate());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"picked 1"}));
    EXPECT_EQ(user.read("a folder; rm -rf ~/$(x).aupreset"), "p");
    EXPECT_EQ(tools.read("args"), "--file-selection\n--directory\n--title=Export to\n");
}

// A folder chosen for an export that cannot take the file: the window says so, as for an import.
TEST_F(InteractiveChooser, AnExportThatCannotBeTakenIsToldInAnAlert) {
    user.write("src/Pad.aupreset", "p");
    ScopedEnv answer{"ZENITY_ANSWER", user / "gone folder\n"};
    ScopedEnv status{"ZENITY_STATUS", "0"};
    exportPicker({URL::fileURL(user / "src/Pad.aupreset")});
    ASSERT_TRUE(waitForDelegate());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"cancelled"}));
    RunLoop::main().runUntilIdle();
    auto alert = UIAlertController::visibleAlert();
    ASSERT_TRUE(alert) << "the window says why nothing was exported";
    EXPECT_EQ(alert->title, std::optional<std::string>("The file was not exported"));
    ASSERT_TRUE(alert->message);
    EXPECT_FALSE(alert->message->empty());
    alert->chooseAction(alert->actions().front());
    EXPECT_FALSE(fs::exists(user / "gone folder"));
}

TEST_F(InteractiveChooser, WithoutADisplayNothingIsStarted) {
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    ScopedEnv noWayland{"WAYLAND_DISPLAY", nullptr};
    openPicker();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(fs::exists(tools / "args"));
    EXPECT_NE(presentedPicker(), nullptr) << "the picker waits for a driver";
}

}  // namespace

// The program ignores SIGPIPE and SIGXFSZ for itself; the chooser it starts does not inherit that.
TEST_F(InteractiveChooser, StartsWithTheDefaultActionsOfSignalsTheProgramIgnores) {
    tools.write("zenity", "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"$ZENITY_ARGS\"\nexit 1\n");
    ::chmod((tools / "zenity").c_str(), 0755);
    ScopedEnv status{"ZENITY_STATUS", "1"};
    auto* pipe = std::signal(SIGPIPE, SIG_IGN);
    auto* size = std::signal(SIGXFSZ, SIG_IGN);
    openPicker();
    const bool answered = waitForDelegate();
    std::signal(SIGPIPE, pipe);
    std::signal(SIGXFSZ, size);
    ASSERT_TRUE(answered);
    const std::string line = tools.read("args");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}
