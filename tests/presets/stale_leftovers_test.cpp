// Start-up housekeeping of the preset folders: what interrupted installs and saves left behind
// is removed once no install or save in another process can still be working on it (an install
// folder: no install holds its lock; a temporary file: no save holds it and it is old enough);
// nothing else is touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/FileDistributor.h"
#include "support/TempDeliverable.h"

namespace fs = std::filesystem;
using testing_support::TempDeliverable;

namespace {

void makeOld(const std::string& path) {
    const auto then = std::chrono::system_clock::now() - std::chrono::hours(2);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> treeBelow(const std::string& root) {
    std::vector<std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(root)) items.push_back(e.path().lexically_relative(root).string());
    std::sort(items.begin(), items.end());
    return items;
}

// The line the file manager writes for each temporary file it removes.
std::string removedLine(const std::string& folder, const std::string& name, const std::string& target) {
    return "FileManager: NOTE: Removed \"" + folder + "/" + name + "\": the temporary file of a save of \"" + target +
           "\" that did not finish (the file is yours and no save is using it).";
}

// A process that holds an install folder's lock as an install at work does, until it is ended.
class InstallAtWork {
public:
    explicit InstallAtWork(const std::string& folder) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        if (pid_ > 0 && ::read(ready[0], &answer, 1) != 1) answer = 'n';
        ::close(ready[0]);
        holds_ = answer == 'y';
    }
    ~InstallAtWork() { end(); }
    bool holds() const { return holds_; }
    // Ends the process as kill -9 would end an install.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

TEST(StaleLeftovers, OnlyLeftoversOfOurOwnNamingThatNoInstallOrSaveHoldsAreRemoved) {
    TempDeliverable d;
    const std::string presets = d.documentsPath() + "/Presets";
    // Removed once old: install folders and temporary save files.
    d.writeDocument("Presets/.Factory-1234-0badf00d/Slow Jet.aupreset", "half");
    d.writeDocument("Presets/.Factory-77-deadbeef/Extras/info.txt", "half");
    d.writeDocument("Presets/Factory/.Slow Jet.aupreset.0123456789ab.tmp", "half");
    d.writeDocument("Presets/User/.My Sound.aupreset.00000000cafe.tmp", "half");
    // Kept: an install still copying (it holds its folder), other names, the user's own files,
    // a link named like a leftover, and a temporary file in another folder.
    d.writeDocument("Presets/.Factory-99-00000001/Extras/new.aupreset", "copying");
    InstallAtWork copying(presets + "/.Factory-99-00000001");
    ASSERT_TRUE(copying.holds());
    d.writeDocument("Presets/.Factory-notes/x", "user folder");
    d.writeDocument("Presets/Factory/Slow Jet.aupreset", "preset");
    d.writeDocument("Presets/User/My Sound.aupreset", "preset");
    d.writeDocument("Presets/User/Extras/.Other.aupreset.0123456789ab.tmp", "below");
    d.writeDocument("Elsewhere/target/keep.txt", "not ours");
    ASSERT_EQ(::symlink((d.documentsPath() + "/Elsewhere/target").c_str(), (presets + "/.Factory-5-00000002").c_str()), 0);

    for (const auto& e : fs::recursive_directory_iterator(d.documentsPath())) makeOld(e.path());
    makeOld(d.documentsPath());

    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    FileDistributor().removeStaleLeftovers();
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               removedLine(presets + "/Factory", ".Slow Jet.aupreset.0123456789ab.tmp", "Slow Jet.aupreset"),
                               removedLine(presets + "/User", ".My Sound.aupreset.00000000cafe.tmp", "My Sound.aupreset"),
                               "FileDistributor::removeStaleLeftovers() : NOTE: Removed 4 leftover(s) of interrupted "
                               "preset installs and saves in " + presets + "."}));
    EXPECT_EQ(treeBelow(presets),
              (std::vector<std::string>{".Factory-5-00000002", ".Factory-99-00000001", ".Factory-99-00000001/Extras",
                                        ".Factory-99-00000001/Extras/new.aupreset", ".Factory-notes",
                                        ".Factory-notes/x", "Factory", "Factory/Slow Jet.aupreset", "User",
                                        "User/Extras", "User/Extras/.Other.aupreset.0123456789ab.tmp",
                                        "User/My Sound.aupreset"}));
    EXPECT_TRUE(fs::exists(d.documentsPath() + "/Elsewhere/target/keep.txt"));

    // Nothing left to do: no line.
    out.clear();
    FileDistributor().removeStaleLeftovers();
    testing_support::drainMainQueue();
    EXPECT_TRUE(out.lines().empty());
}

// Of the hidden temporary files in the preset folders, a start removes only this user's
// leftovers of preset saves, naming each: another user's file of the same naming and this
// user's own file that no preset save made stay. Another user's install folder stays too.
TEST(StaleLeftovers, OnlyThisUsersLeftoversOfPresetSavesAreRemovedEachNamedInALine) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
    TempDeliverable d;
    const std::string user = d.documentsPath() + "/Presets/User";
    d.writeDocument("Presets/User/.My Sound.aupreset.0123456789ab.tmp", "half");
    d.writeDocument("Presets/User/.Their Sound.aupreset.0123456789ab.tmp", "another user's");
    d.writeDocument("Presets/User/.notes.txt.0123456789ab.tmp", "not a preset's");
    ASSERT_EQ(::chown((user + "/.Their Sound.aupreset.0123456789ab.tmp").c_str(), 65534, 65534), 0);
    d.writeDocument("Presets/.Factory-4242-0badf00d/Factory/Slow Jet.aupreset", "another user's install");
    for (const auto& e : fs::recursive_directory_iterator(d.documentsPath() + "/Presets/.Factory-4242-0badf00d")) {
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown((d.documentsPath() + "/Presets/.Factory-4242-0badf00d").c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(d.documentsPath())) makeOld(e.path());

    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    FileDistributor().removeStaleLeftovers();
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               removedLine(user, ".My Sound.aupreset.0123456789ab.tmp", "My Sound.aupreset"),
                               "FileDistributor::removeStaleLeftovers() : NOTE: Removed 1 leftover(s) of interrupted "
                               "preset installs and saves in " + d.documentsPath() + "/Presets."}));
    EXPECT_EQ(treeBelow(user), (std::vector<std::string>{".Their Sound.aupreset.0123456789ab.tmp",
                                                         ".notes.txt.0123456789ab.tmp"}));
    EXPECT_TRUE(fs::exists(d.documentsPath() + "/Presets/.Factory-4242-0badf00d/Factory/Slow Jet.aupreset"));
}

// An install folder is judged by its lock, not by its age: the copy in it keeps the bundle's
// file times, an hour old or more. One an install holds stays, whatever its age, and goes once
// that install's process has ended; one nothing holds goes at once. A fresh temporary file of a
// preset save stays until it is old enough.
TEST(StaleLeftovers, AnInstallFolderStaysWhileItsInstallHoldsItAndGoesOnceTheInstallEnded) {
    TempDeliverable d;
    const std::string presets = d.documentsPath() + "/Presets";
    d.writeDocument("Presets/.Factory-1234-0badf00d/Factory/Slow Jet.aupreset", "copying");
    d.writeDocument("Presets/.Factory-1235-0badf00d/Factory/Slow Jet.aupreset", "left by a killed install");
    d.writeDocument("Presets/User/.My Sound.aupreset.00000000cafe.tmp", "writing");
    for (const auto& e : fs::recursive_directory_iterator(presets)) {
        if (e.path().string().find(".Factory-") != std::string::npos) makeOld(e.path());
    }
    InstallAtWork install(presets + "/.Factory-1234-0badf00d");
    ASSERT_TRUE(install.holds());

    FileDistributor().removeStaleLeftovers(std::chrono::seconds(0));
    EXPECT_EQ(treeBelow(presets), (std::vector<std::string>{".Factory-1234-0badf00d", ".Factory-1234-0badf00d/Factory",
                                                            ".Factory-1234-0badf00d/Factory/Slow Jet.aupreset", "User"}));

    d.writeDocument("Presets/User/.My Sound.aupreset.00000000cafe.tmp", "writing");
    install.end();
    FileDistributor().removeStaleLeftovers();
    EXPECT_EQ(treeBelow(presets), (std::vector<std::string>{"User", "User/.My Sound.aupreset.00000000cafe.tmp"}));
}

TEST(StaleLeftovers, InstallFolderNamesAreRecognisedExactly) {
    const std::vector<std::pair<std::string, bool>> names = {
        {".Factory-1234-0badf00d", true}, {".Factory-1-ffffffff", true},  {".Factory--0badf00d", false},
        {".Factory-12a-0badf00d", false}, {".Factory-1234-0badf00", false}, {".Factory-1234-0BADF00D", false},
        {".Factory-1234-0badf00d0", false}, {"Factory-1234-0badf00d", false}, {".Factory-1234", false},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(FileDistributor::isInstallLeftoverName(name), expected) << name;
}

}  // namespace
