/*
 * Checks isSafePathComponent, itemURL and uppercased: a name is accepted only as one non-empty
 * component that is not "." or "..", with no slash and no control byte such as NUL, tab, line feed
 * or 0x7F, and itemURL joins exactly the accepted names onto a folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/PathNames.h"

namespace {

TEST(PathNames, OnlySingleComponentsAreAccepted) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"Slow Jet", true},
        {"Gr\xC3\xBC\xC3\x9F""e.aupreset", true},
        {".hidden", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"../escape", false},
        {std::string("nul\0byte", 8), false},
        {"line\nfeed", false},
        {"tab\there", false},
        {"del\x7F", false},
    };
    const URL folder = URL::fileURL("/data/Presets/User", true);
    for (const auto& c : cases) {
        // Acceptance and joining must agree case by case, and a joined path is the folder path, a
        // slash, then the name unchanged.
        EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name;
        const auto joined = itemURL(folder, c.name);
        EXPECT_EQ(joined.has_value(), c.safe) << c.name;
        if (joined) {
            EXPECT_EQ(joined->path(), "/data/Presets/User/" + c.name);
        }
    }
}

TEST(PathNames, UppercasedChangesOnlyAsciiLetters) {
    const struct {
        std::string text, upper;
    } cases[] = {
        {"", ""},
        {"aupreset", "AUPRESET"},
        {"AUPreset", "AUPRESET"},
        {"fullState", "FULLSTATE"},
        {"a-z_0@9[`{~", "A-Z_0@9[`{~"},
        // UTF-8 bytes stay as they are: "Ã©" is é, and no byte above 0x7F changes.
        {"cafÃ©.pdf", "CAFÃ©.PDF"},
        {std::string("x\0y", 3), std::string("X\0Y", 3)},
    };
    // Only a-z change; NUL, bytes above 0x7F and neighbours such as '`' and '{' stay.
    for (const auto& c : cases) EXPECT_EQ(uppercased(c.text), c.upper) << c.text;
}

}  // namespace
