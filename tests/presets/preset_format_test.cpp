// The preset object and its ".aupreset" format: capture from a parameter tree, dictionary and
// file round trips, files written by python3's plistlib (XML and binary), the reader's rules
// for keys, wrong kinds and hostile files, and the per-read parameter sink.
#include "presets/QOVPreset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace fs = std::filesystem;

namespace {

// The component description every test compares against, with its codes built by fourCC and the
// last two fields zero; descriptionAndTreeCapture shows checkDescription ignores those two fields.
constexpr AudioComponentDescription kUnit{fourCC("aumf"), fourCC("qvfl"), fourCC("ZRKT"), 0, 0};

// Uses QOV_FIXTURES when it is set, otherwise the relative tests/fixtures, so a run from another
// working directory needs the variable; "presets" is appended in both cases.
fs::path fixtures() {
    const char* env = std::getenv("QOV_FIXTURES");
    return fs::path(env ? env : "tests/fixtures") / "presets";
}

// Reads the whole file into a string in binary mode, so the bytes of XML or binary plists reach
// the caller unchanged.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary ofstream is destroyed at the end of the statement, so the file is flushed and
// closed before the next line saves over it or loads it.
void spit(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// mkdtemp replaces the XXXXXX in place, which is why the template lives in a mutable string; the
// destructor removes the folder and everything in it, and the error_code overload keeps it from
// throwing.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "preset-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The defaulted == lets whole vectors be compared with EXPECT_EQ, and operator<< lets gtest print
// each mismatching entry.
struct Found {
    std::int64_t group;
    std::string identifier;
    AUParameterAddress address;
    AUValue value;
    friend bool operator==(const Found&, const Found&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Found& f) {
        return os << "{" << f.group << ", " << f.identifier << ", " << f.address << ", " << f.value << "}";
    }
};

// Appends each parameter in the order the preset reports it; tests that do not rely on that order
// sort by address before comparing.
struct RecordingSink : QOVPresetDelegate {
    std::vector<Found> found;
    void onFoundParameter(std::int64_t group, const std::string& identifier, AUParameterAddress address,
                          AUValue value) override {
        found.push_back({group, identifier, address, value});
    }
};

// Lines the preset component logged (safeprint posts them to the main queue).
std::vector<std::string> loggedLines(testing_support::CapturedOutput& out) {
    // Draining first runs the queued prints so their lines reach the capture; clearing afterwards
    // makes each call return only the lines logged since the previous call.
    testing_support::drainMainQueue();
    auto lines = out.lines();
    out.clear();
    return lines;
}

// A small tree shaped like the plug-in's: three groups of parameters under the root.
std::shared_ptr<AUParameterTree> makeTree() {
    // Builds a readable and writable parameter with range 0 to 1, uses the identifier as its name
    // too, and sets its value; the cast lets it sit in a group's child list.
    auto p = [](const char* id, AUParameterAddress address, AUValue value) {
        auto param = AUParameterTree::createParameter(id, id, address, 0, 1, kAudioUnitParameterUnit_Generic,
                                                      std::nullopt,
                                                      kAudioUnitParameterFlag_IsReadable |
                                                          kAudioUnitParameterFlag_IsWritable);
        param->setValue(value);
        return std::static_pointer_cast<AUParameterNode>(param);
    };
    // The kParameters addresses are out of order (4, 3, 5) so the writer's sort is visible; 1.0e-7
    // checks that a tiny float survives, and 17.0 lies outside the 0 to 1 range yet is expected in
    // the file unchanged.
    auto global = AUParameterTree::createGroup("kGlobal", "Global", {p("kContrast", 0, 0.25f), p("kBypass", 1, 1.0f)});
    auto params = AUParameterTree::createGroup(
        "kParameters", "Parameters", {p("kDelay", 4, 0.1f), p("kDepth", 3, 0.3f), p("kRate", 5, 1.0e-7f)});
    auto controllers =
        AUParameterTree::createGroup("kControllers", "Controllers", {p("kDelayController", 10003, 17.0f)});
    return AUParameterTree::createTree({global, params, controllers});
}

// Wraps an initializer list so test cases can write dictionaries inline.
PlistDictionary dictOf(std::initializer_list<std::pair<const std::string, PlistValue>> items) {
    return PlistDictionary(items);
}

// Builds one parameter entry with the three keys the reader looks for; address and value are
// PlistValues so cases can pass reals, strings or NaN where numbers are expected.
PlistDictionary paramDict(PlistValue address, std::string identifier, PlistValue value) {
    return dictOf({{"address", std::move(address)}, {"identifier", PlistValue(identifier)}, {"value", std::move(value)}});
}

// Lines left on the main queue by one test must not show up in the next one's transcript.
class QOVPresetTest : public ::testing::Test {
protected:
    // Draining in both SetUp and TearDown means a test's CapturedOutput only ever sees its own
    // lines.
    void SetUp() override { testing_support::drainMainQueue(); }
    void TearDown() override { testing_support::drainMainQueue(); }
};

}  // namespace

// Captures the tree, adds the fields the tree does not carry, then checks the dictionary, the file
// on disk, the reloaded dictionary and the reports to the sink against each other.
TEST_F(QOVPresetTest, treeToDictionaryToFileToDictionaryKeepsEveryValue) {
    ScratchFolder tmp;
    auto tree = makeTree();
    QOVPreset preset;
    preset.setDescription(kUnit, 1, "Round Trip");
    preset.makeFrom(tree.get());
    // These are set after capture so the round trip also covers raw data, the link and a negative
    // number.
    preset.patch.data = {1, 2, 3};
    preset.patch.link = "a link";
    preset.patch.number = -7;
    const PlistDictionary original = preset.getDictionary();

    // The captured groups in tree order, parameters sorted by address.
    ASSERT_EQ(preset.patch.groups.size(), 3u);
    // Three groups, in the order makeTree gave them: kGlobal, kParameters, kControllers.
    EXPECT_EQ(*original.at("count").integer(), PlistInteger::fromSigned(3));
    const auto& g1 = *original.at("group 1").dictionary();
    EXPECT_EQ(*g1.at("identifier").string(), "kParameters");
    // kParameters was built with addresses 4, 3, 5; param 0 having address 3 and param 2 having
    // address 5 shows they were written in order 3, 4, 5.
    EXPECT_EQ(*g1.at("param 0").dictionary()->at("address").integer(), PlistInteger::fromUnsigned(3));
    EXPECT_EQ(*g1.at("param 2").dictionary()->at("address").integer(), PlistInteger::fromUnsigned(5));

    const fs::path file = tmp.path / "Round Trip.aupreset";
    ASSERT_TRUE(preset.save(file));

    QOVPreset loaded;
    RecordingSink sink;
    ASSERT_TRUE(loaded.load(file, &sink));
    // Equality of the whole dictionary covers data, link, number and every float bit of every
    // value.
    EXPECT_EQ(loaded.getDictionary(), original);
    EXPECT_TRUE(loaded.checkDescription(kUnit));

    // Every tree parameter reported once with its exact value (group numbers: identifiers carry none).
    std::vector<Found> expected;
    for (const auto& param : tree->allParameters()) {
        expected.push_back({0, param->identifier(), param->address(), param->value()});
    }
    auto byAddress = [](const Found& a, const Found& b) { return a.address < b.address; };
    std::sort(expected.begin(), expected.end(), byAddress);
    std::sort(sink.found.begin(), sink.found.end(), byAddress);
    EXPECT_EQ(sink.found, expected);

    // The file as plistlib reads it: integers stay integers, values are reals of the same float.
    const std::string cmd = fmt::format("python3 '{}' '{}' > '{}'", (fixtures() / "describe_plist.py").string(),
                                        file.string(), (tmp.path / "described.txt").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string described = slurp(tmp.path / "described.txt");
    // Values show as the double nearest the stored float: 0.3f becomes 0.30000001192092896, not
    // 0.3, so the writer neither rounds nor widens through decimal text.
    for (const char* line : {
             "/version int 1\n",
             "/type int 1635085670\n",          // 'aumf'
             "/manufacturer int 1515342676\n",  // 'ZRKT'
             "/subtype int 1903584876\n",       // 'qvfl'
             "/number int -7\n",
             "/name str Round Trip\n",
             "/data bytes 010203\n",
             "/count int 3\n",
             "/link str a link\n",
             "/group 0/count int 2\n",
             "/group 1/param 0/address int 3\n",
             "/group 1/param 0/value float 0.30000001192092896\n",
             "/group 1/param 2/value float 1.0000000116860974e-07\n",
             "/group 2/param 0/address int 10003\n",
             "/group 2/param 0/value float 17.0\n",
         }) {
        EXPECT_NE(described.find(line), std::string::npos) << line << "\nin:\n" << described;
    }
}

TEST_F(QOVPresetTest, readsPlistlibXmlAndBinaryPresets) {
    // The two fixtures hold the same content in XML and in binary, so one set of expectations
    // checks both decoders.
    for (const char* name : {"preset_plistlib.aupreset", "preset_plistlib_binary.aupreset"}) {
        SCOPED_TRACE(name);
        QOVPreset preset;
        RecordingSink sink;
        ASSERT_TRUE(preset.load(fixtures() / name, &sink));
        // The values make_fixtures.py wrote.
        EXPECT_TRUE(preset.checkDescription(kUnit));
        EXPECT_EQ(preset.patch.version, 1);
        EXPECT_EQ(preset.patch.number, -3);
        // The link mixes multibyte UTF-8 with & and <, which XML has to escape, so it checks that
        // text is decoded exactly.
        EXPECT_EQ(preset.patch.link, "https://example.invalid/\xC3\xBCn\xC3\xAF" "code & <more>");
        ASSERT_EQ(preset.patch.data.size(), 40u);
        EXPECT_EQ(preset.patch.data[39], 39);
        ASSERT_EQ(preset.patch.groups.size(), 2u);
        std::sort(sink.found.begin(), sink.found.end(),
                  [](const Found& a, const Found& b) { return a.address < b.address; });
        // The group numbers come from the numbers that end the fixture's group identifiers;
        // kHuge's address at the uint64 maximum shows the reader keeps the full unsigned range.
        const std::vector<Found> expected = {
            {2, "kContrast", 0, 0.75f},
            {2, "kBypass", 1, 0.0f},
            {7, "kDudurodDelay", 3, 0.3f},  // address written as the real 3.0
            {7, "kDudurodDepth", 4, 1.0e-7f},
            {7, "kHuge", std::numeric_limits<std::uint64_t>::max(), 0.5f},
        };
        EXPECT_EQ(sink.found, expected);
    }
}

TEST_F(QOVPresetTest, writerNumbersGroupsAndSortsParameters) {
    // An empty preset still writes its description fields and a count of 0, but no key containing
    // "group".
    QOVPreset empty;
    auto d = empty.getDictionary();
    EXPECT_EQ(*d.at("count").integer(), PlistInteger::fromSigned(0));
    EXPECT_EQ(std::count_if(d.begin(), d.end(), [](auto& kv) { return kv.first.find("group") != std::string::npos; }),
              0);
    EXPECT_EQ(*d.at("manufacturer").integer(), PlistInteger::fromUnsigned(fourCC("ZRKT")));

    QOVPreset preset;
    auto group = std::make_shared<PresetGroup>();
    // Addresses go in unsorted so the written order shows the sort.
    for (AUParameterAddress a : {7u, 2u, 11u, 0u}) {
        auto p = std::make_shared<PresetParam>();
        p->address = a;
        group->params.push_back(p);
    }
    // Eleven groups with only the last filled, so the key "group 10" checks numbering past one
    // digit.
    for (int i = 0; i < 11; ++i) preset.patch.groups.push_back(i == 10 ? group : std::make_shared<PresetGroup>());
    d = preset.getDictionary();
    const auto& g = *d.at("group 10").dictionary();  // decimal position, no leading zeros
    EXPECT_EQ(*g.at("count").integer(), PlistInteger::fromSigned(4));
    for (auto [key, address] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"param 0", 0}, {"param 1", 2}, {"param 2", 7}, {"param 3", 11}}) {
        EXPECT_EQ(*g.at(key).dictionary()->at("address").integer(), PlistInteger::fromUnsigned(address)) << key;
    }
    std::vector<AUParameterAddress> order;
    for (auto& p : group->params) order.push_back(p->address);
    // getDictionary sorts the group's own params vector in place, which is why the order is
    // checked on group, not on the dictionary.
    EXPECT_EQ(order, (std::vector<AUParameterAddress>{0, 2, 7, 11}));  // the list stays sorted

    // A value that is not finite is left out of the dictionary (and so of every file).
    group->params[1]->value = std::nanf("");
    d = preset.getDictionary();
    EXPECT_EQ(*d.at("group 10").dictionary()->at("count").integer(), PlistInteger::fromSigned(3));
}

// Each case feeds a dictionary to makeFrom and lists the groups it should produce and the
// parameters it should report.
TEST_F(QOVPresetTest, readerKeyRules) {
    const PlistDictionary p1 = paramDict(PlistValue(1), "one", PlistValue(0.5));
    struct Case {
        const char* label;
        PlistDictionary state;
        std::vector<std::string> groupIdentifiers;  // in list order
        std::vector<Found> found;                   // in reading order
    };
    // The cases show that a key is a group when it contains lower-case "group" and a parameter
    // when it contains lower-case "param", that other keys are skipped, that a root "count" does
    // not decide how many groups are read, and that a real address is cut to its whole part, so
    // 7.9 reads as 7.
    const std::vector<Case> cases = {
        {"empty state", {}, {}, {}},
        {"group, groups and mygroup 3 each add a group; Group 0 and link do not",
         dictOf({{"group", PlistValue(dictOf({{"identifier", PlistValue("a")}}))},
                 {"groups", PlistValue(dictOf({{"identifier", PlistValue("b")}}))},
                 {"mygroup 3", PlistValue(dictOf({{"identifier", PlistValue("c")}}))},
                 {"Group 0", PlistValue(dictOf({{"identifier", PlistValue("d")}}))},
                 {"link", PlistValue("x")}}),
         {"a", "b", "c"},
         {}},
        {"group without identifier reports group 0",
         dictOf({{"group 0", PlistValue(dictOf({{"param 0", PlistValue(p1)}}))}}),
         {"group"},
         {{0, "one", 1, 0.5f}}},
        {"identifier number is the group of every parameter",
         dictOf({{"group 0", PlistValue(dictOf({{"param 1", PlistValue(p1)},
                                                {"zzz", PlistValue(1)},
                                                {"identifier", PlistValue("Dudurod 12")},
                                                {"Param 2", PlistValue(p1)},
                                                {"myparam", PlistValue(p1)}}))}}),
         {"Dudurod 12"},
         {{12, "one", 1, 0.5f}, {12, "one", 1, 0.5f}}},
        {"missing value reads 0.0, missing address 0, missing identifier 'parameter'",
         dictOf({{"group 0", PlistValue(dictOf({{"param 0", PlistValue(dictOf({{"address", PlistValue(9)}}))},
                                                {"param 1", PlistValue(dictOf({{"value", PlistValue(0.25)}}))}}))}}),
         {"group"},
         {{0, "parameter", 9, 0.0f}, {0, "parameter", 0, 0.25f}}},
        {"root count 5 beside three groups",
         dictOf({{"count", PlistValue(5)},
                 {"group 0", PlistValue(PlistDictionary{})},
                 {"group 1", PlistValue(PlistDictionary{})},
                 {"group 2", PlistValue(PlistDictionary{})}}),
         {"group", "group", "group"},
         {}},
        {"address as a real drops its fraction",
         dictOf({{"group 0", PlistValue(dictOf({{"param 0", PlistValue(paramDict(PlistValue(3.0), "a", PlistValue(1)))},
                                                {"param 1",
                                                 PlistValue(paramDict(PlistValue(7.9), "b", PlistValue(1)))}}))}}),
         {"group"},
         {{0, "a", 3, 1.0f}, {0, "b", 7, 1.0f}}},
    };
    // Each preset starts with a name and a placeholder group: the read must replace the groups yet
    // keep the name, and version stays at 1 because no case sets it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QOVPreset preset;
        preset.patch.name = "kept";
        preset.patch.groups.push_back(std::make_shared<PresetGroup>());  // replaced by every read
        RecordingSink sink;
        preset.makeFrom(&c.state, &sink);
        std::vector<std::string> ids;
        for (auto& g : preset.patch.groups) ids.push_back(g->identifier);
        EXPECT_EQ(ids, c.groupIdentifiers);
        EXPECT_EQ(sink.found, c.found);
        EXPECT_EQ(preset.patch.name, "kept");
        EXPECT_EQ(preset.patch.version, 1);
    }

    // No state: nothing changes, nothing is reported.
    QOVPreset preset;
    preset.patch.groups.push_back(std::make_shared<PresetGroup>());
    RecordingSink sink;
    // The cast picks the dictionary overload; with no state the placeholder group stays and the
    // sink hears nothing.
    preset.makeFrom(static_cast<const PlistDictionary*>(nullptr), &sink);
    EXPECT_EQ(preset.patch.groups.size(), 1u);
    EXPECT_TRUE(sink.found.empty());
}

TEST_F(QOVPresetTest, groupNumberFromIdentifier) {
    // The group number is whatever follows the last space when that is an optional sign and digits
    // that fit in int64, as with "a b -4" or the int64 maximum; a trailing space, a letter, a
    // decimal point, an overflowing number or no space at all gives 0.
    for (const auto& [identifier, number] : std::vector<std::pair<std::string, std::int64_t>>{
             {"Group 7", 7},
             {"kGlobal", 0},
             {"Group 7 ", 0},
             {"", 0},
             {"a b -4", -4},
             {"x +5", 5},
             {"Group 7a", 0},
             {"Group 99999999999999999999", 0},
             {"Group 9223372036854775807", 9223372036854775807},
             {"Group 1.5", 0},
         }) {
        PresetGroup g;
        g.identifier = identifier;
        g.findGroupNumber();
        EXPECT_EQ(g.id, number) << "'" << identifier << "'";
    }
}

TEST_F(QOVPresetTest, valuesOfWrongKindOrRangeAreNeverStored) {
    testing_support::CapturedOutput out;
    // NaN and infinity serve both as values and as addresses below.
    const PlistValue nan(std::numeric_limits<double>::quiet_NaN());
    const PlistValue inf(std::numeric_limits<double>::infinity());
    auto oneParam = [](PlistDictionary param) {
        return dictOf({{"group 0", PlistValue(dictOf({{"param 0", PlistValue(std::move(param))}}))}});
    };
    struct Case {
        const char* label;
        PlistDictionary state;
        std::size_t params;  // parameters kept (and reported)
    };
    // Each bad parameter is dropped, but its group is still added, as the check for one group
    // shows; 1e39 is beyond the float range and 1e20 beyond 2^64. A non-string identifier keeps
    // the parameter under its default identifier.
    const std::vector<Case> cases = {
        {"string value", oneParam(paramDict(PlistValue(1), "a", PlistValue("0.5"))), 0},
        {"NaN value", oneParam(paramDict(PlistValue(1), "a", nan)), 0},
        {"infinite value", oneParam(paramDict(PlistValue(1), "a", inf)), 0},
        {"value beyond float", oneParam(paramDict(PlistValue(1), "a", PlistValue(1e39))), 0},
        {"negative address", oneParam(paramDict(PlistValue(-1), "a", PlistValue(0.5))), 0},
        {"negative real address", oneParam(paramDict(PlistValue(-2.0), "a", PlistValue(0.5))), 0},
        {"address beyond 2^64", oneParam(paramDict(PlistValue(1e20), "a", PlistValue(0.5))), 0},
        {"NaN address", oneParam(paramDict(nan, "a", PlistValue(0.5))), 0},
        {"string address", oneParam(paramDict(PlistValue("3"), "a", PlistValue(0.5))), 0},
        {"numeric identifier keeps the default",
         oneParam(dictOf({{"address", PlistValue(1)}, {"identifier", PlistValue(5)}, {"value", PlistValue(0.5)}})), 1},
        {"param entry that is no dictionary",
         dictOf({{"group 0", PlistValue(dictOf({{"param 0", PlistValue(3)}}))}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QOVPreset preset;
        RecordingSink sink;
        preset.makeFrom(&c.state, &sink);
        ASSERT_EQ(preset.patch.groups.size(), 1u);
        EXPECT_EQ(preset.patch.groups[0]->params.size(), c.params);
        EXPECT_EQ(sink.found.size(), c.params);
        // Whatever is reported must be finite, so no NaN or infinity can reach a parameter through
        // the sink.
        for (auto& f : sink.found) EXPECT_TRUE(std::isfinite(f.value));
    }

    // Root fields of the wrong kind or range keep their values (and the description its codes).
    const PlistDictionary bad = dictOf({
        {"version", PlistValue(1.5)},
        {"number", PlistValue(std::numeric_limits<std::uint64_t>::max())},
        {"type", PlistValue(-1)},
        {"manufacturer", PlistValue(std::uint64_t{1} << 32)},
        {"subtype", PlistValue("qvfl")},
        {"name", PlistValue(5)},
        {"data", PlistValue("not data")},
        {"link", PlistValue(PlistArray{})},
        {"group 0", PlistValue("not a dictionary")},
    });
    QOVPreset preset;
    preset.setDescription(kUnit, 4, "Before");
    RecordingSink sink;
    preset.makeFrom(&bad, &sink);
    EXPECT_EQ(preset.patch.version, 4);
    EXPECT_EQ(preset.patch.number, 0);
    EXPECT_EQ(preset.patch.name, "Before");
    EXPECT_TRUE(preset.patch.groups.empty());
    EXPECT_TRUE(preset.checkDescription(kUnit));
    EXPECT_EQ(preset.patch.type, kUnit.componentType);

    // Whole reals are accepted where integers are expected.
    const PlistDictionary whole = dictOf({{"version", PlistValue(2.0)}, {"subtype", PlistValue(1903584876.0)}});
    preset.makeFrom(&whole, &sink);
    EXPECT_EQ(preset.patch.version, 2);
    EXPECT_EQ(preset.componentDescription.componentSubType, fourCC("qvfl"));

    // Each refusal is logged as a warning (equal ones in a row print once, with their count).
    for (const auto& line : loggedLines(out)) {
        EXPECT_TRUE(line.starts_with("QOVPreset::fromDictionary() : WARNING: ") ||
                    (line.starts_with("(the line above repeated ") && line.ends_with(" more times)")))
            << line;
    }
}

TEST_F(QOVPresetTest, failedLoadsLogOneLineAndLeaveThePresetUnchanged) {
    ScratchFolder tmp;
    testing_support::CapturedOutput out;
    const std::string good = slurp(fixtures() / "preset_plistlib.aupreset");
    // Cases: the first half of a good XML file, nested entities that expand, 10000 nested
    // dictionaries, and a root that is an array, not a dictionary.
    spit(tmp.path / "truncated.aupreset", good.substr(0, good.size() / 2));
    spit(tmp.path / "bomb.aupreset",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaa\">\n"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
         "<plist version=\"1.0\"><dict><key>name</key><string>&b;</string></dict></plist>\n");
    std::string deep = "<plist version=\"1.0\">";
    for (int i = 0; i < 10000; ++i) deep += "<dict><key>group</key>";
    for (int i = 0; i < 10000; ++i) deep += "</dict>";
    spit(tmp.path / "deep.aupreset", deep + "</plist>");
    spit(tmp.path / "array.aupreset", "<plist version=\"1.0\"><array/></plist>");
    {
        // A 100 MB file (sparse: it takes no disk space).
        std::ofstream(tmp.path / "huge.aupreset");
        // 100u << 20 is 104857600 bytes, the size named in the expected message.
        fs::resize_file(tmp.path / "huge.aupreset", 100u << 20);
    }
    fs::create_directory(tmp.path / "folder.aupreset");

    const std::string p = tmp.path.string();
    // Each expected line is a prefix; parse failures go on with the parser's own text, which is
    // why only its start and, below, its end are checked.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {p + "/missing.aupreset", "QOVPreset::loadFromFile() : ERROR: The path " + p + "/missing.aupreset does not exist."},
        {p + "/folder.aupreset", "QOVPreset::loadFromFile() : ERROR: The file is not readable."},
        {p + "/truncated.aupreset", "QOVPreset::loadFromFile() : ERROR: Could not read the file '" + p + "/truncated.aupreset': "},
        {p + "/bomb.aupreset", "QOVPreset::loadFromFile() : ERROR: Could not read the file '" + p + "/bomb.aupreset': "},
        {p + "/deep.aupreset", "QOVPreset::loadFromFile() : ERROR: Could not read the file '" + p + "/deep.aupreset': "},
        {p + "/huge.aupreset",
         "QOVPreset::loadFromFile() : ERROR: The file is not readable. The file \u201Chuge.aupreset\u201D "
         "couldn\u2019t be opened because it is larger than 4194304 bytes (104857600 bytes)."},
        {p + "/array.aupreset", "QOVPreset::loadFromFile() : ERROR: Could not read the file '" + p + "/array.aupreset': "},
    };
    // A failed load logs one line and leaves the preset as it was: the placeholder group, the
    // default name "Preset", a description that does not match kUnit, and nothing reported.
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        QOVPreset preset;
        preset.patch.groups.push_back(std::make_shared<PresetGroup>());
        RecordingSink sink;
        EXPECT_FALSE(preset.load(path, &sink));
        const auto lines = loggedLines(out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
        if (lines[0].starts_with("QOVPreset::loadFromFile() : ERROR: Could not read the file")) {
            EXPECT_TRUE(lines[0].ends_with(", Format: XML")) << lines[0];
        }
        EXPECT_FALSE(preset.checkDescription(kUnit));
        EXPECT_EQ(preset.patch.groups.size(), 1u);
        EXPECT_EQ(preset.patch.name, "Preset");
        EXPECT_TRUE(sink.found.empty());
    }
}

TEST_F(QOVPresetTest, failedSaveReturnsFalseAndKeepsWhatWasThere) {
    ScratchFolder tmp;
    testing_support::CapturedOutput out;
    QOVPreset preset;
    preset.setDescription(kUnit, 1, "Kept");

    // The folder does not exist.
    EXPECT_FALSE(preset.save(tmp.path / "no such folder" / "x.aupreset"));
    // A folder stands at the path: it stays, with what it holds, and no temporary file is left.
    fs::create_directory(tmp.path / "taken.aupreset");
    spit(tmp.path / "taken.aupreset" / "inside", "data");
    EXPECT_FALSE(preset.save(tmp.path / "taken.aupreset"));
    EXPECT_EQ(slurp(tmp.path / "taken.aupreset" / "inside"), "data");
    const auto lines = loggedLines(out);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("QOVPreset::saveToFile() : ERROR: ")) << line;

    // A name XML cannot carry fails before anything is written.
    preset.patch.name = "bell\x07";
    EXPECT_FALSE(preset.save(tmp.path / "bell.aupreset"));
    EXPECT_FALSE(fs::exists(tmp.path / "bell.aupreset"));

    // A successful save replaces an existing file whole.
    spit(tmp.path / "old.aupreset", std::string(100000, 'x'));
    preset.patch.name = "Kept";
    ASSERT_TRUE(preset.save(tmp.path / "old.aupreset"));
    QOVPreset back;
    ASSERT_TRUE(back.load(tmp.path / "old.aupreset"));
    EXPECT_EQ(back.patch.name, "Kept");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path)) ++entries;
    // The directory listing also shows that no file was created for the failed bell save.
    EXPECT_EQ(entries, 2u);  // "taken.aupreset" and "old.aupreset": no temporary files left
}

TEST_F(QOVPresetTest, eachReadReportsOnlyToItsOwnSink) {
    QOVPreset a, b;
    a.setDescription(kUnit, 1, "A");
    auto tree = makeTree();
    // makeTree holds 2 + 3 + 1 parameters, so each reader with a sink must hear 6.
    a.makeFrom(tree.get());
    const PlistDictionary state = a.getDictionary();

    RecordingSink first, second;
    QOVPreset readerOne, readerTwo, silent;
    readerOne.makeFrom(&state, &first);
    readerTwo.makeFrom(&state, &second);
    // Without a sink the three groups are still built and written back to the same dictionary.
    silent.makeFrom(&state);  // no sink: fills the patch, applies nothing
    EXPECT_EQ(first.found.size(), 6u);
    EXPECT_EQ(second.found.size(), 6u);
    EXPECT_EQ(silent.patch.groups.size(), 3u);
    EXPECT_EQ(silent.getDictionary(), state);
}

TEST_F(QOVPresetTest, descriptionAndTreeCapture) {
    QOVPreset preset;
    // The flag and mask fields 3 and 4 are not written to the dictionary; only the codes, version
    // and name are checked.
    preset.setDescription({fourCC("aumf"), fourCC("qvfl"), fourCC("ZRKT"), 3, 4}, 9, "Named");
    auto d = preset.getDictionary();
    EXPECT_EQ(*d.at("type").integer(), PlistInteger::fromUnsigned(fourCC("aumf")));
    EXPECT_EQ(*d.at("subtype").integer(), PlistInteger::fromUnsigned(fourCC("qvfl")));
    EXPECT_EQ(*d.at("version").integer(), PlistInteger::fromSigned(9));
    EXPECT_EQ(*d.at("name").string(), "Named");

    // Only manufacturer, type and subtype count.
    EXPECT_TRUE(preset.checkDescription({fourCC("aumf"), fourCC("qvfl"), fourCC("ZRKT"), 0, 0}, 5));
    EXPECT_FALSE(preset.checkDescription({fourCC("aumf"), fourCC("qvfl"), fourCC("appl"), 3, 4}));
    EXPECT_FALSE(preset.checkDescription({fourCC("aufx"), fourCC("qvfl"), fourCC("ZRKT"), 3, 4}));
    EXPECT_FALSE(preset.checkDescription({fourCC("aumf"), fourCC("lmtr"), fourCC("ZRKT"), 3, 4}));

    testing_support::CapturedOutput out;
    auto tree = makeTree();
    preset.makeFrom(tree.get());
    // Capturing from a tree appends rather than replaces, so two captures of three groups give
    // six; a null group logs one line and changes nothing.
    preset.makeFrom(tree.get());
    EXPECT_EQ(preset.patch.groups.size(), 6u);  // twice: doubled
    preset.makeFrom(static_cast<const AUParameterGroup*>(nullptr));
    EXPECT_EQ(preset.patch.groups.size(), 6u);
    EXPECT_EQ(loggedLines(out), std::vector<std::string>{"QOVPreset::makeFrom() : The parameter group has no children."});

    // A nested group is captured once, as a group of its own after its parent.
    auto leaf = [](const char* id, AUParameterAddress a) {
        return std::static_pointer_cast<AUParameterNode>(AUParameterTree::createParameter(
            id, id, a, 0, 1, kAudioUnitParameterUnit_Generic, std::nullopt, kAudioUnitParameterFlag_IsReadable));
    };
    auto inner = AUParameterTree::createGroup("inner", "inner", {leaf("c", 3)});
    auto outer = AUParameterTree::createGroup("outer", "outer", {leaf("a", 1), inner, leaf("b", 2)});
    // "top" hangs straight off the root, not in a group, so it is left out; outer keeps a and b,
    // and inner follows as its own group with c.
    auto nested = AUParameterTree::createTree({leaf("top", 0), outer});
    QOVPreset n;
    n.makeFrom(nested.get());
    ASSERT_EQ(n.patch.groups.size(), 2u);
    EXPECT_EQ(n.patch.groups[0]->identifier, "outer");
    EXPECT_EQ(n.patch.groups[0]->params.size(), 2u);
    EXPECT_EQ(n.patch.groups[1]->identifier, "inner");
    EXPECT_EQ(n.patch.groups[1]->params.size(), 1u);

    // A root of single parameters only gives no groups and logs nothing.
    auto flat = AUParameterTree::createTree({leaf("x", 0)});
    QOVPreset f;
    f.makeFrom(flat.get());
    EXPECT_TRUE(f.patch.groups.empty());
    EXPECT_TRUE(loggedLines(out).empty());
}
