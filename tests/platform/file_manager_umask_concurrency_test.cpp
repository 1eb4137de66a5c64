// Atomic writes run while other threads of the host create files. The process's file-creation
// mask is shared by all of them, so a write must never change it, not even for a moment: a
// file another thread creates in that moment would come out writable by everyone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "support/TempFolder.h"

namespace {

// The mask as the kernel reports it, read without changing it.
int currentMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return std::stoi(line.substr(6), nullptr, 8);
    }
    return -1;
}

TEST(FileManagerUmask, atomicWritesNeverChangeTheProcessMask) {
    testing_support::TempFolder tmp;
    const mode_t previous = ::umask(022);
    ASSERT_EQ(currentMask(), 022);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto fm = FileManager::defaultManager();
        for (int i = 0; i < 300; ++i) (void)fm->writeAtomically(tmp / "settings.plist", std::to_string(i));
        done = true;
    });
    int otherMasks = 0;
    while (!done) {
        if (currentMask() != 022) ++otherMasks;
    }
    writer.join();
    ::umask(previous);
    EXPECT_EQ(otherMasks, 0) << "the mask was seen changed while writing";

    // Without given permissions the file still gets 0644 less the mask.
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "settings.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
