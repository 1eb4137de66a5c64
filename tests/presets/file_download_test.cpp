/*
 * Tests FileDownload against a loopback HTTP server, with the app group folder pointed at a fresh
 * temporary root for each test. The download waits one second on a manual clock, so the `download`
 * helper starts it, checks that the server saw no request, advances the clock, and then polls the
 * captured lines until "Asynchroner Download..." is the last one. The tests check the German
 * status lines, whether the stored file was replaced or kept, and that nothing else is left in the
 * container. A last test checks how `formatNumber` pads numbers below ten.
 */
#include "presets/FileDownload.h"

#include <sys/stat.h>

#include "common/PersistentAppData.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::LoopbackHttpServer;
using testing_support::CapturedOutput;
using testing_support::drainMainQueue;
using testing_support::ManualClock;

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX to give a unique root for each test, and TearDown removes it
        // with everything inside.
        char tmpl[] = "/tmp/qov-download-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The container path is built from this root and `sharedContainer`, so every file the
        // download writes lands under `root_`.
        setenv("QOV_APPGROUP_DIR", root_.c_str(), 1);
        container_ = root_ + "/" + sharedContainer;
        target_ = container_ + "/download.zip";
        server_.route("/file.zip", {200, "new zip bytes", {}});
        // The 404 answer still has a body, and the tests check that this body never replaces the
        // stored file.
        server_.route("/missing.zip", {404, "<html>404</html>", {}});
        drainMainQueue();
    }
    void TearDown() override {
        // Unset so that a later test never finds a root that has already been removed.
        unsetenv("QOV_APPGROUP_DIR");
        fs::remove_all(root_);
    }

    void putOldFile() {
        fs::create_directories(container_);
        std::ofstream(target_) << "old zip bytes";
    }
    std::string targetContent() const {
        std::ifstream in(target_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Starts a download and returns every line it printed, once the last line came.
    std::vector<std::string> download(const std::string& text) {
        auto url = URL::parse(text);
        EXPECT_TRUE(url.has_value());
        FileDownload::downloadFile(*url);
        const auto first = out_.lines();
        // Anything other than a single start line means no download was scheduled, so the lines
        // are returned at once.
        if (first.size() != 1 || first[0].rfind("Download von", 0) != 0) return first;
        // Nothing moves before the one-second delay has passed on the main clock.
        drainMainQueue();
        // `hitsBefore_` holds the total hits after the previous call; an equal count means no
        // request has gone out yet.
        EXPECT_EQ(server_.hits("/file.zip") + server_.hits("/missing.zip"), hitsBefore_);
        clock_.advance(1.0);
        drainMainQueue();
        // The transfer runs off the calling thread, so the helper polls for up to 2000 × 5 ms,
        // about ten seconds.
        for (int i = 0; i < 2000; ++i) {
            auto lines = out_.lines();
            if (!lines.empty() && lines.back() == "Asynchroner Download...") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        hitsBefore_ = server_.hits("/file.zip") + server_.hits("/missing.zip");
        auto lines = out_.lines();
        // Cleared so the next call sees only its own lines.
        out_.clear();
        return lines;
    }

    // The status line names a random temporary file: check its fixed parts.
    static void expectStatusLine(const std::string& line, const std::string& url, int status) {
        const std::string head = "Die Datei (" + url + ") wurde als 'file:///";
        const std::string tail = "' heruntergeladen mit Status Code: " + std::to_string(status);
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        // Guards the `substr` below, whose start would wrap around if the line were shorter than
        // the tail.
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    }

    std::string root_, container_, target_;
    int hitsBefore_ = 0;
    LoopbackHttpServer server_;
    ManualClock clock_;
    CapturedOutput out_;
};

TEST_F(FileDownloadTest, SuccessStoresTheFileAndReplacesAnOldOne) {
    const std::string url = server_.url("/file.zip");
    auto lines = download(url);
    // Started, status, copied, success and the closing line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Download von '" + url + "' wurde gestartet.");
    expectStatusLine(lines[1], url, 200);
    EXPECT_EQ(lines[2], "Temporäre Download Datei kopiert nach: 'file://" + target_ + "'.");
    EXPECT_EQ(lines[3], "Download nach '" + target_ + "' war erfolgreich.");
    EXPECT_EQ(lines[4], "Asynchroner Download...");
    EXPECT_EQ(targetContent(), "new zip bytes");

    putOldFile();
    lines = download(url);
    // The removal notice comes in at index 2 and pushes the copy and success lines down by one.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt...");
    EXPECT_EQ(lines[4], "Download nach '" + target_ + "' war erfolgreich.");
    EXPECT_EQ(targetContent(), "new zip bytes");
    // Nothing but the file itself is left in the container.
    EXPECT_EQ(std::distance(fs::directory_iterator(container_), fs::directory_iterator{}), 1);
}

TEST_F(FileDownloadTest, FailuresKeepTheOldFile) {
    putOldFile();

    const std::string missing = server_.url("/missing.zip");
    auto lines = download(missing);
    // After the 404 the error line takes the place of the copy and success lines.
    ASSERT_EQ(lines.size(), 4u);
    expectStatusLine(lines[1], missing, 404);
    EXPECT_EQ(lines[2], "FEHLER: Der Server hat den Download mit Status Code 404 abgelehnt, die Datei wird nicht gespeichert.");
    EXPECT_EQ(lines[3], "Asynchroner Download...");
    EXPECT_EQ(targetContent(), "old zip bytes");

    // Connecting to this URL fails, so no status line is printed, only the connection error.
    const std::string refused = server_.refusedUrl("/file.zip");
    lines = download(refused);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Download von '" + refused + "' wurde gestartet.",
                         "FEHLER: Während des Downloads der Datei (" + refused +
                             ") ist folgender Fehler aufgetreten: Could not connect to the server.",
                         "Asynchroner Download..."}));
    EXPECT_EQ(targetContent(), "old zip bytes");

    // A file URL gives no HTTP answer: nothing is copied and only the last line follows.
    const std::string local = root_ + "/local.zip";
    std::ofstream(local) << "local bytes";
    lines = download("file://" + local);
    EXPECT_EQ(lines, (std::vector<std::string>{"Download von 'file://" + local + "' wurde gestartet.",
                                               "Asynchroner Download..."}));
    EXPECT_EQ(targetContent(), "old zip bytes");
}

// A folder or a named pipe where the file should go stays as it is: only a regular file is
// replaced by a download.
TEST_F(FileDownloadTest, AnUnreplaceableTargetIsReportedAndLeftAlone) {
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a named pipe" : "a folder");
        if (pipe) {
            fs::create_directories(container_);
            ASSERT_EQ(::mkfifo(target_.c_str(), 0644), 0);
        } else {
            fs::create_directories(target_ + "/inside");
        }
        const std::string url = server_.url("/file.zip");
        auto lines = download(url);
        // The removal notice is followed by the copy error instead of the copy and success lines.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2], "Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt...");
        const std::string head = "FEHLER: Die Datei konnte nicht in das Zielverzeichnis 'file://" + target_ +
                                 "' kopiert werden. Error Domain=";
        EXPECT_EQ(lines[3].rfind(head, 0), 0u) << lines[3];
        EXPECT_NE(lines[3].find(pipe ? "it is a named pipe, not a regular file" : "it is a folder, not a regular file"),
                  std::string::npos)
            << lines[3];
        EXPECT_TRUE(pipe ? fs::is_fifo(target_) : fs::is_directory(target_ + "/inside"));
        // Only the blocking item is left; no temporary download file sits beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(container_), fs::directory_iterator{}), 1);
        // Cleared so the next pass creates its own kind of blocker.
        fs::remove_all(target_);
    }
}

TEST_F(FileDownloadTest, WithoutAContainerNothingStarts) {
    // Without the variable there is no container, so the download reports an error instead of
    // starting.
    unsetenv("QOV_APPGROUP_DIR");
    const std::string url = server_.url("/file.zip");
    FileDownload::downloadFile(*URL::parse(url));
    clock_.advance(2.0);
    // Even after the clock has moved past the delay, the queue runs no tasks, so nothing was
    // scheduled.
    EXPECT_EQ(drainMainQueue(), 0u);
    ASSERT_EQ(out_.lines().size(), 2u);
    EXPECT_EQ(out_.lines()[1].rfind("FEHLER: ", 0), 0u);
    EXPECT_EQ(server_.hits("/file.zip"), 0);
}

// Values below ten get a leading "0": 9 gives "09" and 0 gives "00", and -3, also below ten, gives
// "0-3". Ten and above, up to INT64_MAX, come out unchanged.
TEST(FormatNumber, PadsBelowTen) {
    struct Case { std::int64_t n; const char* text; };
    for (const Case& c : {Case{10, "10"}, Case{123, "123"}, Case{9, "09"}, Case{0, "00"}, Case{-3, "0-3"},
                          Case{INT64_MAX, "9223372036854775807"}}) {
        EXPECT_EQ(FileDownload::formatNumber(c.n), c.text) << c.n;
    }
}

}  // namespace
