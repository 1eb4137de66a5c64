// Fuzz target: the settings store's file reader. The input is put in place as a domain's file
// (another process, an editor or a damaged disk may leave anything there) and read through
// every typed read of every key. Then one setting is written through the store:
// - a file that reads as a dictionary keeps every setting it held, beside the new one;
// - a file that does not read is never written over: the write is refused and the bytes stay.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuite = "group.com.qov.fuzz";
constexpr const char* kNewKey = "qov.fuzz.written";

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the bytes in place as another program does: a new file renamed over the old one, so
// the store sees a new file even when size and time stay the same.
void placeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    fs::rename(temporary, path);
}

void readEveryKey(UserDefaults& store, const PlistDictionary& all) {
    for (const auto& [key, value] : all) {
        (void)store.objectForKey(key);
        (void)store.stringForKey(key);
        (void)store.integerForKey(key);
        (void)store.floatForKey(key);
        (void)store.doubleForKey(key);
        (void)store.boolForKey(key);
        (void)store.dictionaryForKey(key);
        (void)store.arrayForKey(key);
        (void)store.URLStringForKey(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    static const bool folder = (fs::create_directories(fuzzing::scratchFolder() / "config" / "qov-defaults"), true);
    (void)folder;
    static const auto store = UserDefaults::suite(kSuite);
    if (!store) fuzzing::fail("the suite cannot be opened");
    const fs::path file = fs::path(UserDefaults::storeFolder()) / (std::string(kSuite) + ".plist");
    placeFile(file, data, size);

    // What the file holds as the reader sees it; nothing when it does not read as a dictionary.
    const auto parsed = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(data, size));
    const PlistDictionary* held = parsed ? parsed->dictionary() : nullptr;

    const PlistDictionary all = store->dictionaryRepresentation();
    if (held ? !fuzzing::samePlist(PlistValue(all), PlistValue(*held)) : !all.empty()) {
        fuzzing::fail("the store does not show what its file holds");
    }
    readEveryKey(*store, all);

    const bool written = store->setInteger(7, kNewKey);
    if (!held) {
        if (written) fuzzing::fail("a setting was written over a file that could not be read");
        const auto after = readAll(file);
        if (after != std::vector<std::uint8_t>(data, data + size)) fuzzing::fail("an unreadable settings file changed");
        return 0;
    }
    fuzzing::noteParsed();
    // A write may be refused only when the settings cannot be written as they stand.
    if (!written) {
        PlistDictionary next = *held;
        next[kNewKey] = PlistValue(std::int64_t(7));
        const auto bytes = PropertyListSerialization::data(PlistValue(next));
        if (bytes && PropertyListSerialization::propertyList(*bytes)) fuzzing::fail("a writable setting was refused");
        return 0;
    }
    const auto after = readAll(file);
    const auto reread = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(after));
    const PlistDictionary* now = reread ? reread->dictionary() : nullptr;
    if (!now) fuzzing::fail("the settings file written does not read back");
    // The settings as the file format carries them (dates in whole seconds, say), and the new one.
    PlistDictionary expected = *held;
    expected[kNewKey] = PlistValue(std::int64_t(7));
    const auto carried = PropertyListSerialization::propertyList(*PropertyListSerialization::data(PlistValue(expected)));
    if (!carried || !fuzzing::samePlist(PlistValue(*now), *carried)) {
        fuzzing::fail("writing one setting changed or lost others");
    }
    if (store->integerForKey(kNewKey) != 7) fuzzing::fail("the setting written does not read back");
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutatePropertyList(data, size, maxSize, seed);
}
