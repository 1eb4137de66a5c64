// Preset files that cost far more to read than any preset could: a small binary file whose
// shared references unfold into a vast tree, and files that are not files at all. Each is
// refused with one line naming the cause, quickly and without touching the preset.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/QOVPreset.h"
#include "support/FifoGuard.h"
#include "support/TempFolder.h"

namespace {

constexpr AudioComponentDescription kUnit{fourCC("aumf"), fourCC("qvfl"), fourCC("ZRKT"), 0, 0};

void bigEndian(std::string& out, std::uint64_t v, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// A binary preset with this unit's codes and one extra key holding `levels` nested arrays, each
// naming the next one twice: 2^levels values once read, from a file of a few hundred bytes.
std::string sharedReferencePreset(unsigned levels) {
    std::vector<std::string> objects;
    auto integer = [](std::uint32_t v) {
        std::string o = "\x12";
        bigEndian(o, v, 4);
        return o;
    };
    auto ascii = [](const std::string& s) { return static_cast<char>(0x50 | s.size()) + s; };
    const std::vector<std::string> keys = {"type", "subtype", "manufacturer", "name", "extra"};
    const std::size_t firstKey = 1, firstValue = firstKey + keys.size(), firstLevel = firstValue + keys.size();
    const std::size_t one = firstLevel + levels;
    std::string root(1, static_cast<char>(0xD0 | keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) root += static_cast<char>(firstKey + i);
    for (std::size_t i = 0; i < keys.size(); ++i) root += static_cast<char>(firstValue + i);
    objects.push_back(root);
    for (const auto& k : keys) objects.push_back(ascii(k));
    objects.push_back(integer(kUnit.componentType));
    objects.push_back(integer(kUnit.componentSubType));
    objects.push_back(integer(kUnit.componentManufacturer));
    objects.push_back(ascii("Shared"));
    objects.push_back("\xA2" + std::string(2, static_cast<char>(firstLevel)));
    for (unsigned l = 0; l < levels; ++l) {
        const auto next = static_cast<char>(l + 1 < levels ? firstLevel + l + 1 : one);
        objects.push_back("\xA2" + std::string(2, next));
    }
    objects.push_back(integer(1));

    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (auto o : offsets) bigEndian(out, o, 2);
    out += std::string(6, '\0');
    out += '\x02';  // offset size
    out += '\x01';  // reference size
    bigEndian(out, objects.size(), 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

// An XML preset of this unit with `params` parameters in one group.
std::string xmlPreset(std::size_t params) {
    std::string xml = fmt::format(
        "<plist version=\"1.0\"><dict><key>type</key><integer>{}</integer><key>subtype</key><integer>{}</integer>"
        "<key>manufacturer</key><integer>{}</integer><key>group 0</key><dict>"
        "<key>identifier</key><string>kParameters</string>",
        kUnit.componentType, kUnit.componentSubType, kUnit.componentManufacturer);
    for (std::size_t i = 0; i < params; ++i) {
        xml += fmt::format("<key>param {}</key><dict><key>address</key><integer>{}</integer><key>identifier</key>"
                           "<string>p</string><key>value</key><real>0.5</real></dict>",
                           i, i);
    }
    return xml + "</dict></dict></plist>";
}

struct Sink : QOVPresetDelegate {
    std::size_t count = 0;
    void onFoundParameter(std::int64_t, const std::string&, AUParameterAddress, AUValue) override { ++count; }
};

class PresetFileLimits : public ::testing::Test {
protected:
    void SetUp() override { testing_support::drainMainQueue(); }
    std::vector<std::string> lines() {
        testing_support::drainMainQueue();
        auto l = out.lines();
        out.clear();
        return l;
    }
    testing_support::TempFolder tmp;
    testing_support::CapturedOutput out;
};

TEST_F(PresetFileLimits, AFileBeyondWhatAPresetHoldsIsRefusedWithItsCause) {
    const std::string bomb = sharedReferencePreset(17);  // about 260000 values
    ASSERT_LT(bomb.size(), 400u);
    tmp.write("shared.aupreset", bomb);
    tmp.write("wide.aupreset", xmlPreset(1100));  // about 4400 values

    struct Case {
        const char* file;
        const char* format;
        const char* cause;
    };
    for (const Case& c : {Case{"shared.aupreset", "binary",
                               "The property list holds more than 4096 values (shared references counted each time "
                               "they are used)."},
                          Case{"wide.aupreset", "XML", "The property list holds more than 4096 values. (line 1)"}}) {
        SCOPED_TRACE(c.file);
        QOVPreset preset;
        Sink sink;
        EXPECT_FALSE(preset.load(tmp / c.file, &sink));
        EXPECT_EQ(sink.count, 0u);
        EXPECT_FALSE(preset.checkDescription(kUnit)) << "nothing of the file was taken";
        EXPECT_EQ(lines(), std::vector<std::string>{fmt::format(
                               "QOVPreset::loadFromFile() : ERROR: Could not read the file '{}': {}, Format: {}",
                               tmp / c.file, c.cause, c.format)});
    }

    // The same shapes at a size a preset really has still read: far more parameters than
    // the plug-in has, and a little sharing.
    tmp.write("large.aupreset", xmlPreset(300));
    tmp.write("small-shared.aupreset", sharedReferencePreset(4));
    for (const char* file : {"large.aupreset", "small-shared.aupreset"}) {
        QOVPreset preset;
        Sink sink;
        EXPECT_TRUE(preset.load(tmp / file, &sink)) << file;
        EXPECT_TRUE(preset.checkDescription(kUnit)) << file;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(PresetFileLimits, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    testing_support::makeFifo(tmp / "pipe.aupreset");
    QOVPreset preset;
    bool loaded = true;
    ASSERT_TRUE(testing_support::returnsWithoutWaitingOn(tmp / "pipe.aupreset",
                                                         [&] { loaded = preset.load(tmp / "pipe.aupreset"); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(lines(), std::vector<std::string>{"QOVPreset::loadFromFile() : ERROR: The file is not readable. The file "
                                                "\u201Cpipe.aupreset\u201D couldn\u2019t be opened because it is a "
                                                "named pipe, not a regular file."});
}

}  // namespace
