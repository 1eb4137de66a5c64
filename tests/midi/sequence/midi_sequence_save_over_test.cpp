// A MIDI save over a file that is already there: the file keeps its permissions, and the
// temporary files of earlier saves of it that were killed midway are gone after the save.
// The saved file is read by python3-mido, a reader we did not write, and compared byte for
// byte with a save to a new file.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/URL.h"
#include "support/AudioFixtures.h"
#include "support/FixtureTools.h"
#include "support/TempFolder.h"

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(MIDISequenceSaveOver, KeepsThePermissionsOfTheFileAndRemovesLeftoversOfKilledSaves) {
    testing_support::TempFolder dir;
    auto sequence = MIDISequence::make();
    const std::string fresh = dir / "fresh.mid";
    sequence->saveToFile(URL::fileURL(fresh));

    const std::string song = dir / "song.mid";
    testing_support::writeBytes(song, "an older song");
    ASSERT_EQ(::chmod(song.c_str(), 0600), 0);
    // What two saves killed with kill -9 an hour ago left: full-size, hidden, unlocked.
    const std::vector<std::string> leftovers = {".song.mid.0123456789ab.tmp", ".song.mid.abcdef012345.tmp"};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                          .count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    for (const auto& name : leftovers) {
        testing_support::writeBytes(dir / name, std::string(1 << 20, 'M'));
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    }

    sequence->saveToFile(URL::fileURL(song));
    struct stat st {};
    ASSERT_EQ(::stat(song.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fresh.mid", "song.mid"}));
    EXPECT_EQ(testing_support::readBytes(song), testing_support::readBytes(fresh));
    if (testing_support::haveMido()) {
        const auto theirs = testing_support::midoReading(song);
        ASSERT_TRUE(theirs.has_value()) << "python3-mido reads the saved file";
        EXPECT_EQ(theirs, testing_support::midoReading(fresh));
    }
}
