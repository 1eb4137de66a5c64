// Opening web addresses: only https addresses with a host are handed on, as one argument of
// the opener (never through a shell); without a screen the address is only written out; a
// failing opener is reported to the completion handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/ViewRenderer.h"
#include "platform/uikit/WKWebView.h"
#include "support/TempFolder.h"

namespace {

using testing_support::CapturedOutput;
using testing_support::TempFolder;

// The running program's file name: the opener's messages begin with it, as the program's own do.
std::string programName() {
    const std::string path = ProcessInfo::processInfo().executablePath();
    return path.substr(path.rfind('/') + 1);
}

// Opens `address` and returns what the completion handler heard (none: not called).
std::optional<bool> openAndWait(const std::string& address) {
    const auto url = URL::parse(address);
    EXPECT_TRUE(url) << address;
    if (!url) return std::nullopt;
    std::optional<bool> result;
    UIApplication::shared().open(*url, {}, [&result](bool success) { result = success; });
    EXPECT_TRUE(DispatchQueue::global().waitUntilIdle(10.0));
    testing_support::drainMainQueue();
    return result;
}

class ApplicationOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in opener writes each argument on a line of its own, then exits with the
        // status in its folder's "status" file.
        folder.write("opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (folder / "args") +
                                   "\"\nexit $(cat \"" + (folder / "status") + "\")\n");
        ::chmod((folder / "opener").c_str(), 0755);
        folder.write("status", "0");
    }
    void TearDown() override { testing_support::useURLOpener(""); }

    std::vector<std::string> receivedArguments() const {
        std::ifstream in(folder / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempFolder folder;
    CapturedOutput output;
};

TEST_F(ApplicationOpenTest, OnlySecureWebAddressesAreHandedOn) {
    testing_support::useURLOpener(folder / "opener");
    const std::vector<std::string> refused{
        "http://example.com/",  "file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)",
        "https:relative/path",  "mailto:someone@example.com",
    };
    for (const auto& address : refused) {
        SCOPED_TRACE(address);
        output.clear();
        EXPECT_EQ(openAndWait(address), false);
        EXPECT_TRUE(receivedArguments().empty());
        const auto errors = output.errorLines();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("only secure web addresses (https)"), std::string::npos);
    }
}

TEST_F(ApplicationOpenTest, TheAddressIsOneArgumentAndNeverACommand) {
    testing_support::useURLOpener(folder / "opener");
    const std::vector<std::string> addresses{
        "https://www.qov-audio.example/dudurod/",
        "https://example.com/a;touch%20" + folder.path() + "/owned",
        "https://example.com/$(touch%20owned)?q='x'&r=`id`#--help",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(openAndWait(address), true);
        EXPECT_EQ(receivedArguments(), std::vector<std::string>{URL::parse(address)->absoluteString()});
        ::unlink((folder / "args").c_str());
    }
    struct stat st {};
    EXPECT_NE(::stat((folder / "owned").c_str(), &st), 0);
    EXPECT_TRUE(output.errorLines().empty());
}

// A program that ignores SIGPIPE and SIGXFSZ for itself (as qov-dudurod does) does not hand
// that on: the opener starts with their default actions.
TEST_F(ApplicationOpenTest, TheOpenerStartsWithTheDefaultActionsOfSignalsTheProgramIgnores) {
    folder.write("sigopener", "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"" + (folder / "ignored") + "\"\n");
    ::chmod((folder / "sigopener").c_str(), 0755);
    testing_support::useURLOpener(folder / "sigopener");
    auto* pipe = std::signal(SIGPIPE, SIG_IGN);
    auto* size = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(openAndWait("https://www.qov-audio.example/dudurod/"), true);
    std::signal(SIGPIPE, pipe);
    std::signal(SIGXFSZ, size);
    const std::string line = folder.read("ignored");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}

TEST_F(ApplicationOpenTest, AFailingOrMissingOpenerIsReported) {
    folder.write("status", "3");
    testing_support::useURLOpener(folder / "opener");
    EXPECT_EQ(openAndWait("https://example.com/"), false);
    ASSERT_EQ(output.errorLines().size(), 1u);
    EXPECT_NE(output.errorLines()[0].find("could not open https://example.com/"), std::string::npos);

    EXPECT_EQ(output.errorLines()[0], programName() + ": " + (folder / "opener") + " could not open https://example.com/");

    // A missing opener (no xdg-open installed) is told by the program's name, with the address
    // to open by hand.
    output.clear();
    testing_support::useURLOpener(folder / "no-such-opener");
    EXPECT_EQ(openAndWait("https://example.com/"), false);
    EXPECT_EQ(output.errorLines(),
              std::vector<std::string>{programName() + ": could not start " + (folder / "no-such-opener") +
                                       " to open a web page (No such file or directory); open this address in a "
                                       "browser: https://example.com/"});
}

TEST_F(ApplicationOpenTest, WithoutAScreenTheAddressIsWrittenOut) {
    ASSERT_FALSE(UIApplication::shared().hasScreen());
    EXPECT_EQ(openAndWait("https://www.qov-audio.example/dudurod/"), false);
    EXPECT_EQ(output.errorLines(),
              std::vector<std::string>{programName() + ": no screen to show a web page; open this address in a browser: "
                                       "https://www.qov-audio.example/dudurod/"});
    // Without a completion handler nothing is posted.
    UIApplication::shared().open(*URL::parse("https://example.com/"));
    EXPECT_EQ(testing_support::drainMainQueue(), 0u);
}

TEST_F(ApplicationOpenTest, ATapOnAWebPageInTheWebViewOpensItInTheBrowser) {
    testing_support::useURLOpener(folder / "opener");
    auto view = std::make_shared<WKWebView>(CGRect(0, 0, 300, 200));
    URLRequest request;
    request.url = "https://www.qov-audio.example/dudurod/";
    view->load(request);
    ASSERT_EQ(view->pageKind(), WKPageKind::webAddress);
    auto touch = std::make_shared<UITouch>();
    touch->windowLocation = {150, 100};
    view->touchesEnded({touch}, nullptr);
    EXPECT_TRUE(DispatchQueue::global().waitUntilIdle(10.0));
    testing_support::drainMainQueue();
    EXPECT_EQ(receivedArguments(), std::vector<std::string>{"https://www.qov-audio.example/dudurod/"});
}

// Why a page was not opened comes with the answer, in words for the window: every way of
// failing, and none when the opener has the address.
TEST_F(ApplicationOpenTest, TheAnswerSaysWhyAPageWasNotOpened) {
    struct Case {
        const char* what;
        std::string opener;  // "" : none set (xdg-open, and no screen here)
        std::string status;
        std::string address;
        bool opened;
        std::string why;
    };
    const std::string missing = folder / "no-such-opener";
    const Case cases[] = {
        {"opened", folder / "opener", "0", "https://example.com/", true, ""},
        {"not secure", folder / "opener", "0", "http://example.com/", false,
         "only secure web addresses (https) are opened"},
        {"no screen", "", "0", "https://example.com/", false, "there is no screen to show it"},
        {"no opener", missing, "0", "https://example.com/", false,
         missing + " could not be started (No such file or directory); it hands web pages to your browser (Debian: "
                   "apt-get install xdg-utils)"},
        {"opener fails", folder / "opener", "3", "https://example.com/", false,
         (folder / "opener") + " could not hand it to a browser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::useURLOpener(c.opener);
        folder.write("status", c.status);
        std::optional<std::pair<bool, std::string>> heard;
        UIApplication::shared().openTellingWhy(*URL::parse(c.address),
                                               [&heard](bool opened, const std::string& why) { heard = {opened, why}; });
        EXPECT_TRUE(DispatchQueue::global().waitUntilIdle(10.0));
        testing_support::drainMainQueue();
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->first, c.opened);
        EXPECT_EQ(heard->second, c.why);
    }
}

// A tap on a web page that reaches no browser (no xdg-open) is not silent: the page says that
// the browser could not be opened and why, under the address; a later tap that works clears it.
TEST_F(ApplicationOpenTest, ATapThatReachesNoBrowserIsSaidOnThePage) {
    auto view = std::make_shared<WKWebView>(CGRect(0, 0, 420, 300));
    URLRequest request;
    request.url = "https://www.qov-audio.example/dudurod/";
    view->load(request);
    auto tap = [&] {
        auto touch = std::make_shared<UITouch>();
        touch->windowLocation = {150, 100};
        view->touchesEnded({touch}, nullptr);
        EXPECT_TRUE(DispatchQueue::global().waitUntilIdle(10.0));
        testing_support::drainMainQueue();
    };
    testing_support::useURLOpener(folder / "no-such-opener");
    tap();
    EXPECT_EQ(view->browserFailure(), (folder / "no-such-opener") +
                                          " could not be started (No such file or directory); it hands web pages to "
                                          "your browser (Debian: apt-get install xdg-utils)");
    const std::string outDir = std::string(QOV_CONTAINER_BUNDLE_DIR) + "/../test-output";
    std::filesystem::create_directories(outDir);
    for (const double scale : {1.0, 2.0}) {
        auto image = ViewRenderer::render(*view, RenderOptions{scale, 0xFFFFFF});
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->writePNG(outDir + "/web-view-no-browser-" + std::to_string(int(scale)) + "x.png"));
        // The reason is written in red below the address.
        int red = 0;
        for (int y = int(170 * scale); y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) red += image->pixel(x, y).r > 140 && image->pixel(x, y).g < 90;
        EXPECT_GT(red, 50 * scale * scale);
    }
    testing_support::useURLOpener(folder / "opener");
    tap();
    EXPECT_EQ(view->browserFailure(), "");
}

}  // namespace
