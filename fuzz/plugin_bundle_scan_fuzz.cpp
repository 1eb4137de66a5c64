// Fuzz target: the plug-in bundle scan of the component registry. The input describes a
// plug-in folder (see FolderArchive.h): bundles with their Info.plist, modules, links, pipes,
// modes and owners. The folder is built in the scratch folder and scanned by a registry of its
// own; nothing is instantiated, so no module is ever opened. The scan's trial of a module in a
// separate process is replaced by a stand-in that judges by the file's size (odd: refused), so
// both verdicts occur and no process is started. Checks: the count the scan returns
// is what the registry holds; every component it registered is declared by a bundle that the
// scan's rules trust (the folder, the bundle, its Info.plist and its module not writable by
// others, owned by us or root, the module a regular file inside its bundle); and no file of the
// scratch folder was mapped into the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FolderArchive.h"
#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> code(const PlistDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.string() || it->second.string()->size() != 4) return std::nullopt;
    const std::string& s = *it->second.string();
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Trusted as the scan must judge it: after links (which must stay inside `within`), the item
// is of the kind asked, belongs to root or us and is not writable by group or others.
bool trusted(const fs::path& path, const fs::path& within, bool folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const auto rel = real.lexically_relative(within);
    if (real != within && (rel.empty() || *rel.begin() == "..")) return false;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True when a bundle in `root` that the rules trust declares a component answering `info`.
bool declaredByTrustedBundle(const fs::path& root, const AudioComponentInfo& info) {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(root, ec)) {
        const fs::path bundle = item.path();
        if (!trusted(bundle, root, true)) continue;
        const fs::path bundleRoot = fs::canonical(bundle, ec);
        const fs::path plist = bundle / "Info.plist";
        if (!trusted(plist, bundleRoot, false)) continue;
        std::ifstream in(plist, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto value = PropertyListSerialization::propertyList(std::string_view(bytes));
        const PlistDictionary* top = value ? value->dictionary() : nullptr;
        if (!top) continue;
        auto exe = top->find("CFBundleExecutable");
        if (exe == top->end() || !exe->second.string()) continue;
        const std::string& module = *exe->second.string();
        if (module.empty() || module == "." || module == ".." || module.find('/') != std::string::npos) continue;
        if (!trusted(bundle / module, bundleRoot, false)) continue;
        auto ext = top->find("NSExtension");
        if (ext == top->end() || !ext->second.dictionary()) continue;
        auto attrs = ext->second.dictionary()->find("NSExtensionAttributes");
        if (attrs == ext->second.dictionary()->end() || !attrs->second.dictionary()) continue;
        auto list = attrs->second.dictionary()->find("AudioComponents");
        if (list == attrs->second.dictionary()->end() || !list->second.array()) continue;
        for (const PlistValue& v : *list->second.array()) {
            const PlistDictionary* c = v.dictionary();
            if (!c) continue;
            auto name = c->find("name");
            if (code(*c, "type") == info.description.componentType &&
                code(*c, "subtype") == info.description.componentSubType &&
                code(*c, "manufacturer") == info.description.componentManufacturer && name != c->end() &&
                name->second.string() && *name->second.string() == info.name) {
                return true;
            }
        }
    }
    return false;
}

// True when a file below `scratch` is mapped into the process (a module was opened).
bool scratchMapped(const fs::path& scratch) {
    static std::string maps;
    maps.clear();
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) maps.append(buffer, std::size_t(n));
    ::close(fd);
    return maps.find(scratch.string() + "/") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    static const bool standIn = (testing_support::useAudioComponentTrialStandIn([](const std::string& path) {
                                     std::error_code ec;
                                     return fs::file_size(path, ec) % 2 ? std::optional<std::string>("it is odd")
                                                                        : std::nullopt;
                                 }),
                                 true);
    (void)standIn;
    static const fs::path scratch = fs::canonical(fuzzing::scratchFolder());
    const auto entries = fuzzing::parseFolderArchive(std::string_view(reinterpret_cast<const char*>(data), size));
    const fs::path root = fuzzing::buildFolderArchive(entries, scratch);

    AudioComponentRegistry registry;
    const int registered = registry.registerBundles(root.string());
    const auto found = registry.components(AudioComponentDescription{});
    if (registered < 0 || std::size_t(registered) != found.size()) {
        fuzzing::fail("the scan's count is not what it registered");
    }
    if (registered > 0) fuzzing::noteParsed();
    if (registered > 0 && !trusted(root, root, true)) fuzzing::fail("components registered from an untrusted folder");
    for (AudioComponent component : found) {
        const auto info = registry.info(component);
        if (!info) fuzzing::fail("a registered component has no information");
        if (!declaredByTrustedBundle(root, *info)) {
            fuzzing::fail("a component was registered that no trusted bundle declares");
        }
    }
    if (scratchMapped(scratch)) fuzzing::fail("the scan opened a module");
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    std::mt19937 rng(seed);
    auto entries = fuzzing::parseFolderArchive(std::string_view(reinterpret_cast<const char*>(data), size));
    if (entries.empty() || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);

    using Kind = fuzzing::FolderEntry::Kind;
    auto& e = entries[rng() % entries.size()];
    auto otherPath = [&]() -> std::string { return entries[rng() % entries.size()].path; };
    static const char* const kNames[] = {"module.so", "Info.plist", "", ".", "..", "a/b", "Other.appex", "missing",
                                         "Dudurod.appex/module.so", "@outside/module.so"};
    static const char* const kTargets[] = {"module.so", "../Other.appex", "../../outside/module.so", "..", ".",
                                           "missing", "Info.plist", "../Other.appex/module.so", "loop"};
    static const unsigned kModes[] = {0644, 0664, 0646, 0600, 0755, 0775, 0757, 0700, 0000, 0444};
    static const int kOwners[] = {-1, 0, 1, 1000, 65534};
    switch (rng() % 9) {
        case 0: e.mode = kModes[rng() % std::size(kModes)]; break;
        case 1: e.owner = kOwners[rng() % std::size(kOwners)]; break;
        case 2:  // another kind of item at the same place
            e.kind = Kind(rng() % 4);
            if (e.kind == Kind::link && e.target.empty()) e.target = kTargets[rng() % std::size(kTargets)];
            break;
        case 3:  // a link pointing elsewhere
            e.kind = Kind::link;
            e.target = rng() % 2 ? kTargets[rng() % std::size(kTargets)] : "../" + otherPath();
            break;
        case 4: {  // an item copied to another place
            auto copy = e;
            const std::string name = kNames[rng() % std::size(kNames)];
            copy.path = rng() % 2 ? otherPath() + "/" + name : name;
            entries.insert(entries.begin() + std::ptrdiff_t(rng() % (entries.size() + 1)), std::move(copy));
            break;
        }
        case 5:  // an item fewer
            entries.erase(entries.begin() + std::ptrdiff_t(&e - entries.data()));
            break;
        case 6: {  // the module the declaration names
            const std::string key = "<key>CFBundleExecutable</key>";
            const auto at = e.bytes.find(key);
            if (at == std::string::npos) break;
            const auto start = e.bytes.find("<string>", at);
            const auto end = e.bytes.find("</string>", at);
            if (start == std::string::npos || end == std::string::npos || end < start) break;
            e.bytes.replace(start + 8, end - start - 8, kNames[rng() % std::size(kNames)]);
            break;
        }
        default: {  // the bytes: a declaration through the property-list mutator, others as bytes
            std::vector<std::uint8_t> bytes(e.bytes.begin(), e.bytes.end());
            bytes.resize(bytes.size() + 256);
            const bool declaration = e.path.ends_with("Info.plist") && rng() % 4 != 0;
            const std::size_t n =
                declaration ? fuzzing::mutatePropertyList(bytes.data(), e.bytes.size(), bytes.size(), unsigned(rng()))
                            : LLVMFuzzerMutate(bytes.data(), e.bytes.size(), bytes.size());
            e.bytes.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            break;
        }
    }
    const std::string out = fuzzing::writeFolderArchive(entries);
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
