// The parameter-tree report: exact lines (tabs, double spaces, trailing spaces), the walk over
// nested groups, flag rows and unit words.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "interface/AudioUnitViewController.h"
#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

using TreeReport = PluginViewFixture;

// Builds a parameter whose identifier is "p" plus the address (address 7 gives "p7"), with range 0
// to 4, the given unit and flags, and an optional unit name and value strings.
std::shared_ptr<AUParameter> param(AUParameterAddress address, std::string name, AudioUnitParameterUnit unit,
                                   AudioUnitParameterOptions flags, std::optional<std::string> unitName = {},
                                   std::optional<std::vector<std::string>> strings = {}) {
    return AUParameterTree::createParameter("p" + std::to_string(address), std::move(name), address, 0, 4, unit,
                                            std::move(unitName), flags, std::move(strings));
}

TEST_F(TreeReport, MatchesTheRealTreeLineForLine) {
    open();
    // The QOV_FIXTURES environment variable must name the fixtures folder for this path to be
    // built.
    std::ifstream in(std::string(std::getenv("QOV_FIXTURES")) + "/interface/parameter_tree_report.txt");
    ASSERT_TRUE(in);
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    const auto lines = output.lines();
    // lineIndex finds where the report starts among the lines open() captured, so other lines may
    // come before it. A negative result means the first expected line never appeared.
    const long first = lineIndex(expected.front());
    ASSERT_GE(first, 0);
    // Checks that the whole report fits in the captured lines, so lines[first + i] stays in range.
    ASSERT_LE(first + expected.size(), lines.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(lines[first + i], expected[i]) << "line " << i + 1 << " of the report";
}

TEST_F(TreeReport, OneBlockWithEveryAttribute) {
    auto c = AudioUnitViewController::makeBare();
    // 0xC0030000 is 3221422080 in decimal, the raw value printed on the options line. Its top two
    // bits bring the readable and writable rows, and 0x30000 brings the three display rows.
    auto p = param(7, "Mode", kAudioUnitParameterUnit_Indexed, 0xC0030000u, "steps",
                   std::vector<std::string>{"Slow", "Fast"});
    // A value of 2 prints as "2.0", as do the range bounds 4.0 and 0.0.
    p->setValue(2);
    // An indent of 2 puts two tabs before every line. The block opens with an empty line.
    c->printParameter(*p, 2);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{
                                  "",
                                  "\t\tAudioUnitViewController::printParameter() : Folllowing AU parameter was found... ",
                                  "\t\t- address:  7",
                                  "\t\t- displayName:  Mode",
                                  "\t\t- value:  2.0",
                                  "\t\t- options:  AudioUnitParameterOptions(rawValue: 3221422080)",
                                  "\t\t- The flag value includes the following flags... ",
                                  "\t\t - flag_DisplaySquareRoot",
                                  "\t\t - flag_DisplaySquared",
                                  "\t\t - flag_DisplayCubed",
                                  "\t\t - flag_IsReadable",
                                  "\t\t - flag_IsWritable",
                                  "\t\t- maxValue:  4.0",
                                  "\t\t- minValue:  0.0",
                                  "\t\t- unit: (type 1)  indexed",
                                  "\t\t- unitName:  steps",
                                  "\t\t- valueStrings:  [\"Slow\", \"Fast\"]",
                              }));
}

TEST_F(TreeReport, FlagRowsAndUnitWords) {
    struct Case {
        AudioUnitParameterOptions flags;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {0, {}},
        {0x470000, {" - flag_DisplayMask", " - flag_DisplaySquareRoot", " - flag_DisplaySquared",
                    " - flag_DisplayCubed", " - flag_DisplayCubeRoot", " - flag_DisplayExponential",
                    " - flag_DisplayLogarithmic"}},
        {0x50000, {" - flag_DisplaySquareRoot", " - flag_DisplayCubeRoot", " - flag_DisplayExponential"}},
        {0x10 | 0x8000 | 0x2000000, {" - flag_CFNameRelease", " - flag_MeterReadOnly", " - flag_CanRamp"}},
    };
    auto c = AudioUnitViewController::makeBare();
    for (const auto& k : cases) {
        output.clear();
        // At indent 0 the header has no leading tab, which is why it can be put at the front of
        // each row list unchanged.
        c->verboseFlags(k.flags, 0);
        auto expected = k.rows;
        expected.insert(expected.begin(), "- The flag value includes the following flags... ");
        // A failing case prints its flags in hexadecimal, matching how they are written in the
        // table.
        EXPECT_EQ(output.lines(), expected) << std::hex << k.flags;
    }
    // Unit 26 is the last one with a word. 27 and anything above it, up to 0xFFFFFFFF, get
    // "unknown parameter kind".
    const std::vector<std::pair<std::uint32_t, std::string>> words{
        {0, "generic"}, {2, "boolean"}, {12, "midiController"}, {13, "decibels"}, {22, "BPM"},
        {26, "customUnit"}, {27, "unknown parameter kind"}, {0xFFFFFFFF, "unknown parameter kind"}};
    for (const auto& [raw, word] : words) EXPECT_EQ(AudioUnitViewController::verboseParameterKind(raw), word) << raw;
}

TEST_F(TreeReport, WalkOverGroups) {
    const auto f = kAudioUnitParameterFlag_IsReadable;
    auto inner = AUParameterTree::createGroup("in", "Inner", {param(3, "C", kAudioUnitParameterUnit_Generic, f)});
    auto outer = AUParameterTree::createGroup("out", "Outer", {param(2, "B", kAudioUnitParameterUnit_Generic, f), inner});
    auto empty = AUParameterTree::createGroup("e", "Empty", {});
    // The root holds A at address 1 directly, then Outer (B at 2 plus Inner with C at 3), then a
    // group with no children.
    auto tree = AUParameterTree::createTree(
        {param(1, "A", static_cast<AudioUnitParameterUnit>(27), f), outer, empty});
    auto c = AudioUnitViewController::makeBare();
    c->extractParameters("parameterTree", tree, 0);
    std::vector<std::string> addressLines;
    for (const auto& line : output.lines())
        if (line.find("- address: ") != std::string::npos) addressLines.push_back(line);
    // The root's own parameter is not written; the inner group's comes with the outer group
    // and again one tab deeper.
    EXPECT_EQ(addressLines, (std::vector<std::string>{"\t- address:  2", "\t- address:  3", "\t\t- address:  3"}));

    output.clear();
    // A null tree writes this single line, unlike a real tree whose only group is empty, which
    // writes nothing at all.
    c->extractParameters("parameterTree", nullptr, 0);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"ExtensionViewController: The parameter group has no children."}));

    output.clear();
    c->extractParameters("g", AUParameterTree::createTree({AUParameterTree::createGroup("e2", "Empty", {})}), 0);
    EXPECT_TRUE(output.lines().empty());
}

TEST_F(TreeReport, UnknownUnitAndMissingUnitName) {
    auto c = AudioUnitViewController::makeBare();
    auto p = param(9, "X", static_cast<AudioUnitParameterUnit>(27), kAudioUnitParameterFlag_IsWritable);
    // At indent 1 each line carries one tab.
    c->printParameter(*p, 1);
    const auto lines = output.lines();
    // An unknown unit still shows its raw number in the type field.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\t- unit: (type 27)  unknown parameter kind"), lines.end());
    // A parameter without a unit name prints nothing after the two spaces, and one without value
    // strings prints an empty list.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\t- unitName:  "), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\t- valueStrings:  []"), lines.end());
}

}  // namespace
