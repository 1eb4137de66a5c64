// The audio unit's full state, factory presets and user presets as a host and the plug-in's
// view use them: state round trips, foreign states and files that must change nothing, values
// out of range, factory numbering from the folder listing, user presets saved and loaded by
// name, names that must never become paths, failed saves, the random preset generator, and two
// units in one process that must not reach into each other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kernel/ParameterAddresses.h"
#include "common/Capitals.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "support/AudioUnitHost.h"
#include "support/FifoGuard.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

namespace fs = std::filesystem;
using qovtest::AudioUnitHost;
using Lines = std::vector<std::string>;
using Values = std::map<AUParameterAddress, float>;

using namespace ParameterAddress;

namespace {

// U is the class-name prefix of the unit's own log lines, so each expected problem line is built
// as U + "::method : ERROR: ..." and compared whole.
const std::string U = "QOV_Dudurod_Extension_AudioUnit";

// Component codes as numbers, from python3: struct.unpack('>I', b'aumf') and so on.
constexpr std::uint64_t kAumf = 1635085670;
// kQvfl and kZRKT are the subtype and manufacturer that fullState reports in the first test. kAufx
// is only used to build a mismatched type.
constexpr std::uint64_t kQvfl = 1903584876;
constexpr std::uint64_t kZRKT = 1515342676;
constexpr std::uint64_t kZRKU = 1515342677;  // one letter off
constexpr std::uint64_t kAufx = 1635083896;

// The defaults are the unit's own description, so `{}` gives a matching state or file, and a brace
// list with one field changed gives a foreign one.
struct Codes {
    std::uint64_t type = kAumf;
    std::uint64_t subtype = kQvfl;
    std::uint64_t manufacturer = kZRKT;
};

// One parameter entry of a hand-made state: any address and value the dictionary can carry.
struct Entry {
    PlistValue address;
    PlistValue value;
};

// A preset dictionary written by hand, independent of the preset writer: one group holding
// the given entries.
PlistDictionary handState(Codes codes, const std::vector<Entry>& entries) {
    // The group's count is taken from entries.size(), so it always agrees with the number of
    // "param N" keys written below.
    PlistDictionary group{{"identifier", PlistValue("kParameters")},
                          {"count", PlistValue(std::int64_t(entries.size()))}};
    // Keys are numbered by position ("param 0", "param 1", ...). Every entry carries the same
    // identifier "p", so only the address tells entries apart.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        group.emplace("param " + std::to_string(i),
                      PlistValue(PlistDictionary{{"address", entries[i].address},
                                                 {"identifier", PlistValue("p")},
                                                 {"value", entries[i].value}}));
    }
    // A single group is written, so the top-level count is 1. The number is 0 and the link is an
    // empty string.
    return PlistDictionary{{"version", PlistValue(std::int64_t(1))},
                           {"type", PlistValue(codes.type)},
                           {"manufacturer", PlistValue(codes.manufacturer)},
                           {"subtype", PlistValue(codes.subtype)},
                           {"number", PlistValue(std::int64_t(0))},
                           {"name", PlistValue("Hand Made")},
                           {"count", PlistValue(std::int64_t(1))},
                           {"group 0", PlistValue(std::move(group))},
                           {"link", PlistValue("")}};
}

// The same as an ".aupreset" file, written as XML text by hand.
std::string presetXml(Codes codes, const std::vector<std::pair<AUParameterAddress, double>>& params) {
    // These files have no count or number keys, yet the tests load them, so applying a file does
    // not depend on those keys.
    std::string xml = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>version</key><integer>1</integer>\n<key>type</key><integer>{}</integer>\n"
        "<key>subtype</key><integer>{}</integer>\n<key>manufacturer</key><integer>{}</integer>\n"
        "<key>name</key><string>File</string>\n<key>group 0</key>\n<dict>\n"
        "<key>identifier</key><string>kParameters</string>\n",
        codes.type, codes.subtype, codes.manufacturer);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // fmt writes each double in its shortest round-trip form, so 0.45 appears as "0.45" and
        // reads back as the same double.
        xml += fmt::format(
            "<key>param {}</key><dict><key>address</key><integer>{}</integer>"
            "<key>identifier</key><string>p</string><key>value</key><real>{}</real></dict>\n",
            i, params[i].first, params[i].second);
    }
    // This closes the group dictionary, then the top dictionary, then the plist.
    return xml + "</dict>\n</dict>\n</plist>\n";
}

// Every file and folder below `root`, as relative paths.
std::vector<std::string> treeBelow(const std::string& root) {
    // Hidden entries such as dot-prefixed temporary files and folders are included, because
    // recursive_directory_iterator does not skip them.
    std::vector<std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(root)) items.push_back(fs::relative(e.path(), root));
    // The paths are sorted so that two snapshots of the same tree compare equal, whatever order
    // the directory iteration yields.
    std::sort(items.begin(), items.end());
    return items;
}

// The value of `address` in a preset dictionary, searched through every group.
std::optional<double> valueIn(const PlistDictionary& dict, AUParameterAddress address) {
    // rfind(prefix, 0) == 0 is a prefix test. Only keys beginning "group " whose value is a
    // dictionary are searched.
    for (const auto& [key, group] : dict) {
        if (key.rfind("group ", 0) != 0 || !group.dictionary()) continue;
        for (const auto& [pkey, param] : *group.dictionary()) {
            const auto* p = param.dictionary();
            // An entry whose key lacks the "param " prefix, or that is not a dictionary, is
            // skipped. The at() calls below throw if a param dictionary has no address or value.
            if (pkey.rfind("param ", 0) != 0 || !p) continue;
            const auto* a = p->at("address").integer();
            // The first matching address wins. numberAsDouble lets integer and real values compare
            // alike; for example a stored 64 equals 64.0.
            if (a && a->uint64Value() == address) return p->at("value").numberAsDouble();
        }
    }
    return std::nullopt;
}

// This yields an empty dictionary when the file does not parse or its root is not a dictionary, so
// valueIn then answers nullopt.
PlistDictionary readPlistFile(const std::string& path) {
    auto parsed = PropertyListSerialization::propertyList(testing_support::TempFolder::readFile(path));
    if (!parsed || !parsed->dictionary()) return {};
    return *parsed->dictionary();
}

class AudioUnitPresetsTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp ends the test before any body runs if the host cannot make the unit.
    void SetUp() override {
        auto made = host.instantiate();
        ASSERT_TRUE(made.has_value());
        unit = *made;
        // Lines printed while instantiating are discarded, so problems() in each test sees only
        // what the test itself caused.
        host.takeLines();
    }

    // An empty relative path gives the Documents folder itself, with no trailing slash.
    std::string documents(const std::string& relative = "") {
        return host.deliverable().documentsPath() + (relative.empty() ? "" : "/" + relative);
    }
    // Called with no argument, these yield the folder path ending in a slash, e.g.
    // ".../Presets/Factory/".
    std::string factory(const std::string& file = "") { return documents("Presets/Factory/" + file); }
    std::string user(const std::string& file = "") { return documents("Presets/User/" + file); }

    // Lets the factory folder hold exactly these files (relative path -> content).
    void replaceFactoryFolder(const std::vector<std::pair<std::string, std::string>>& files) {
        // The folder is removed and remade, so any installed presets are gone and the numbering
        // depends only on the files given here.
        fs::remove_all(factory());
        fs::create_directories(factory());
        for (const auto& [name, content] : files) host.deliverable().writeDocument("Presets/Factory/" + name, content);
    }

    // Every parameter's value as the kernel holds it.
    static Values values(QOV_Dudurod_Extension_AudioUnit& u) {
        // Every row of kTable is read back through getParameter. Keying by address lets EXPECT_EQ
        // compare whole parameter sets with exact float equality.
        Values v;
        for (const auto& row : QOV_Dudurod_Extension_Parameters::kTable) v[row.address] = u.getParameter(int(row.address));
        return v;
    }
    Values values() { return values(*unit); }

    // The lines printed since the last call that report a problem.
    Lines problems() {
        // takeLines consumes the lines, so two calls in a row never report the same line twice.
        Lines found;
        for (const auto& line : host.takeLines()) {
            if (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // The host owns the deliverable folder that every documents(), factory() and user() path
    // points into.
    AudioUnitHost host;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
};

}  // namespace

// ---- Full state ---------------------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, FullStateDescribesTheUnitAndRoundTrips) {
    // This is the state read straight after SetUp, so it holds the default values.
    const PlistDictionary initial = *unit->fullState();
    EXPECT_EQ(*initial.at("name").string(), "QOV Dudurod Preset");
    EXPECT_EQ(initial.at("version").integer()->int64Value(), 1);
    EXPECT_EQ(initial.at("type").integer()->uint64Value(), kAumf);
    EXPECT_EQ(initial.at("subtype").integer()->uint64Value(), kQvfl);
    EXPECT_EQ(initial.at("manufacturer").integer()->uint64Value(), kZRKT);
    // Three groups are expected, with 3, 11 and 11 parameters: 25 entries in all.
    EXPECT_EQ(initial.at("count").integer()->int64Value(), 3);
    std::vector<std::int64_t> groupSizes;
    for (const char* key : {"group 0", "group 1", "group 2"}) {
        groupSizes.push_back(*initial.at(key).dictionary()->at("count").integer()->int64Value());
    }
    EXPECT_EQ(groupSizes, (std::vector<std::int64_t>{3, 11, 11}));
    // valueIn returns optional<double>, and the comparison passes only if the address is present
    // and equals 17.0.
    EXPECT_EQ(valueIn(initial, kDudurodDepthController), 17.0) << "the default Depth controller";

    unit->setParameter(kDudurodDelay, 0.7f);
    unit->setParameter(kDudurodDepthController, 40.0f);
    unit->setParameter(kDudurodLFOModulation, 0.0f);
    const Values saved = values();
    const PlistDictionary state = *unit->fullState();
    // The kernel holds floats, so the state carries double(0.7f), about 0.699999988, not the
    // double 0.7.
    EXPECT_EQ(valueIn(state, kDudurodDelay), double(0.7f)) << "every read is built from the live values";

    // Every value set here differs from the saved one, so the restore below has to change each of
    // them.
    unit->setParameter(kDudurodDelay, 0.2f);
    unit->setParameter(kDudurodDepthController, 90.0f);
    unit->setParameter(kDudurodLFOModulation, 1.0f);
    // Lines from the setParameter calls are dropped, so problems() checks only what setFullState
    // printed.
    host.takeLines();
    unit->setFullState(state);
    EXPECT_EQ(values(), saved);
    EXPECT_TRUE(problems().empty());
    // Reading the state back after restoring it yields the very dictionary that was applied.
    EXPECT_EQ(*unit->fullState(), state);
}

TEST_F(AudioUnitPresetsTest, AForeignOrAbsentStateChangesNoValue) {
    // Both entries differ from the current values, so applying either one would show in values().
    const std::vector<Entry> entries{{PlistValue(std::uint64_t(kDudurodDelay)), PlistValue(0.9)},
                                     {PlistValue(std::uint64_t(kDudurodDepthController)), PlistValue(99.0)}};
    const struct {
        const char* name;
        std::optional<PlistDictionary> state;
    } cases[] = {
        {"manufacturer", handState({kAumf, kQvfl, kZRKU}, entries)},
        {"type", handState({kAufx, kQvfl, kZRKT}, entries)},
        {"subtype", handState({kAumf, kAumf, kZRKT}, entries)},
        {"absent", std::nullopt},
    };
    // Delay is set to 0.4 so that a foreign state carrying 0.9 would visibly change it.
    unit->setParameter(kDudurodDelay, 0.4f);
    const Values before = values();
    const PlistDictionary stateBefore = *unit->fullState();
    host.takeLines();
    // before and stateBefore are fixed outside the loop, so no case may change anything. The
    // absent state gets the same single error line as the foreign ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit->setFullState(c.state);
        EXPECT_EQ(values(), before);
        EXPECT_EQ(problems(), Lines{U + "::fullState : ERROR: The component description of the patch does not match."});
        EXPECT_EQ(*unit->fullState(), stateBefore);
    }
}

// The entries run as follows. Delay 7.5 clamps to 1, Depth -2 to 0, and DepthController 300 to
// 255. The NaN for Rate is skipped. Address 1<<40 is skipped. Feedback 0.3 applies after the
// skipped entries, so a bad entry does not end the restore.
TEST_F(AudioUnitPresetsTest, StateValuesAreClampedToTheirRangeAndUnusableEntriesSkipped) {
    const Values defaults = values();
    unit->setFullState(
        handState({}, {
                          {PlistValue(std::uint64_t(kDudurodDelay)), PlistValue(7.5)},              // above 1
                          {PlistValue(std::uint64_t(kDudurodDepth)), PlistValue(-2.0)},             // below 0
                          {PlistValue(std::uint64_t(kDudurodDepthController)), PlistValue(300.0)},  // above 255
                          {PlistValue(std::uint64_t(kDudurodRate)), PlistValue(std::nan(""))},
                          {PlistValue(std::uint64_t(1) << 40), PlistValue(0.5)},
                          {PlistValue(std::uint64_t(kDudurodFeedback)), PlistValue(0.3)},
                      }));
    // Rate is absent from the overrides because its NaN entry leaves the default in place.
    Values expected = defaults;
    expected[kDudurodDelay] = 1.0f;
    expected[kDudurodDepth] = 0.0f;
    expected[kDudurodDepthController] = 255.0f;
    expected[kDudurodFeedback] = 0.3f;
    EXPECT_EQ(values(), expected);

    const Lines lines = problems();
    // Clamping logs nothing. Exactly two lines are expected, in entry order: the NaN entry first,
    // then the out-of-range address, which is 1099511627776 printed in decimal.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("no finite number"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], U + "::onFoundParameter() : WARNING: The address 1099511627776 is out of range; skipped.");
}

// ---- Factory presets ----------------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, FactoryNumbersCountEveryEntryOfTheFolder) {
    // Listed in byte order: ".aupreset" (no extension), "Extras", "a.aupreset", "b.txt",
    // "c.AUPRESET".
    replaceFactoryFolder({{".aupreset", presetXml({}, {{kDudurodDelay, 0.9}})},
                          {"Extras/d.aupreset", presetXml({}, {{kDudurodDelay, 0.9}})},
                          {"a.aupreset", presetXml({}, {{kDudurodDelay, 0.3}})},
                          {"b.txt", "not a preset"},
                          {"c.AUPRESET", presetXml({}, {{kDudurodDelay, 0.6}, {kDudurodDepth, 0.45}})}});
    // Numbers are positions in the byte-order listing, counting every entry: ".aupreset" 0,
    // "Extras" 1, "a.aupreset" 2, "b.txt" 3, "c.AUPRESET" 4. Only a and c are listed, and the
    // uppercase extension is accepted.
    std::vector<std::pair<std::string, NSInteger>> listed;
    for (const auto& p : unit->factoryPresets()) listed.emplace_back(p->name, p->number);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, NSInteger>>{{"a", 2}, {"c", 4}}));

    // The number chooses the preset; a name from the host plays no part in finding the file.
    host.takeLines();
    // Number 4 alone picks c.AUPRESET. The path-like name is ignored, and currentPreset afterwards
    // reports the name "c" taken from the listing.
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("../../elsewhere", 4));
    EXPECT_EQ(unit->getParameter(kDudurodDelay), 0.6f);
    EXPECT_EQ(unit->getParameter(kDudurodDepth), 0.45f);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "c");
    EXPECT_EQ(unit->currentPreset()->number, 4);
    EXPECT_TRUE(problems().empty());

    // A number between presets names no preset.
    const Values before = values();
    // Number 3 is b.txt's place, which is no preset. The values and the current selection stay as
    // they were.
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("b", 3));
    EXPECT_EQ(problems(), Lines{U + "::currentPreset : ERROR: The preset number 3 is invalid."});
    EXPECT_EQ(values(), before);
    EXPECT_EQ(unit->currentPreset()->name, "c");
}

TEST_F(AudioUnitPresetsTest, RefusedFactorySelectionsChangeNothing) {
    // Byte order numbers these Alien 0, Gone 1, Good 2. Alien's manufacturer differs from the
    // unit's by one letter.
    replaceFactoryFolder({{"Alien.aupreset", presetXml({kAumf, kQvfl, kZRKU}, {{kDudurodDelay, 0.9}})},
                          {"Gone.aupreset", presetXml({}, {{kDudurodDelay, 0.9}})},
                          {"Good.aupreset", presetXml({}, {{kDudurodDelay, 0.35}})}});
    const Values before = values();

    // Before the host has read the list, no number is valid.
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Good", 2));
    EXPECT_EQ(problems(), Lines{U + "::currentPreset : ERROR: The preset number 2 is invalid."});

    // Alien is listed too, so the description is checked only when a preset is selected, not when
    // the folder is listed.
    ASSERT_EQ(unit->factoryPresets().size(), 3u);
    // The file is removed after listing. Number 1 still maps to "Gone", and opening it fails with
    // the missing-file line.
    fs::remove(factory("Gone.aupreset"));
    host.takeLines();
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Gone", 1));
    EXPECT_EQ(problems(), Lines{U + "::currentPreset : ERROR: The preset file 'Gone.aupreset' does not exist."});

    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Alien", 0));
    EXPECT_EQ(problems(),
              Lines{U + "::currentPreset : ERROR: The component description of the preset 'Alien' does not match."});

    // None of the three refused selections changed a value or set a current preset.
    EXPECT_EQ(values(), before);
    EXPECT_FALSE(unit->currentPreset());

    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Good", 2));
    EXPECT_EQ(unit->getParameter(kDudurodDelay), 0.35f);
    // Passing nullptr clears only the selection; the parameter values loaded from Good stay.
    unit->setCurrentPreset(nullptr);
    EXPECT_FALSE(unit->currentPreset());
    EXPECT_EQ(unit->getParameter(kDudurodDelay), 0.35f) << "clearing the selection keeps the values";
}

// ---- User presets -------------------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, AMissingUserPresetIsAnInvalidFilePath) {
    Error error;
    // A user preset is named with number -1 and looked up as "<name>.aupreset". The failure sets
    // this domain and code in the Error and prints one line.
    EXPECT_FALSE(unit->presetState(AUAudioUnitPreset("Nothing Here", -1), error));
    EXPECT_EQ(error.domain, "NSOSStatusErrorDomain");
    EXPECT_EQ(error.code, -66742);
    EXPECT_EQ(problems(), Lines{U + "::presetState() : ERROR: The preset file 'Nothing Here.aupreset' does not exist."});

    // Selecting it runs through presetState, so that line comes first, then currentPreset's own
    // line. No preset becomes current.
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Nothing Here", -1));
    EXPECT_EQ(problems(), (Lines{U + "::presetState() : ERROR: The preset file 'Nothing Here.aupreset' does not exist.",
                                 U + "::currentPreset : ERROR: Unable to restore set for preset Nothing Here"}));
    EXPECT_FALSE(unit->currentPreset());
}

TEST_F(AudioUnitPresetsTest, MySoundIsSavedAndLoadedByName) {
    EXPECT_TRUE(unit->supportsUserPresets());
    unit->setParameter(kDudurodDelay, 0.7f);
    unit->setParameter(kDudurodDepth, 0.35f);
    unit->setParameter(kDudurodRateController, 64.0f);
    const Values saved = values();
    // The save writes "My Sound.aupreset" into Presets/User, with the extension added.
    ASSERT_TRUE(unit->savePreset("My Sound"));
    const PlistDictionary file = readPlistFile(user("My Sound.aupreset"));
    // The file stores the float value widened to double. RateController 64 is exact in both types.
    EXPECT_EQ(valueIn(file, kDudurodDelay), double(0.7f));
    EXPECT_EQ(valueIn(file, kDudurodRateController), 64.0);
    EXPECT_EQ(file.at("manufacturer").integer()->uint64Value(), kZRKT);

    unit->setParameter(kDudurodDelay, 0.1f);
    unit->setParameter(kDudurodDepth, 0.9f);
    unit->setParameter(kDudurodRateController, 18.0f);
    const Values changed = values();
    host.takeLines();

    // The file name is taken as given: without its extension there is no such file.
    EXPECT_FALSE(unit->loadPreset("My Sound"));
    // loadPreset takes its argument as the file name exactly, and its error line shows the full
    // path without any extension added.
    EXPECT_EQ(problems(), Lines{U + "::loadPreset() : ERROR: The preset '" + user("My Sound") + "' does not exist."});

    // Reading a user preset's state applies nothing by itself.
    Error error;
    // presetState, unlike loadPreset, adds the extension itself, so the bare name finds the file.
    const auto state = unit->presetState(AUAudioUnitPreset("My Sound", -1), error);
    ASSERT_TRUE(state);
    EXPECT_EQ(valueIn(*state, kDudurodDelay), double(0.7f));
    EXPECT_EQ(values(), changed);

    // Given the full file name, loadPreset applies all three saved values and prints no problem.
    EXPECT_TRUE(unit->loadPreset("My Sound.aupreset"));
    EXPECT_EQ(values(), saved);
    EXPECT_TRUE(problems().empty());

    // Selected by a host as a user preset.
    unit->setParameter(kDudurodDelay, 0.1f);
    // Number -1 marks a user preset. After loading, currentPreset returns the same shared object
    // the host passed in.
    auto mine = std::make_shared<AUAudioUnitPreset>("My Sound", -1);
    unit->setCurrentPreset(mine);
    EXPECT_EQ(values(), saved);
    EXPECT_EQ(unit->currentPreset(), mine);
}

TEST_F(AudioUnitPresetsTest, NamesThatAreNotOneFileNameAreRefused) {
    // The name built from ("nul\0x", 5) keeps its embedded NUL, since that constructor takes an
    // explicit length. The other names hold separators, dot entries, an empty string, a newline
    // and DEL.
    const std::string names[] = {"../x", "a/b", "", ".", "..", "line\nfeed", std::string("nul\0x", 5), "del\x7F"};
    ASSERT_TRUE(unit->savePreset("Kept"));
    // The snapshot covers the whole deliverable root, including the user preset just saved, so any
    // stray write anywhere shows.
    const auto tree = treeBelow(host.deliverable().root().path());
    host.takeLines();
    for (const auto& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_FALSE(unit->savePreset(name));
        EXPECT_FALSE(unit->saveFactoryPreset(name));
        EXPECT_FALSE(unit->loadPreset(name));
        Error error;
        EXPECT_FALSE(unit->presetState(AUAudioUnitPreset(name, -1), error));
        EXPECT_EQ(error.code, -66742);
        const Lines lines = problems();
        // Each of the four calls logs exactly one refusal line, and presetState reports the same
        // code as a missing file.
        ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
        for (const auto& line : lines) {
            EXPECT_NE(line.find("is not a valid file name."), std::string::npos) << line;
            // No byte below 0x20 and no 0x7F may appear in a logged line, even when the refused
            // name contains one.
            for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7F) << "a raw control character in " << line;
        }
    }
    // No folder or file was made or touched, including by saveFactoryPreset.
    EXPECT_EQ(treeBelow(host.deliverable().root().path()), tree) << "nothing written anywhere";
}

TEST_F(AudioUnitPresetsTest, AFailedSaveAnswersFalse) {
    // A folder where the file should go cannot be replaced by the preset.
    fs::create_directories(user("Blocked.aupreset"));
    EXPECT_FALSE(unit->savePreset("Blocked"));
    // A plain file where the user folder should be.
    fs::remove_all(documents("Presets/User"));
    // A plain file now stands where the User folder should be.
    host.deliverable().writeDocument("Presets/User", "in the way");
    EXPECT_FALSE(unit->savePreset("Anything"));
    // The failed save left the blocking file and its contents untouched.
    EXPECT_EQ(host.deliverable().root().read("Documents/Presets/User"), "in the way");
    const Lines lines = problems();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    // Both failures are reported by the preset writer only, with no line carrying the unit's
    // prefix.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("QOVPreset::saveToFile() : ERROR: ", 0), 0u) << line;
}

// Saving over a preset the user keeps private leaves it private (the file is replaced, its
// permissions are not); the file holds the new values, as plistlib would read them.
TEST_F(AudioUnitPresetsTest, ASaveOverAPrivatePresetKeepsItPrivate) {
    unit->setParameter(kDudurodDelay, 0.2f);
    ASSERT_TRUE(unit->savePreset("Private"));
    const std::string path = user("Private.aupreset");
    // 0600 grants read and write to the owner only.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    unit->setParameter(kDudurodDelay, 0.8f);
    ASSERT_TRUE(unit->savePreset("Private"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits along with the setuid, setgid and sticky bits. On failure
    // the mode is printed in octal.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(valueIn(readPlistFile(path), kDudurodDelay), double(0.8f));
    EXPECT_TRUE(problems().empty());
}

TEST_F(AudioUnitPresetsTest, APickedFileIsAppliedOnlyWhenItBelongsToThisUnit) {
    // The picked files sit at the deliverable root, outside both preset folders, as a file chosen
    // by the user would.
    const std::string folder = host.deliverable().root().path();
    host.deliverable().root().write(
        "alien.aupreset", presetXml({kAumf, kQvfl, kZRKU}, {{kDudurodDelay, 0.9}, {kDudurodDepthController, 99}}));
    // The XML is cut off, so it cannot be parsed.
    host.deliverable().root().write("broken.aupreset", "<plist version=\"1.0\"><dict><key>type</key>");
    host.deliverable().root().write("mine.aupreset",
                                    presetXml({}, {{kDudurodDelay, 0.55}, {kDudurodDepthController, 30}}));
    const Values before = values();

    // The alien file parses but fails the description check, and nothing is applied.
    EXPECT_FALSE(unit->loadPresetFile(URL::fileURL(folder + "/alien.aupreset")));
    EXPECT_EQ(values(), before);
    EXPECT_EQ(problems(),
              Lines{U + "::loadPresetFile() : ERROR: The component description of the loaded preset does not match."});

    // A file that cannot be read ends with the reader's line naming the cause, not with a
    // claim about a description it never read.
    EXPECT_FALSE(unit->loadPresetFile(URL::fileURL(folder + "/broken.aupreset")));
    EXPECT_EQ(values(), before);
    const Lines lines = problems();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Exactly one line is printed: the reader's, naming the path and then, after the colon, the
    // parse failure.
    EXPECT_TRUE(lines[0].starts_with("QOVPreset::loadFromFile() : ERROR: Could not read the file '" + folder +
                                     "/broken.aupreset': "))
        << lines[0];

    // Only the two addresses in the file change. Every other parameter keeps its value from
    // before, so a partial file is applied entry by entry.
    EXPECT_TRUE(unit->loadPresetFile(URL::fileURL(folder + "/mine.aupreset")));
    Values expected = before;
    expected[kDudurodDelay] = 0.55f;
    expected[kDudurodDepthController] = 30.0f;
    EXPECT_EQ(values(), expected);
}

// ---- Files that are not presets ------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, ANamedPipeWherePresetsAreReadIsRefusedAtOnce) {
    // Each way a preset file is read, pointed at a named pipe that no one ever writes to.
    replaceFactoryFolder({{"Pipe.aupreset", presetXml({}, {{kDudurodDelay, 0.9}})}});
    // The user folder must exist before a pipe can be made inside it.
    fs::create_directories(user());
    const std::string picked = host.deliverable().root() / "picked.aupreset";
    testing_support::makeFifo(picked);
    testing_support::makeFifo(user("Pipe.aupreset"));
    // The factory entry is still a regular file here, so it is listed as number 0.
    ASSERT_EQ(unit->factoryPresets().size(), 1u);
    // Swapped for a pipe after the host read the list.
    fs::remove(factory("Pipe.aupreset"));
    testing_support::makeFifo(factory("Pipe.aupreset"));
    const Values before = values();
    host.takeLines();

    struct Case {
        const char* label;
        std::string pipe;
        std::function<void()> call;
    };
    // Every case writes its result into answer.
    bool answer = true;
    const std::vector<Case> cases = {
        {"loadPreset", user("Pipe.aupreset"), [&] { answer = unit->loadPreset("Pipe.aupreset"); }},
        {"loadPresetFile", picked, [&] { answer = unit->loadPresetFile(URL::fileURL(picked)); }},
        {"presetState", user("Pipe.aupreset"),
         [&] {
             Error error;
             answer = unit->presetState(AUAudioUnitPreset("Pipe", -1), error).has_value();
         }},
        {"currentPreset (factory)", factory("Pipe.aupreset"),
         [&] {
             unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Pipe", 0));
             answer = unit->currentPreset() != nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // answer is reset to true, so a call that never assigns it fails the EXPECT_FALSE below.
        answer = true;
        // The guard fails if the call blocks on the pipe, and ASSERT then stops the test instead
        // of going on to later cases.
        ASSERT_TRUE(testing_support::returnsWithoutWaitingOn(c.pipe, c.call)) << "the read waited on the pipe";
        EXPECT_FALSE(answer);
        EXPECT_EQ(values(), before);
        const std::string name = fs::path(c.pipe).filename();
        // Each entry point gives exactly one line, the reader's, using the pipe's file name in
        // curly quotes.
        EXPECT_EQ(problems(), Lines{"QOVPreset::loadFromFile() : ERROR: The file is not readable. The file \u201C" + name +
                                    "\u201D couldn\u2019t be opened because it is a named pipe, not a regular file."});
    }

    // A pipe in the factory folder is never listed as a preset, and holds its number's place.
    replaceFactoryFolder({{"b.aupreset", presetXml({}, {{kDudurodDelay, 0.3}})}});
    // The pipe a.aupreset sorts before b.aupreset and takes number 0 without being listed, so b
    // gets 1.
    testing_support::makeFifo(factory("a.aupreset"));
    std::vector<std::pair<std::string, NSInteger>> listed;
    for (const auto& p : unit->factoryPresets()) listed.emplace_back(p->name, p->number);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, NSInteger>>{{"b", 1}}));
}

// Listing the factory presets never makes the factory folder: where the install has not put
// it (it failed, or it has not finished), the list is empty, and the next unit installs the set
// instead of finding an empty folder that passes for an installation.
TEST_F(AudioUnitPresetsTest, ListingFactoryPresetsWithoutTheFolderMakesNoFolder) {
    // The marker file is removed along with the folder, so nothing marks the set as installed.
    fs::remove_all(factory());
    fs::remove(documents("Presets/.Factory-installed"));
    host.takeLines();
    // The list is empty, no folder is created, and nothing is logged.
    EXPECT_TRUE(unit->factoryPresets().empty());
    EXPECT_FALSE(fs::exists(factory()));
    EXPECT_TRUE(problems().empty());

    // Instantiating another unit installs the set into the shared Documents folder, so the first
    // unit's next listing finds two presets.
    auto made = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(unit->factoryPresets().size(), 2u) << "the set's two top-level presets, installed anew";
}

TEST_F(AudioUnitPresetsTest, LeftoversOfInterruptedSavesNeitherShiftNumbersNorOutliveAStartUp) {
    // ".b..." sorts before "a" in byte order but takes no number. The leftover is not counted, so
    // a is 0 and c is 1, where it would otherwise make them 1 and 2.
    replaceFactoryFolder({{"a.aupreset", presetXml({}, {{kDudurodDelay, 0.3}})},
                          {".b.aupreset.0123456789ab.tmp", "<plist"},
                          {"c.aupreset", presetXml({}, {{kDudurodDelay, 0.6}})}});
    host.deliverable().writeDocument("Presets/User/.Mine.aupreset.00000000abcd.tmp", "<plist");
    host.deliverable().writeDocument("Presets/User/.Fresh.aupreset.00000000abce.tmp", "<plist");
    host.deliverable().writeDocument("Presets/User/Mine.aupreset", presetXml({}, {{kDudurodDelay, 0.5}}));
    // The folder stands for an install that never finished.
    host.deliverable().writeDocument("Presets/.Factory-4242-0badf00d/a.aupreset", "half an install");

    // Before any clean-up, the leftover is no entry of the factory set.
    std::vector<std::pair<std::string, NSInteger>> listed;
    for (const auto& p : unit->factoryPresets()) listed.emplace_back(p->name, p->number);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, NSInteger>>{{"a", 0}, {"c", 1}}));

    // Old enough that no save or install can still be under way: the next unit removes them.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(1);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(old.time_since_epoch()).count();
    // Both times set access and modification alike. Flag 0 follows symbolic links.
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    for (const std::string& item :
         {factory(".b.aupreset.0123456789ab.tmp"), user(".Mine.aupreset.00000000abcd.tmp"), user("Mine.aupreset"),
          documents("Presets/.Factory-4242-0badf00d/a.aupreset"), documents("Presets/.Factory-4242-0badf00d")}) {
        // Both the half-installed folder and the file inside it are aged, so the age test holds
        // for each of them.
        ASSERT_EQ(::utimensat(AT_FDCWD, item.c_str(), times, 0), 0) << item;
    }
    // At start-up the new unit removes the old temporary files and the half install. It keeps
    // Mine.aupreset, which is old but a real preset, and the fresh temporary file.
    auto made = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(treeBelow(documents("Presets")),
              (std::vector<std::string>{".Factory-installed", "Factory", "Factory/a.aupreset", "Factory/c.aupreset",
                                        "User", "User/.Fresh.aupreset.00000000abce.tmp", "User/Mine.aupreset"}));
}

// ---- Two units in one process --------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, TwoUnitsInOneProcessStayIndependent) {
    // This is a second instance in the same process. dynamic_pointer_cast yields null unless it is
    // the concrete unit type.
    auto made = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(made.has_value());
    auto other = std::dynamic_pointer_cast<QOV_Dudurod_Extension_AudioUnit>(*made);
    ASSERT_TRUE(other);
    // The factory folder is on disk and shared by both units; only this unit lists and selects
    // from it below.
    replaceFactoryFolder({{"Factory One.aupreset", presetXml({}, {{kDudurodRate, 0.66}})}});
    other->setParameter(kDudurodDelay, 0.2f);
    other->setParameter(kDudurodDepthController, 50.0f);
    const Values otherValues = values(*other);

    // The hand-made state sets only Delay, to 0.9.
    unit->setFullState(handState({}, {{PlistValue(std::uint64_t(kDudurodDelay)), PlistValue(0.9)}}));
    // Listing first is required, since a factory number is valid only after the list has been
    // read.
    unit->factoryPresets();
    unit->setCurrentPreset(std::make_shared<AUAudioUnitPreset>("Factory One", 0));
    EXPECT_EQ(unit->getParameter(kDudurodDelay), 0.9f);
    // The preset carries Rate only, so Delay keeps the 0.9 from the state.
    EXPECT_EQ(unit->getParameter(kDudurodRate), 0.66f);
    EXPECT_EQ(values(*other), otherValues) << "the other unit heard nothing of this unit's state and preset";

    // The other unit saves (which reads its own state back) and this unit reads that preset's
    // state: neither reaches the wrong unit.
    const Values unitValues = values();
    // The User folder is shared on disk, so this unit can read by name the file the other unit
    // wrote.
    ASSERT_TRUE(other->savePreset("Other Sound"));
    Error error;
    ASSERT_TRUE(unit->presetState(AUAudioUnitPreset("Other Sound", -1), error));
    EXPECT_EQ(values(), unitValues);
    EXPECT_EQ(values(*other), otherValues);

    // Loading it moves the other unit's values into this one only.
    other->setParameter(kDudurodDelay, 0.25f);
    const Values otherLater = values(*other);
    // The file holds Delay 0.2 from the save. The later 0.25 stays with the other unit, and this
    // unit gets otherValues.
    ASSERT_TRUE(unit->loadPreset("Other Sound.aupreset"));
    EXPECT_EQ(values(), otherValues);
    EXPECT_EQ(values(*other), otherLater);
}

// ---- Random factory presets ---------------------------------------------------------------------

TEST_F(AudioUnitPresetsTest, ARandomPresetDrawsOnlyTheContinuousFlangerParameters) {
    // Draws for Delay, Depth, Rate, Feedback, Stereo Phase, Dry and Wet, in address order;
    // r / 2^32 of these is exact, and 0xFFFFFFFF rounds up to 1 in single precision.
    const std::vector<std::uint32_t> draws{0x40000000, 0x80000000, 0xC0000000, 0xFFFFFFFF, 0, 0x20000000, 0xE0000000};
    std::size_t next = 0;
    // draws.at throws if more than seven draws are requested, so an extra draw fails the test.
    unit->setRandomSource([&] { return draws.at(next++); });
    // A parameter outside the flanger set is moved off its default, so an unwanted redraw of it
    // would show.
    unit->setParameter(kDisplayContrast, 0.42f);
    Values expected = values();
    ASSERT_TRUE(unit->makeRandomPreset("Oslo"));
    // Exactly seven draws are taken, one per drawn parameter.
    EXPECT_EQ(next, draws.size());
    const std::pair<AUParameterAddress, float> drawn[] = {
        {kDudurodDelay, 0.25f}, {kDudurodDepth, 0.5f}, {kDudurodRate, 0.75f}, {kDudurodFeedback, 1.0f},
        {kDudurodStereo, 0.0f}, {kDudurodDry, 0.125f}, {kDudurodWet, 0.875f}};
    for (const auto& [address, value] : drawn) expected[address] = value;
    EXPECT_EQ(values(), expected);

    // The file name is the given name plus " Dudurod.aupreset", saved in the factory folder.
    const std::string file = factory("Oslo Dudurod.aupreset");
    // 0.125 is exact in float, so the stored double equals 0.125 exactly.
    EXPECT_EQ(valueIn(readPlistFile(file), kDudurodDry), 0.125);
    const Lines lines = host.takeLines();
    // One log line must equal the full file path, with nothing else on it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), file), lines.end()) << "the factory file's path is logged";
}

TEST_F(AudioUnitPresetsTest, FactoryGenerationMakesOnePresetPerCapitalAndStopsAtAFailure) {
    std::size_t draws = 0;
    // The counter's product just varies the draws. Only the number of calls is checked.
    unit->setRandomSource([&] { return std::uint32_t(++draws * 2654435761u); });

    fs::remove_all(documents("Presets/Factory"));
    // A plain file occupies the factory folder's path, so the first preset's save fails.
    host.deliverable().writeDocument("Presets/Factory", "in the way");
    unit->makeFactoryPresets();
    // Drawing happens before saving, so the single failed preset still used its seven draws.
    EXPECT_EQ(draws, 7u) << "one preset's draws, then the failed save ends the run";

    fs::remove(documents("Presets/Factory"));
    draws = 0;
    unit->makeFactoryPresets();
    // Seven draws for each capital, with no save failing this time.
    EXPECT_EQ(draws, 7 * capitals().size());
    std::vector<std::string> expected;
    for (const auto& name : capitals()) expected.push_back(name + " Dudurod.aupreset");
    std::sort(expected.begin(), expected.end());
    // Both lists are sorted. The folder holds exactly one file per capital and nothing else, so no
    // temporary file is left behind.
    EXPECT_EQ(treeBelow(factory()), expected);
}
