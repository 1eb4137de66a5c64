// The factory install renames a finished copy into place so that "Presets/Factory/" is never
// half filled. That promise has to survive a power cut too: every copied file and folder must
// be on the disk before the rename, and the rename itself must be made durable. This program
// records which paths are flushed (fsync is wrapped below, still flushing for real).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/FileDistributor.h"
#include "support/TempDeliverable.h"

namespace {

std::mutex flushedMutex;
std::vector<std::string>* flushedPaths = nullptr;  // recording while set

}  // namespace

// Wraps the C library's fsync for the whole test program: records the path of the flushed
// file while a test records, then flushes it through the system call.
extern "C" int fsync(int fd) {
    {
        std::lock_guard lock(flushedMutex);
        if (flushedPaths) {
            char path[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
            if (n > 0) flushedPaths->emplace_back(path, static_cast<std::size_t>(n));
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedOutput;
using testing_support::TempDeliverable;

TEST(FactoryInstallDurability, everyCopiedItemIsFlushedBeforeTheRenameAndTheRenameAfterwards) {
    TempDeliverable d;
    d.writeResource("Presets/Slow Jet.aupreset", "<plist>slow</plist>");
    d.writeResource("Presets/Extras/Through Zero.aupreset", "<plist>tz</plist>");
    d.writeResource("Presets/Extras/Deeper/info.txt", "Zus\xC3\xA4tzliche Presets\n");
    const std::string presets = fs::weakly_canonical(d.documentsPath()).string() + "/Presets";

    std::vector<std::string> flushed;
    {
        std::lock_guard lock(flushedMutex);
        flushedPaths = &flushed;
    }
    {
        CapturedOutput out;
        FileDistributor().providePresets();
        testing_support::drainMainQueue();
    }
    {
        std::lock_guard lock(flushedMutex);
        flushedPaths = nullptr;
    }
    ASSERT_TRUE(fs::exists(presets + "/Factory/Extras/Deeper/info.txt"));

    // Flushes below the copy in the install's hidden folder (".Factory-…/Factory", before its
    // rename), by path relative to that copy.
    std::set<std::string> inCopy;
    bool parentFlushed = false;
    for (const auto& p : flushed) {
        if (p == presets) parentFlushed = true;
        if (!p.starts_with(presets + "/.Factory-")) continue;
        const auto slash = p.find('/', presets.size() + 1);
        if (slash == std::string::npos) continue;
        const std::string inHidden = p.substr(slash + 1);
        if (inHidden == "Factory") inCopy.insert("");
        if (inHidden.starts_with("Factory/")) inCopy.insert(inHidden.substr(8));
    }
    for (const std::string item : {"Slow Jet.aupreset", "Extras/Through Zero.aupreset", "Extras/Deeper/info.txt",
                                   "", "Extras", "Extras/Deeper"}) {
        EXPECT_TRUE(inCopy.contains(item)) << "not flushed before the rename: '" << item << "'";
    }
    EXPECT_TRUE(parentFlushed) << "the rename into " << presets << " was not flushed";
}

}  // namespace
