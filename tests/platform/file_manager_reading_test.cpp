// Whole-file reads of items that users and other programs can put in our folders: only
// regular files are read, nothing waits on a named pipe, sizes are capped before reading, and
// the error names the real cause. Also the recognition and age-guarded removal of the
// temporary files that interrupted atomic writes leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "support/FifoGuard.h"
#include "support/TempFolder.h"

using testing_support::TempFolder;

namespace {

// Sets a file's access and modification times `age` into the past.
void ageBy(const std::string& path, std::chrono::seconds age) {
    // Subtracting from the wall clock gives the instant that file times are measured against; an
    // age of 30 minutes gives a time 1800 seconds before now.
    const auto then = std::chrono::system_clock::now() - age;
    // Only whole seconds are kept. The dropped fraction makes the stored time at most a second
    // older than exact, which cannot move a 30-minute-old item under a 10-minute limit.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself and not of its target. The aged link in
    // the removal test therefore points at a file whose own times are untouched. A failed ASSERT
    // here returns only from this helper, not from the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileManagerReading, OnlyRegularFilesAreReadAndNothingWaitsOnAPipe) {
    TempFolder tmp;
    tmp.write("plain.txt", "twelve bytes");
    tmp.makeFolder("folder");
    testing_support::makeFifo(tmp / "pipe");
    ASSERT_EQ(::symlink((tmp / "plain.txt").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "pipe").c_str(), (tmp / "link-to-pipe").c_str()), 0);
    auto fm = FileManager::defaultManager();

    // The braces in options read as a byte cap followed by a flag. As the two link cases show, a
    // false flag makes a final symbolic link an error instead of being followed.
    struct Case {
        std::string path;
        FileReadOptions options;
        std::string error;  // empty: the read succeeds with the file's bytes
    };
    // The apostrophe and the quotes around file names are typographic characters. Expected texts
    // must use exactly these code points, because a plain ASCII quote would not match.
    const std::string opened = "couldn\u2019t be opened because ";
    const std::vector<Case> cases = {
        {tmp / "plain.txt", {}, ""},
        {tmp / "plain.txt", {12, true}, ""},
        {tmp / "link", {}, ""},
        {tmp / "plain.txt", {11, true}, "The file \u201Cplain.txt\u201D " + opened + "it is larger than 11 bytes (12 bytes)."},
        {tmp / "link", {1024, false}, "The file \u201Clink\u201D " + opened + "it is a symbolic link."},
        {tmp / "folder", {}, "The file \u201Cfolder\u201D " + opened + "it is a folder."},
        {tmp / "pipe", {}, "The file \u201Cpipe\u201D " + opened + "it is a named pipe, not a regular file."},
        {tmp / "link-to-pipe", {}, "The file \u201Clink-to-pipe\u201D " + opened + "it is a named pipe, not a regular file."},
        {"/dev/null", {}, "The file \u201Cnull\u201D " + opened + "it is a device, not a regular file."},
        {tmp / "missing", {}, "The file \u201Cmissing\u201D couldn\u2019t be opened because there is no such file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The result starts as an error, so a lambda that never ran cannot pass as a successful
        // read of an empty vector.
        std::expected<std::vector<std::uint8_t>, Error> result = std::unexpected(Error{});
        // Every case runs under the guard on the pipe, even cases that never touch it. A read that
        // opened the FIFO and blocked waiting for a writer fails this assertion instead of hanging
        // the test run.
        ASSERT_TRUE(testing_support::returnsWithoutWaitingOn(tmp / "pipe", [&] { result = fm->readFile(c.path, c.options); }));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().localizedDescription;
            // Each successful case reads plain.txt, directly or through the link, so all of them
            // must yield the same twelve bytes.
            EXPECT_EQ(std::string(result->begin(), result->end()), "twelve bytes");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().localizedDescription, c.error);
            EXPECT_EQ(result.error().domain, "NSCocoaErrorDomain");
        }
    }
}

TEST(FileManagerReading, AnEmptyFileAndAFileAtTheCapAreRead) {
    TempFolder tmp;
    tmp.write("empty", "");
    tmp.write("four", "abcd");
    auto fm = FileManager::defaultManager();
    // The cap is inclusive: a cap of 0 still reads an empty file.
    EXPECT_TRUE(fm->readFile(tmp / "empty", {0, true}).value().empty());
    EXPECT_EQ(fm->readFile(tmp / "four", {4, true}).value().size(), 4u);
    // With a cap of 3, the 4-byte file is one byte over and is refused. With a cap of 4 it is
    // read, so only a size strictly above the cap fails.
    EXPECT_EQ(fm->readFile(tmp / "four", {3, true}).error().code, 263);
}

TEST(FileManagerLeftovers, TemporaryWriteNamesAreRecognisedExactly) {
    // A real temporary name, taken while a write is under way.
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    ASSERT_TRUE(fm->writeAtomically(tmp / "My Sound.aupreset", "x"));

    // An accepted name is a leading dot, a non-empty target name, a dot, exactly twelve lower-case
    // hexadecimal digits, and ".tmp" at the very end. "..aupreset" passes because its target name,
    // ".aupreset", itself starts with a dot.
    const std::vector<std::pair<std::string, bool>> names = {
        {".My Sound.aupreset.0123456789ab.tmp", true},
        {"..aupreset.ffffffffffff.tmp", true},
        {".a.000000000000.tmp", true},
        {"My Sound.aupreset.0123456789ab.tmp", false},  // not hidden
        {"..0123456789ab.tmp", false},                  // no target name
        {".a.0123456789AB.tmp", false},                 // upper-case digits are not ours
        {".a.0123456789a.tmp", false},                  // 11 digits
        {".a.0123456789abc.tmp", false},                // 13 digits
        {".a.0123456789ab.tmp2", false},
        {".a-0123456789ab.tmp", false},
        {".notes.tmp", false},
        {"My Sound.aupreset", false},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(FileManager::isTemporaryWriteName(name), expected) << name;
}

TEST(FileManagerLeftovers, OnlyOldTemporaryWritesOfOurNamingAreRemoved) {
    TempFolder tmp;
    TempFolder outside;
    outside.write("keep.txt", "not ours");
    // Items aged by 30 minutes are well past the 10-minute limit passed at the call below. The one
    // item left fresh is well inside it.
    const auto old = std::chrono::minutes(30);
    // Old leftovers of our naming: removed.
    tmp.write(".A.aupreset.0123456789ab.tmp", "half");
    tmp.write(".B.aupreset.00000000beef.tmp", "");
    // Kept: fresh (a write may be under way), other naming, a folder, a link, deeper down.
    tmp.write(".C.aupreset.0123456789ac.tmp", "fresh");
    tmp.write(".notes.tmp", "user file");
    tmp.write("A.aupreset", "preset");
    tmp.makeFolder(".D.aupreset.0123456789ad.tmp");
    // The link's own name matches the pattern and the link itself is aged, yet it must survive.
    // Its target in the other folder must stay too.
    ASSERT_EQ(::symlink((outside / "keep.txt").c_str(), (tmp / ".E.aupreset.0123456789ae.tmp").c_str()), 0);
    tmp.write("sub/.F.aupreset.0123456789af.tmp", "below");
    // The .C file is left out of this list on purpose, so it keeps its fresh times.
    for (const char* name : {".A.aupreset.0123456789ab.tmp", ".B.aupreset.00000000beef.tmp", ".notes.tmp", "A.aupreset",
                             ".D.aupreset.0123456789ad.tmp", ".E.aupreset.0123456789ae.tmp",
                             "sub/.F.aupreset.0123456789af.tmp"}) {
        ageBy(tmp / name, old);
    }

    auto fm = FileManager::defaultManager();
    // The returned list holds exactly the removed top-level names, in this order. The matching
    // name one folder down is not touched.
    EXPECT_EQ(fm->removeStaleTemporaryWrites(tmp.path(), std::chrono::minutes(10)),
              (std::vector<std::string>{".A.aupreset.0123456789ab.tmp", ".B.aupreset.00000000beef.tmp"}));
    // The listing is sorted by byte value, which puts dot-names before upper-case names and those
    // before "sub". Hidden entries are included.
    EXPECT_EQ(*fm->contentsOfDirectory(tmp.path()),
              (std::vector<std::string>{".C.aupreset.0123456789ac.tmp", ".D.aupreset.0123456789ad.tmp",
                                        ".E.aupreset.0123456789ae.tmp", ".notes.tmp", "A.aupreset", "sub"}));
    EXPECT_EQ(outside.read("keep.txt"), "not ours");
    EXPECT_TRUE(std::filesystem::exists(tmp / "sub/.F.aupreset.0123456789af.tmp"));
    // A missing folder yields an empty list rather than a failure.
    EXPECT_TRUE(fm->removeStaleTemporaryWrites(tmp / "missing", std::chrono::minutes(10)).empty());
}

}  // namespace
