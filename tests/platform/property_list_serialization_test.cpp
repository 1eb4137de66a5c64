// Property-list reading and writing, checked against python3's plistlib as an independent
// reader and writer: fixtures written by plistlib (tests/fixtures/presets/make_fixtures.py) must
// read as the values the script wrote, and every file we write must read in plistlib with the
// right kinds and come out byte-identical when plistlib writes the same value again.
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Fixtures are looked up under $QOV_FIXTURES when it is set, else under tests/fixtures relative to
// the working directory, so the tests must run from the source root or with that variable set.
fs::path fixtures() {
    const char* env = std::getenv("QOV_FIXTURES");
    return fs::path(env ? env : "tests/fixtures") / "presets";
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
// than an error, which is why the damaged-copies test asserts that each fixture is non-empty
// first.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkdtemp replaces the XXXXXX in the template in place, giving a fresh directory under the system
// temporary folder. Everything in it is deleted when the object goes out of scope.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "plist-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // The error_code overload is used so that a failed removal cannot throw out of a destructor.
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// When `format` is given, the reader reports through it whether the bytes were XML or binary; the
// kinds test checks both answers.
std::expected<PlistValue, Error> readFile(const fs::path& p, PropertyListFormat* format = nullptr) {
    return PropertyListSerialization::propertyList(std::string_view(slurp(p)), format);
}

// Runs plistlib on `file`; returns its description lines and writes plistlib's own XML rendering
// of the same value to `rewrite`.
std::string describeWithPlistlib(const fs::path& file, const fs::path& rewrite) {
    // plistlib's description goes to a side file next to `rewrite` and is read back after python
    // exits. A non-zero exit is recorded as a failure, but whatever output exists is still
    // returned.
    const fs::path out = rewrite.string() + ".txt";
    const std::string cmd = fmt::format("python3 '{}' '{}' --rewrite '{}' > '{}'",
                                        (fixtures() / "describe_plist.py").string(), file.string(),
                                        rewrite.string(), out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(out);
}

// Follows a chain of dictionary keys down from `v`; an empty path returns `v` itself. A missing
// key or a non-dictionary on the way throws, which gtest reports as a failure of the calling test
// rather than a crash.
const PlistValue& at(const PlistValue& v, std::initializer_list<std::string_view> path) {
    const PlistValue* cur = &v;
    for (auto key : path) {
        const auto* d = cur->dictionary();
        if (!d) throw std::runtime_error("not a dictionary");
        auto it = d->find(key);
        if (it == d->end()) throw std::runtime_error("missing key " + std::string(key));
        cur = &it->second;
    }
    return *cur;
}

}  // namespace

TEST(PropertyListSerialization, readsPlistlibXmlAndBinaryFilesAsTheValuesWritten) {
    PropertyListFormat xmlFormat{}, binFormat{};
    auto xml = readFile(fixtures() / "kinds.plist", &xmlFormat);
    auto bin = readFile(fixtures() / "kinds_binary.plist", &binFormat);
    ASSERT_TRUE(xml) << xml.error().localizedDescription;
    ASSERT_TRUE(bin) << bin.error().localizedDescription;
    EXPECT_EQ(xmlFormat, PropertyListFormat::xml);
    EXPECT_EQ(binFormat, PropertyListFormat::binary);
    // Both fixtures hold the same value, so the XML and binary trees must be equal, and the checks
    // below need only look at the XML one.
    EXPECT_EQ(*xml, *bin);

    // The values make_fixtures.py wrote.
    const PlistValue& v = *xml;
    EXPECT_EQ(*at(v, {"dict", "inner", "deeper"}).string(), "x");
    const auto& arr = *at(v, {"array"}).array();
    ASSERT_EQ(arr.size(), 4u);
    EXPECT_EQ(arr[0], PlistValue(1));
    EXPECT_EQ(arr[1], PlistValue("two"));
    EXPECT_EQ(arr[2], PlistValue(3.5));
    EXPECT_EQ(arr[3], PlistValue(true));
    EXPECT_EQ(*at(v, {"string"}).string(), "Gr\xC3\xBC\xC3\x9F" "e \t tab & <tag>");
    // Both ends of the 64-bit integer range are checked: the most negative signed value and the
    // largest unsigned value, which no single 64-bit type holds together.
    EXPECT_EQ(at(v, {"negative"}).integer()->int64Value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(at(v, {"unsigned"}).integer()->uint64Value(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*at(v, {"real"}).real(), 0.1);
    EXPECT_EQ(*at(v, {"bool"}).boolean(), false);
    // 2024-02-29 13:45:30 UTC in seconds since 2001-01-01.
    EXPECT_EQ(at(v, {"date"}).date()->secondsSinceReferenceDate, 1709214330.0 - 978307200.0);
    EXPECT_EQ(*at(v, {"data"}).data(), (PlistData{0x00, 0x01, 0xFE, 0xFF}));
    EXPECT_TRUE(at(v, {"empty"}).dictionary()->empty());
}

TEST(PropertyListSerialization, writtenXmlReadsInPlistlibWithTheSameKindsAndBytes) {
    ScratchFolder tmp;
    PlistDictionary inner{{"zeta", PlistValue(PlistArray{})}, {"alpha", PlistValue(PlistDictionary{})}};
    // The date is -31622400 + 3661 seconds from 2001-01-01. 31622400 is 366 days of 86400 seconds,
    // the leap year 2000, and 3661 is one hour, one minute and one second.
    PlistDictionary d{
        {"int", PlistValue(42)},
        {"negative", PlistValue(std::numeric_limits<std::int64_t>::min())},
        {"unsigned", PlistValue(std::numeric_limits<std::uint64_t>::max())},
        {"whole real", PlistValue(48000.0)},
        {"float widened", PlistValue(0.3f)},
        {"tiny", PlistValue(1e-5)},
        {"huge", PlistValue(1e16)},
        {"big", PlistValue(1.5e300)},
        {"negative zero", PlistValue(-0.0)},
        {"subnormal", PlistValue(5e-324)},
        {"ordinary", PlistValue(123.456)},
        {"text", PlistValue("a & b < c > d \"q\" 'a' \t\n Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB8")},
        {"empty text", PlistValue("")},
        {"yes", PlistValue(true)},
        {"no", PlistValue(false)},
        {"when", PlistValue(PlistDate{-31622400.0 + 3661.0})},  // 2000-01-01T01:01:01Z
        {"bytes", PlistValue(PlistData(100, 0xA5))},
        {"no bytes", PlistValue(PlistData{})},
        {"inner", PlistValue(inner)},
        {"list", PlistValue(PlistArray{PlistValue(1), PlistValue("x"), PlistValue(PlistData{1, 2, 3})})},
    };
    auto bytes = PropertyListSerialization::data(PlistValue(d));
    ASSERT_TRUE(bytes) << bytes.error().localizedDescription;
    const fs::path file = tmp.path / "ours.plist";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());

    const std::string described = describeWithPlistlib(file, tmp.path / "theirs.plist");
    // Each expected line is found as a substring, so the order of plistlib's lines does not
    // matter. "float widened" shows the writer keeps the full double of 0.3f, 0.30000001192092896,
    // rather than printing 0.3.
    for (const char* line : {
             "/int int 42\n",
             "/negative int -9223372036854775808\n",
             "/unsigned int 18446744073709551615\n",
             "/whole real float 48000.0\n",
             "/float widened float 0.30000001192092896\n",
             "/tiny float 1e-05\n",
             "/huge float 1e+16\n",
             "/subnormal float 5e-324\n",
             "/yes bool True\n",
             "/when datetime 2000-01-01 01:01:01\n",
             "/no bytes bytes \n",
             "/inner dict 2\n",
             "/list/2 bytes 010203\n",
         }) {
        EXPECT_NE(described.find(line), std::string::npos) << line << "\nin:\n" << described;
    }
    // plistlib writing the value it read gives our bytes exactly (layout, key order, number text).
    EXPECT_EQ(slurp(tmp.path / "theirs.plist"), std::string(bytes->begin(), bytes->end()));

    // And we read our own file back to the same value.
    auto back = PropertyListSerialization::propertyList(*bytes);
    ASSERT_TRUE(back) << back.error().localizedDescription;
    // Comparing with the original dictionary also covers the entries that have no description line
    // above, such as "big", "negative zero" and "ordinary".
    EXPECT_EQ(*back, PlistValue(d));
}

TEST(PropertyListSerialization, roundTripKeepsEveryFloat32AndCarriageReturns) {
    // Values a preset stores are 32-bit floats widened to double; each must come back exactly.
    PlistArray values;
    // The list holds the largest finite float, the smallest normal float and the smallest
    // subnormal float. 16777217.0f is not representable as a float, so it rounds to 16777216, and
    // that value must still come back.
    for (float f : {0.0f, 1.0f, 0.1f, 0.3f, 1.0e-7f, 3.4028235e38f, 1.17549435e-38f, 1.4e-45f, -0.75f, 16777217.0f}) {
        values.emplace_back(f);
    }
    // The reader folds a raw CR LF into LF, as the accepted variants below show. This string
    // therefore only comes back equal if the writer emits its carriage returns in a form the
    // reader does not fold.
    PlistDictionary d{{"values", PlistValue(values)}, {"cr", PlistValue("line\r\nend\r")}};
    auto bytes = PropertyListSerialization::data(PlistValue(d));
    ASSERT_TRUE(bytes);
    auto back = PropertyListSerialization::propertyList(*bytes);
    ASSERT_TRUE(back) << back.error().localizedDescription;
    EXPECT_EQ(*back, PlistValue(d));
    const auto& arr = *at(*back, {"values"}).array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value is compared after narrowing back to float, the precision at which a preset
        // stores it.
        EXPECT_EQ(static_cast<float>(*arr[i].real()), static_cast<float>(*values[i].real())) << i;
    }
}

TEST(PropertyListSerialization, writerRefusesValuesXmlCannotCarry) {
    for (const auto& [label, value] : std::vector<std::pair<std::string, PlistValue>>{
             {"NaN", PlistValue(std::nan(""))},
             {"infinity", PlistValue(std::numeric_limits<double>::infinity())},
             {"control character", PlistValue("bell\x07")},
             {"invalid UTF-8", PlistValue("\xC3\x28")},
             {"control character in a key", PlistValue(PlistDictionary{{"k\x01", PlistValue(1)}})},
         }) {
        // Each value is wrapped in a dictionary under "v", so refusal is checked for nested values
        // and not only for a root.
        auto r = PropertyListSerialization::data(PlistValue(PlistDictionary{{"v", value}}));
        EXPECT_FALSE(r) << label;
    }
    // Asking for binary output fails even for a plain integer.
    EXPECT_FALSE(PropertyListSerialization::data(PlistValue(1), PropertyListFormat::binary));
}

namespace {

// Wraps a body in the XML declaration and plist element shared by the reader cases.
std::string xmlDoc(std::string_view body) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n{}\n</plist>\n", body);
}

// A binary property list of `depth` arrays nested one in the other around an integer.
std::string deepBinary(std::uint32_t depth) {
    // Object i is one marker byte followed by a four-byte big-endian reference to object i+1, and
    // the last object is the integer, giving depth+1 objects with object 0 as root. For depth 1:
    // the header is bytes 0-7, the array sits at 8 with its reference in bytes 9-12, the integer
    // at 13-14, and the offset table starts at 15.
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += '\xA1';
        for (int b = 3; b >= 0; --b) out += static_cast<char>(((i + 1) >> (8 * b)) & 0xFF);
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "\x10\x00"s;
    const auto table = static_cast<std::uint64_t>(out.size());
    for (auto o : offsets) {
        for (int b = 3; b >= 0; --b) out += static_cast<char>((o >> (8 * b)) & 0xFF);
    }
    // The trailer is six zero bytes, then the widths of each offset and each reference (four, as
    // written above), then the object count, the root index 0 and the offset table's start, each
    // as a 64-bit big-endian value: 32 bytes in all.
    out += std::string(6, '\0');
    out += '\x04';
    out += '\x04';
    auto be64 = [&](std::uint64_t v) {
        for (int b = 7; b >= 0; --b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    be64(offsets.size());
    be64(0);
    be64(table);
    return out;
}

// `levels` arrays, each holding two references to the next: few bytes, 2^levels values once
// every shared reference is expanded.
std::string referenceBomb(std::uint32_t levels) {
    // Same layout as deepBinary, but with one-byte offsets and references, and each array refers
    // twice to the next. For 4 levels that is five objects in the file, yet 15 arrays and 16
    // integers once every reference is expanded.
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += '\xA2';
        out += static_cast<char>(i + 1);
        out += static_cast<char>(i + 1);
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "\x10\x01"s;
    const auto table = static_cast<std::uint64_t>(out.size());
    for (auto o : offsets) out += static_cast<char>(o);
    out += std::string(6, '\0');
    out += '\x01';
    out += '\x01';
    for (std::uint64_t v : {static_cast<std::uint64_t>(offsets.size()), std::uint64_t{0}, table}) {
        for (int b = 7; b >= 0; --b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

}  // namespace

TEST(PropertyListSerialization, hostileOrDamagedInputIsRefusedWithAnError) {
    const std::string good = xmlDoc("<dict><key>a</key><integer>1</integer></dict>");
    // Entity c expands to ten b, each b to ten a, and each a is ten letters: 1000 characters in
    // all.
    const std::string entityBomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
        "<plist version=\"1.0\"><dict><key>name</key><string>&c;</string></dict></plist>\n";
    // Ten thousand nested arrays, so a reader that recursed once per level with no depth limit
    // would exhaust the stack.
    std::string deepXml;
    for (int i = 0; i < 10000; ++i) deepXml += "<array>";
    deepXml += "<integer>1</integer>";
    for (int i = 0; i < 10000; ++i) deepXml += "</array>";

    std::string selfCycle = deepBinary(1);
    // Point the one array's reference back at itself.
    selfCycle[9] = selfCycle[10] = selfCycle[11] = selfCycle[12] = 0;
    std::string badOffset = deepBinary(2);
    // In deepBinary(2) the offset table ends just before the 32-byte trailer. The byte written
    // here is therefore the low byte of the integer's offset, 18, which becomes 127.
    badOffset[badOffset.size() - 32 - 1] = '\x7F';  // last object offset points into the table

    // Each case must fail with an error in the reader's own domain and a non-empty description.
    // The integer cases sit one step past each end of the 64-bit range: 2^64 and -2^63-1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated XML", good.substr(0, good.size() / 2)},
        {"entity bomb", entityBomb},
        {"external entity", xmlDoc("<string>&xxe;</string>")},
        {"10000-deep XML", xmlDoc(deepXml)},
        {"10000-deep binary", deepBinary(10000)},
        {"self-referencing binary", selfCycle},
        {"binary reference bomb", referenceBomb(60)},
        {"binary offset outside", badOffset},
        {"binary trailer only", "bplist00"s + std::string(32, '\xFF')},
        {"integer above 2^64-1", xmlDoc("<integer>18446744073709551616</integer>")},
        {"integer below -2^63", xmlDoc("<integer>-9223372036854775809</integer>")},
        {"integer with letters", xmlDoc("<integer>12abc</integer>")},
        {"real with letters", xmlDoc("<real>0.5x</real>")},
        {"real beyond double", xmlDoc("<real>1e999</real>")},
        {"bad base64", xmlDoc("<data>!!!!</data>")},
        {"key without value", xmlDoc("<dict><key>a</key></dict>")},
        {"value without key", xmlDoc("<dict><integer>1</integer></dict>")},
        {"unknown element", xmlDoc("<thing/>")},
        {"mismatched close", xmlDoc("<array><string>a</array>")},
        {"NUL character reference", xmlDoc("<string>a&#0;b</string>")},
        {"raw control character", xmlDoc("<string>a\x01" "b</string>")},
        {"invalid UTF-8", xmlDoc("<string>\xC3\x28</string>")},
        {"bad date", xmlDoc("<date>2024-13-01T00:00:00Z</date>")},
        {"two roots", xmlDoc("<true/><false/>")},
        {"empty", ""},
        {"OpenStep text", "{ a = 1; }"},
    };
    for (const auto& [label, text] : cases) {
        auto r = PropertyListSerialization::propertyList(std::string_view(text));
        EXPECT_FALSE(r) << label;
        if (!r) {
            EXPECT_EQ(r.error().domain, PropertyListSerialization::errorDomain) << label;
            EXPECT_FALSE(r.error().localizedDescription.empty()) << label;
        }
    }
    // The intact document must read, so the truncated case fails only because half of it is gone.
    ASSERT_TRUE(PropertyListSerialization::propertyList(std::string_view(good)));
}

TEST(PropertyListSerialization, limitsBoundSizeAndDepth) {
    // Three arrays deep around a value: the default limits accept it, a maxDepth of 2 does not.
    const std::string nested = xmlDoc("<array><array><array><true/></array></array></array>");
    PropertyListReadLimits limits;
    EXPECT_TRUE(PropertyListSerialization::propertyList(std::string_view(nested), nullptr, limits));
    limits.maxDepth = 2;
    EXPECT_FALSE(PropertyListSerialization::propertyList(std::string_view(nested), nullptr, limits));
    // Resetting to the defaults before each check keeps only one limit tight at a time. One byte
    // under the text's length is enough to refuse it, with "larger than" in the description.
    limits = {};
    limits.maxBytes = nested.size() - 1;
    auto r = PropertyListSerialization::propertyList(std::string_view(nested), nullptr, limits);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().localizedDescription.find("larger than"), std::string::npos);
    // The value cap holds for binary lists too.
    EXPECT_TRUE(PropertyListSerialization::propertyList(std::string_view(deepBinary(100))));
    limits = {};
    limits.maxValues = 50;
    EXPECT_FALSE(PropertyListSerialization::propertyList(std::string_view(deepBinary(100)), nullptr, limits));
    // Shared references count each time they are expanded.
    auto small = PropertyListSerialization::propertyList(std::string_view(referenceBomb(4)));
    ASSERT_TRUE(small) << small.error().localizedDescription;
    EXPECT_EQ(small->array()->size(), 2u);
}

TEST(PropertyListSerialization, readerAcceptsTheVariantsXmlAllows) {
    // Accepted here: whitespace around a hex integer (0x1F is 31), a leading plus, a real without
    // a point, CDATA next to character and named references, and a byte order mark with no
    // declaration or plist element, with its CR LF folded to LF.
    const std::vector<std::pair<std::string, PlistValue>> cases = {
        {xmlDoc("<!-- note --><integer> 0x1F </integer>"), PlistValue(31)},
        {xmlDoc("<integer>-5</integer>"), PlistValue(-5)},
        {xmlDoc("<integer>+7</integer>"), PlistValue(7)},
        {xmlDoc("<real>3</real>"), PlistValue(3.0)},
        {xmlDoc("<real>-2.5e-3</real>"), PlistValue(-2.5e-3)},
        {xmlDoc("<string><![CDATA[<raw> & ]]>&#x41;&#66;&amp;&apos;&quot;</string>"), PlistValue("<raw> & AB&'\"")},
        {xmlDoc("<string/>"), PlistValue("")},
        {xmlDoc("<true></true>"), PlistValue(true)},
        {xmlDoc("<data>\n\tAAEC\n\tAw==\n</data>"), PlistValue(PlistData{0, 1, 2, 3})},
        {"\xEF\xBB\xBF<dict>\r\n<key>k</key><string>a\r\nb</string></dict>",
         PlistValue(PlistDictionary{{"k", PlistValue("a\nb")}})},
    };
    for (const auto& [text, expected] : cases) {
        auto r = PropertyListSerialization::propertyList(std::string_view(text));
        ASSERT_TRUE(r) << text << ": " << r.error().localizedDescription;
        EXPECT_EQ(*r, expected) << text;
    }
    // NaN is accepted on reading even though the writer refuses it. It is checked with isnan
    // because NaN never compares equal.
    EXPECT_TRUE(std::isnan(*PropertyListSerialization::propertyList(std::string_view(xmlDoc("<real>nan</real>")))->real()));
}

TEST(PropertyListSerialization, damagedCopiesOfRealFilesNeverCrashTheReader) {
    // Byte flips, truncations and insertions at fixed pseudo-random places in the plistlib
    // fixtures: each copy either reads or gives an error; the sanitizer builds catch any bad
    // memory access on the way.
    std::uint32_t state = 12345;
    // A fixed-seed linear congruential generator, so every run makes the same damaged copies and
    // any crash reproduces. The low eight bits of each state are dropped.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const char* name : {"kinds.plist", "kinds_binary.plist", "preset_plistlib_binary.aupreset"}) {
        const std::string original = slurp(fixtures() / name);
        ASSERT_FALSE(original.empty()) << name;
        for (int round = 0; round < 3000; ++round) {
            std::string copy = original;
            // One to four edits per copy. A truncation can empty the copy, and that stops further
            // edits, since picking `at` needs a non-empty string.
            const int edits = 1 + static_cast<int>(next() % 4);
            for (int e = 0; e < edits && !copy.empty(); ++e) {
                const std::size_t at = next() % copy.size();
                switch (next() % 4) {
                    case 0: copy[at] = static_cast<char>(next()); break;
                    case 1: copy[at] = static_cast<char>(copy[at] ^ (1 << (next() % 8))); break;
                    case 2: copy.resize(at); break;
                    case 3: copy.insert(at, 1, static_cast<char>(next())); break;
                }
            }
            // Only crashes and memory errors fail this test: a read error is an accepted outcome.
            // A successful read is also written out again, with the result ignored.
            auto r = PropertyListSerialization::propertyList(std::string_view(copy));
            if (r) {
                // Whatever was read can be written again (or is refused cleanly).
                (void)PropertyListSerialization::data(*r);
            }
        }
    }
}
