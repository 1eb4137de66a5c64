// An atomic write works for every name the file system accepts: the temporary file beside the
// target must not need a longer name than the target itself (names may be 255 bytes long, and
// preset names typed by users end up in them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/FileManager.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

TEST(FileManagerLongNames, atomicWritesWorkUpToTheLongestFileName) {
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    for (std::size_t length : {10u, 200u, 230u, 246u, 255u}) {
        const std::string name = std::string(length - 9, 'p') + ".aupreset";
        const std::string path = tmp / name;
        for (const char* content : {"first", "second"}) {  // creates, then replaces
            auto written = fm->writeAtomically(path, content);
            ASSERT_TRUE(written) << length << ": " << written.error().localizedDescription;
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            EXPECT_EQ(s.str(), content) << length;
        }
        std::filesystem::remove(path);
    }
    // Only the targets were ever left behind, never a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    // A name longer than the file system takes still fails, with the target's name in the text.
    auto tooLong = fm->writeAtomically(tmp / std::string(256, 'q'), "x");
    ASSERT_FALSE(tooLong);
    EXPECT_NE(tooLong.error().localizedDescription.find("qqqq"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
