// A picture file (RenderedImage::writePNG, behind every picture the user names: the program's
// --dump-frame, the tools' --out and --dump) is replaced whole or not at all: a writer killed at
// any step of the write leaves the earlier picture as it was, with its permissions; and a
// picture that cannot be made says why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/avfoundation/WavFloatHeader.h"
#include "platform/avfoundation/WavRecording.h"
#include "platform/foundation/FileManagerTesting.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;
using Step = file_manager_testing::WriteStep;

std::atomic<Step> killAt{Step::created};

// Stops the process the first time its write reaches the chosen step; the test kills it there.
void stopAtChosenStep(Step step) {
    static bool stopped = false;
    if (step == killAt.load() && !stopped) {
        stopped = true;
        ::raise(SIGSTOP);
    }
}

std::unique_ptr<RenderedImage> aPicture() {
    auto view = std::make_shared<UIView>(CGRect{0, 0, 64, 48});
    view->backgroundColor = UIColor(0.2, 0.4, 0.6, 1.0);
    return ViewRenderer::render(*view);
}

TEST(PictureFile, AWriterKilledAtAnyStepLeavesTheEarlierPictureAsItWas) {
    struct Row {
        const char* name;
        Step step;
        bool anonymousFiles;  // the file system has anonymous files (else the temporary file has a name)
    };
    for (const Row row : {Row{"created", Step::created, true}, Row{"locked", Step::locked, true},
                          Row{"written", Step::written, true}, Row{"named", Step::named, true},
                          Row{"created, no anonymous files", Step::created, false},
                          Row{"written, no anonymous files", Step::written, false}}) {
        SCOPED_TRACE(row.name);
        TempFolder tmp;
        const std::string path = tmp / "frame.png";
        tmp.write("frame.png", "an earlier picture");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        auto picture = aPicture();
        ASSERT_NE(picture, nullptr);
        killAt = row.step;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(60);
            if (!row.anonymousFiles) file_manager_testing::failAnonymousTemporary(EOPNOTSUPP);
            file_manager_testing::onWriteStep(stopAtChosenStep);
            ::_exit(picture->writePNG(path) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        const bool reached = WIFSTOPPED(status);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(reached) << "the write did not reach its step (status " << status << ")";
        EXPECT_EQ(TempFolder::readFile(path), "an earlier picture");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // Let go, the same write finishes with the new picture, which keeps the permissions.
        ASSERT_TRUE(picture->writePNG(path));
        EXPECT_EQ(TempFolder::readFile(path).substr(1, 3), "PNG");
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve address space of their own
#else
constexpr bool kSanitized = false;
#endif

// The address space this process has mapped, in bytes.
rlim_t mappedBytes() {
    std::string size;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::string_view(line).starts_with("VmSize:")) size = line + 7;
        }
        std::fclose(status);
    }
    return rlim_t(std::stoull(size)) * 1024;
}

// A picture that cannot be made says why in a clause: a size or scale it cannot be drawn at,
// and memory that runs out for its pixels (cairo's own status, with no system error behind it).
// A file that a recording is being written into is left to the recording: a picture written to
// its name is refused with the reason, and the take goes on into the file the name shows.
TEST(PictureFile, AFileARecordingIsBeingWrittenIntoIsLeftToIt) {
    TempFolder tmp;
    const std::string path = tmp / "take.wav";
    auto recording = WavRecording::create(path, 48000, 2);
    ASSERT_TRUE(recording) << recording.error().localizedDescription;
    std::string why;
    EXPECT_FALSE(aPicture()->writePNG(path, &why));
    EXPECT_EQ(why, "it is being written by another program right now (or by another recording of this one); it was "
                   "left as it is. Wait until that one has ended, or give another file name.");
    const float frames[8] = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f, 0.0f, 0.0f};
    ASSERT_TRUE((*recording)->append(frames, 4));
    recording->reset();
    const std::string bytes = TempFolder::readFile(path);
    ASSERT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + sizeof frames) << "the take is in the file the name shows";
}

TEST(PictureFile, APictureThatCannotBeMadeSaysWhy) {
    auto view = std::make_shared<UIView>(CGRect{0, 0, 4096, 4096});
    std::string unusable;
    RenderOptions tooFine;
    tooFine.scale = 16;
    EXPECT_EQ(ViewRenderer::render(*view, tooFine, &unusable), nullptr);
    EXPECT_EQ(unusable, "the scale 16 is not one a picture can be drawn at (0.25 to 8 pixels a point)");
    RenderOptions tooLarge;
    tooLarge.scale = 8;
    EXPECT_EQ(ViewRenderer::render(*view, tooLarge, &unusable), nullptr);
    EXPECT_EQ(unusable, "a picture of 32768 x 32768 pixels cannot be drawn (1 to 16384 pixels a side)");

    if (kSanitized) return;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // Room for 64 MiB more than the process holds: not for 16384 x 16384 pixels of 4 bytes.
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = mappedBytes() + (64u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        RenderOptions options;
        options.scale = 4;
        std::string why;
        const std::string answer = ViewRenderer::render(*view, options, &why) ? "made" : why;
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, std::size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(why, "the picture of 16384 x 16384 pixels could not be drawn: out of memory");
}

}  // namespace
