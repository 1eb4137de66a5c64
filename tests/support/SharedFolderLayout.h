// Layouts of a folder every user may write with the sticky bit ("shared", as /tmp is), and of
// one every user may write without it ("open"), in which another user (uid 65534) has put
// folders and links that lead into a folder only this user may write ("private", which holds a
// file of this user's, "c.dat"). A save names a file through the layout; the path rule of every
// write refuses it when a part of the path below "shared" or "open" belongs to the other user.
// The layout lies in a folder outside /tmp (below the test program's working folder), so these
// are the only shared folders on the way. Laying it out needs the superuser (files of another
// user).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

struct SharedFolderWay {
    const char* name;
    const char* relative;  // the file the save names, below the layout's root
    bool refused;          // the path rule refuses it
};

// Ways to "private/c.dat" (or to a file in another user's folder) through "shared".
inline const std::vector<SharedFolderWay>& sharedFolderWays() {
    static const std::vector<SharedFolderWay> ways = {
        {"their link in the shared folder", "shared/sub/c.dat", true},
        {"their folder holding their link", "shared/ndir/sub/c.dat", true},
        {"their sticky folder holding their link", "shared/sdir/sub/c.dat", true},
        {"their link in my folder in the shared folder", "shared/mine/theirs/c.dat", true},
        {"their folder as the file's folder", "shared/ndir/c.dat", true},
        {"my link in my folder in the shared folder", "shared/mine/own/c.dat", false},
        {"their link in a folder every user may write, without the sticky bit", "open/sub/c.dat", true},
        {"their folder holding their link in such a folder", "open/odir/sub/c.dat", true},
    };
    return ways;
}

class SharedFolderLayout {
public:
    static constexpr uid_t kOther = 65534;

    SharedFolderLayout() : root_(std::filesystem::current_path().string()) {
        root_.makeFolder("private");
        ::chmod((root_ / "private").c_str(), 0700);
        root_.write("private/c.dat", "my own file");
        ::chmod((root_ / "private/c.dat").c_str(), 0600);
        root_.makeFolder("shared/ndir");
        root_.makeFolder("shared/sdir");
        root_.makeFolder("shared/mine");
        ::chmod((root_ / "shared").c_str(), 01777);
        root_.makeFolder("open/odir");
        ::chmod((root_ / "open").c_str(), 0777);
        link("../private", "open/sub", kOther);
        link("../../private", "open/odir/sub", kOther);
        ::chown((root_ / "open/odir").c_str(), kOther, kOther);
        link("../private", "shared/sub", kOther);
        link("../../private", "shared/ndir/sub", kOther);
        link("../../private", "shared/sdir/sub", kOther);
        link("../../private", "shared/mine/theirs", kOther);
        link("../../private", "shared/mine/own", ::geteuid());
        ::chown((root_ / "shared/ndir").c_str(), kOther, kOther);
        ::chown((root_ / "shared/sdir").c_str(), kOther, kOther);
        ::chmod((root_ / "shared/sdir").c_str(), 01777);
        root_.write("shared/ndir/c.dat", "their file");
        ::chown((root_ / "shared/ndir/c.dat").c_str(), kOther, kOther);
    }

    const std::string& root() const { return root_.path(); }
    std::string operator/(const std::string& relative) const { return root_ / relative; }
    std::string privateFile() const { return TempFolder::readFile(root_ / "private/c.dat"); }
    std::string theirFile() const { return TempFolder::readFile(root_ / "shared/ndir/c.dat"); }
    // The names in the private folder, sorted.
    std::vector<std::string> privateNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_ / "private")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether a shared folder lies on the way to the layout already (then it shows nothing).
    bool liesInASharedFolder() const {
        for (std::filesystem::path p = std::filesystem::path(root_.path()).parent_path(); !p.empty();
             p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) return true;
            if (p == p.parent_path()) break;
        }
        return false;
    }

private:
    void link(const std::string& target, const std::string& at, uid_t owner) {
        std::filesystem::create_symlink(target, root_ / at);
        (void)::lchown((root_ / at).c_str(), owner, owner);
    }

    TempFolder root_;
};

}  // namespace testing_support
