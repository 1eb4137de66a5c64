// Plug-in bundles: reading their declarations from trusted folders and loading their modules
// when a component is first instantiated.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaximumInfoBytes = 1u << 20;

void refuse(const std::string& path, std::string_view why) {
    writeLine(fmt::format("AudioComponentRegistry: refused '{}': {}.", path, why), OutputStream::standardError);
}

// Why `path` cannot be trusted inside `root` (a canonical folder), or nothing when it can: it
// must not be a link leading out of `root`, must belong to root or to us, and must not be
// writable by group or others.
std::optional<std::string> distrust(const fs::path& path, const fs::path& root, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "it cannot be read";
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::canonical(path, ec);
        if (ec) return "it is a link to nothing";
        const auto rel = target.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return "it is a link leading out of its folder";
        if (::stat(target.c_str(), &st) != 0) return "it cannot be read";
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "it is not a folder" : "it is not a regular file";
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return std::nullopt;
}

std::optional<std::uint32_t> fourCharCode(const PlistDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.string() || it->second.string()->size() != 4) return std::nullopt;
    const std::string& s = *it->second.string();
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

std::uint32_t integerOr(const PlistDictionary& d, std::string_view key, std::uint32_t fallback) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.integer()) return fallback;
    return it->second.integer()->uint32Value().value_or(fallback);
}

// Why the file at `path` must not be handed to the system loader, or nothing when it may: it
// must be a shared library for this machine whose header, program headers and segments all lie
// within the file. The loader maps segments without looking at the file's size, and touching a
// mapping past the end of a file cut short (an interrupted copy) kills the process with SIGBUS.
std::optional<std::string> unloadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "it cannot be read";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "it cannot be read";
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return "it is empty, not a plug-in module";
    ElfW(Ehdr) header{};
    if (size < sizeof header || ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "it is not a plug-in module (it has no module header)";
    }
#if __ELF_NATIVE_CLASS == 64
    constexpr unsigned char kClass = ELFCLASS64;
#else
    constexpr unsigned char kClass = ELFCLASS32;
#endif
    constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    // The machine this process runs on, read from the kernel's own module mapped into it.
    const auto* own = reinterpret_cast<const ElfW(Ehdr)*>(::getauxval(AT_SYSINFO_EHDR));
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
        (own && header.e_machine != own->e_machine)) {
        return "it is a module for another kind of machine";
    }
    if (header.e_type != ET_DYN) return "it is not a loadable library";
    const std::uint64_t tableEnd =
        static_cast<std::uint64_t>(header.e_phoff) + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phoff > size || tableEnd > size) {
        return fmt::format("it is cut short or damaged: its segment table lies past its end ({} bytes)", size);
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto tableBytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (::pread(fd, segments.data(), static_cast<std::size_t>(tableBytes), static_cast<off_t>(header.e_phoff)) != tableBytes)
        return "it cannot be read";
    for (const auto& segment : segments) {
        const std::uint64_t offset = segment.p_offset, length = segment.p_filesz;
        if (length == 0) continue;
        if (offset > size || length > size - offset) {
            return fmt::format("it is cut short: it holds {} bytes, but its contents reach to byte {}", size,
                               offset + length);
        }
    }
    return std::nullopt;
}

// One bundle's module: opened once, on the first instantiation, and kept for the process.
struct Module {
    std::string path;
    std::once_flag once;
    AudioComponentBundleFactory factory = nullptr;
    std::optional<Error> failure;

    void load() {
        std::call_once(once, [this] {
            auto fail = [this](std::string text) {
                refuse(path, text);
                failure = Error::osStatus(kAudioUnitErr_FailedInitialization,
                                          fmt::format("The plug-in module '{}' cannot be used: {}.", path, text));
            };
            if (auto why = unloadable(path)) return fail(*why);
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) return fail(fmt::format("it cannot be loaded ({})", ::dlerror()));
            auto entry = reinterpret_cast<AudioComponentBundleEntryFunction>(::dlsym(handle, kAudioComponentBundleEntrySymbol));
            if (!entry) return fail(fmt::format("it has no entry point {}", kAudioComponentBundleEntrySymbol));
            const AudioComponentBundleEntry* e = entry();
            if (!e || e->abiVersion != kAudioComponentBundleABIVersion || e->size != sizeof(AudioComponentBundleEntry) ||
                !e->factory) {
                return fail(fmt::format("its interface version {} is not {}", e ? e->abiVersion : 0,
                                        kAudioComponentBundleABIVersion));
            }
            factory = e->factory;
        });
    }
};

}  // namespace

std::vector<std::string> AudioComponentRegistry::plugInFolders() {
    std::vector<std::string> folders{Bundle::main().builtInPlugInsURL().path()};
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome == '/') folders.push_back(std::string(dataHome) + "/audio-units");
    else if (home && *home == '/') folders.push_back(std::string(home) + "/.local/share/audio-units");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/audio-units");
        start = end + 1;
    }
    return folders;
}

int AudioComponentRegistry::registerBundles(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return 0;
    if (auto why = distrust(root, root, true)) {
        refuse(folder, *why);
        return 0;
    }
    std::vector<fs::path> bundles;
    for (const auto& item : fs::directory_iterator(root, ec)) bundles.push_back(item.path());
    std::sort(bundles.begin(), bundles.end());
    int registered = 0;
    for (const fs::path& bundle : bundles) {
        if (!fs::is_directory(bundle, ec)) continue;
        if (auto why = distrust(bundle, root, true)) {
            refuse(bundle.string(), *why);
            continue;
        }
        const fs::path bundleRoot = fs::canonical(bundle, ec);
        const fs::path info = bundle / "Info.plist";
        if (auto why = distrust(info, bundleRoot, false)) {
            refuse(info.string(), *why);
            continue;
        }
        std::ifstream in(info, std::ios::binary);
        std::string bytes;
        bytes.resize(kMaximumInfoBytes + 1);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(std::size_t(in.gcount()));
        if (bytes.size() > kMaximumInfoBytes) {
            refuse(info.string(), "it is too large");
            continue;
        }
        auto plist = PropertyListSerialization::propertyList(std::string_view(bytes));
        const PlistDictionary* top = plist ? plist->dictionary() : nullptr;
        if (!top) {
            refuse(info.string(), "it is not a property list");
            continue;
        }
        auto exe = top->find("CFBundleExecutable");
        const std::string* executable = exe != top->end() ? exe->second.string() : nullptr;
        if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "." ||
            *executable == "..") {
            refuse(info.string(), "it names no module");
            continue;
        }
        const PlistArray* components = nullptr;
        if (auto ext = top->find("NSExtension"); ext != top->end() && ext->second.dictionary()) {
            const auto& e = *ext->second.dictionary();
            if (auto attrs = e.find("NSExtensionAttributes"); attrs != e.end() && attrs->second.dictionary()) {
                const auto& a = *attrs->second.dictionary();
                if (auto list = a.find("AudioComponents"); list != a.end()) components = list->second.array();
            }
        }
        if (!components || components->empty()) {
            refuse(info.string(), "it declares no audio components");
            continue;
        }
        const fs::path modulePath = bundle / *executable;
        if (auto why = distrust(modulePath, bundleRoot, false)) {
            refuse(modulePath.string(), *why);
            continue;
        }
        auto module = std::make_shared<Module>();
        module->path = fs::canonical(modulePath, ec).string();
        for (const PlistValue& value : *components) {
            const PlistDictionary* c = value.dictionary();
            auto type = c ? fourCharCode(*c, "type") : std::nullopt;
            auto subtype = c ? fourCharCode(*c, "subtype") : std::nullopt;
            auto manufacturer = c ? fourCharCode(*c, "manufacturer") : std::nullopt;
            auto name = c ? c->find("name") : PlistDictionary::const_iterator{};
            if (!type || !subtype || !manufacturer || name == c->end() || !name->second.string()) {
                refuse(info.string(), "a component lacks its type, subtype, manufacturer or name");
                continue;
            }
            const AudioComponentDescription description{*type, *subtype, *manufacturer, integerOr(*c, "flags", 0), 0};
            auto factory = [module](const AudioComponentDescription& d, AudioComponentInstantiationOptions options)
                -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
                module->load();
                if (!module->factory) return std::unexpected(*module->failure);
                try {
                    return module->factory(d, options);
                } catch (const std::exception& e) {
                    return std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization, e.what()));
                }
            };
            if (registerComponent(description, *name->second.string(), integerOr(*c, "version", 0), factory)) {
                ++registered;
            } else {
                refuse(info.string(), fmt::format("its component '{}' is registered already", *name->second.string()));
            }
        }
    }
    return registered;
}
