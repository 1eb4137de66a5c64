// Saves and a recording start meet at one name from several threads at once (a lock of a file
// is held by its open file, so threads meet as programs do). A recording that gets its file
// holds the file the name shows, from its start to its end, never one a save has just replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutputFile.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

// Whether the open file `fd` is the file `path` shows.
bool isNamedBy(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

TEST(SaveRecordingRace, ARecordingThatStartsWhileSavesReplaceItsFileHoldsTheFileTheNameShows) {
    TempFolder tmp;
    const std::string path = tmp / "take.wav";
    ASSERT_TRUE(FileManager().writeAtomically(path, "old"));
    testing_support::CapturedOutput out;  // the saves refused while a recording holds the file say so
    std::atomic<bool> done{false};
    std::vector<std::thread> savers;
    for (int s = 0; s < 2; ++s) {
        savers.emplace_back([&] {
            FileManager fm;
            while (!done) (void)fm.writeAtomically(path, "saved");
        });
    }
    int unnamed = 0;
    int started = 0;
    // Most starts are refused while the savers hold the file; enough of them go through.
    for (int round = 0; round < 200000 && started < 100; ++round) {
        auto opened = openOutputFile(path, "The recording file", "test");
        if (!opened) continue;  // refused while a save holds the file: said, and nothing lost
        ++started;
        // While the recording holds its file, no save replaces it: the name shows it from its
        // start to its end.
        const std::string take(4096, 'r');
        const bool namedAtStart = isNamedBy(*opened, path);
        const bool written = ::write(*opened, take.data(), take.size()) == static_cast<ssize_t>(take.size());
        if (!namedAtStart || !written || !isNamedBy(*opened, path)) ++unnamed;
        ::close(*opened);
    }
    done = true;
    for (auto& saver : savers) saver.join();
    EXPECT_GT(started, 0);
    EXPECT_EQ(unnamed, 0) << "of " << started << " recordings started, these write into a file with no name";
}

}  // namespace
