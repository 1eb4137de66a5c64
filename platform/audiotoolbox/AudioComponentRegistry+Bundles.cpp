// Plug-in bundles: reading their declarations from trusted folders, judging their modules (see
// AudioComponentRegistry+Trial.h) and loading them, under the crash guard
// (AudioComponentRegistry+CrashRecord.h), when a component is first instantiated.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaximumInfoBytes = 1u << 20;

using audio_component_trial::quotedPath;

void refuse(const std::string& path, std::string_view why) {
    writeLine(fmt::format("AudioComponentRegistry: refused {}: {}.", quotedPath(path), why), OutputStream::standardError);
}

// A module not loaded in this run for what says nothing against it (a limit of the machine, a
// trial that could not run to an end): nothing is refused for good.
void leaveOut(const std::string& path, std::string_view why) {
    writeLine(fmt::format("AudioComponentRegistry: not loading {} in this run: {}; the next start tries it again.",
                          quotedPath(path), why),
              OutputStream::standardError);
}

// Says why a module judged not usable is not loaded (nothing when the program is ending).
void tellVerdict(const std::string& path, const audio_component_trial::Verdict& verdict) {
    if (verdict.why.empty()) return;
    if (verdict.kind == audio_component_trial::Verdict::Kind::untried) leaveOut(path, verdict.why);
    else refuse(path, verdict.why);
}

// Reads a bundle's declaration (links followed: they were checked to stay in the bundle): 0, or
// the errno of the failure (EFBIG: larger than the most that is read).
int readDeclaration(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[16384];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaximumInfoBytes) {
            error = EFBIG;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error;
}

bool machineLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN; }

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

// Why a module judged unusable is not loaded, for its instantiation's error.
std::string verdictReason(const audio_component_trial::Verdict& verdict) {
    return verdict.why.empty() ? std::string("the program is ending") : verdict.why;
}

// One bundle's module, judged by the scan and opened once, on the first instantiation, and kept
// for the process.
struct Module {
    std::string path;
    audio_component_trial::Verdict verdict;
    std::once_flag once;
    AudioComponentBundleFactory factory = nullptr;
    std::optional<Error> failure;

    static Error failureFor(const std::string& path, const audio_component_trial::Verdict& verdict) {
        const bool forThisRun = verdict.kind == audio_component_trial::Verdict::Kind::untried;
        return Error{kAudioComponentModuleErrorDomain, verdict.cause ? verdict.cause : kAudioComponentModuleUnusable,
                     fmt::format("The plug-in module {} {}: {}.", quotedPath(path),
                                 forThisRun ? "is not loaded in this run" : "cannot be used", verdictReason(verdict))};
    }

    void load() {
        std::call_once(once, [this] {
            using Kind = audio_component_trial::Verdict::Kind;
            // The scan's refusal stands (it said so already); a file changed since the scan
            // is judged again before it is loaded. A module whose trial could not run is not
            // loaded untried.
            if (verdict.kind != Kind::usable) {
                failure = failureFor(path, verdict);
                return;
            }
            if (audio_component_trial::identify(path) != std::optional(verdict.identity)) {
                verdict = audio_component_trial::ModuleJudge().judge(path);
            }
            if (verdict.kind != Kind::usable) {
                // An empty reason: the program is ending, and nothing is said.
                tellVerdict(path, verdict);
                failure = failureFor(path, verdict);
                return;
            }
            // From here on a crash in the module's code is recorded against it.
            audio_component_crash::guardHost();
            auto opened = openAudioComponentBundleModule(path);
            if (!opened) {
                // The loader may fail for a limit of the machine (too many files open, no memory
                // to map the module): that is said as such, and holds nothing against it.
                const bool limit = audio_component_trial::loaderMetALimit(opened.error());
                const audio_component_trial::Verdict failed{
                    limit ? Kind::untried : Kind::refused,
                    limit ? kAudioComponentModuleNotTried : kAudioComponentModuleUnusable, opened.error(), verdict.identity, {}};
                tellVerdict(path, failed);
                failure = failureFor(path, failed);
                return;
            }
            factory = *opened;
        });
    }
};

// A unit made by a module's factory: its creation is a call into the module, and so is letting
// go of it (its destructor runs then, when the host holds it last).
std::expected<std::shared_ptr<AUAudioUnit>, Error> madeByModule(AudioComponentBundleFactory factory,
                                                                 const AudioComponentDescription& description,
                                                                 AudioComponentInstantiationOptions options) {
    const module_calls::Owner owner = module_calls::ownerOfAddress(reinterpret_cast<const void*>(factory));
    std::expected<std::shared_ptr<AUAudioUnit>, Error> made;
    {
        module_calls::ModuleCall call(owner, module_calls::CallKind::unitCreation);
        made = factory(description, options);
    }
    if (!made || !*made || owner <= 0) return made;
    std::shared_ptr<AUAudioUnit> unit = std::move(*made);
    AUAudioUnit* raw = unit.get();
    return std::shared_ptr<AUAudioUnit>(raw, [unit = std::move(unit), owner](AUAudioUnit*) mutable {
        module_calls::ModuleCall call(owner, module_calls::CallKind::release);
        unit.reset();
    });
}

// A component as a bundle declares it.
struct Declared {
    AudioComponentDescription description;
    std::string name;
    std::uint32_t version = 0;
};

}  // namespace

std::expected<AudioComponentBundleFactory, std::string> openAudioComponentBundleModule(const std::string& path) {
    // A crash in the system loader's work on the module, or in the module's code from now on,
    // is the module's.
    audio_component_crash::ModuleOpening opening(path);
    void* handle = nullptr;
    {
        // The module's initialisers run in the system loader's work.
        module_calls::ModuleCall call(opening.owner(), module_calls::CallKind::loading);
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    opening.opened(handle);
    if (!handle) {
        const char* why = ::dlerror();
        // The loader's text names files as they are: kept to one line of plain characters.
        return std::unexpected(fmt::format("it cannot be loaded ({})", audio_component_trial::oneLine(why ? why : "no reason given")));
    }
    auto entry = reinterpret_cast<AudioComponentBundleEntryFunction>(::dlsym(handle, kAudioComponentBundleEntrySymbol));
    if (!entry) return std::unexpected(fmt::format("it has no entry point {}", kAudioComponentBundleEntrySymbol));
    const AudioComponentBundleEntry* e = nullptr;
    {
        module_calls::ModuleCall call(opening.owner(), module_calls::CallKind::loading);
        e = entry();
    }
    if (!e || e->abiVersion != kAudioComponentBundleABIVersion || e->size != sizeof(AudioComponentBundleEntry) ||
        !e->factory) {
        return std::unexpected(
            fmt::format("its interface version {} is not {}", e ? e->abiVersion : 0, kAudioComponentBundleABIVersion));
    }
    return e->factory;
}

void AudioComponentRegistry::endModuleTrials() { audio_component_trial::endTrials(); }

bool AudioComponentRegistry::moduleTrialsEnded() { return audio_component_trial::trialsHaveEnded(); }
void AudioComponentRegistry::guardPlugInCrashes(int moduleEndStatus) {
    audio_component_crash::setModuleEndStatus(moduleEndStatus);
    audio_component_crash::installGuard();
}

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
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        bundles.push_back(it->path());
    }
    if (ec) {
        // Its plug-ins cannot be found now: said, with the cause, and noted for the program's
        // message when that was a limit of the machine (too many files open).
        const std::string what =
            fmt::format("the plug-in folder {} cannot be read ({})", quotedPath(folder), ec.message());
        writeLine(fmt::format("AudioComponentRegistry: {}; its plug-ins are not loaded in this run.", what),
                  OutputStream::standardError);
        if (machineLimit(ec.value())) noteLimitMet(what);
        return 0;
    }
    std::sort(bundles.begin(), bundles.end());
    std::vector<AudioComponent> registered;
    audio_component_trial::ModuleJudge judge;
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
        std::string bytes;
        if (const int error = readDeclaration(info, bytes); error == EFBIG) {
            refuse(info.string(), "it is too large");
            continue;
        } else if (error != 0) {
            const std::string what = fmt::format("the declaration {} cannot be read ({})", quotedPath(info.string()),
                                                 std::strerror(error));
            if (machineLimit(error)) {
                writeLine(fmt::format("AudioComponentRegistry: {}; its plug-in is not loaded in this run.", what),
                          OutputStream::standardError);
                noteLimitMet(what);
            } else {
                refuse(info.string(), fmt::format("it cannot be read ({})", std::strerror(error)));
            }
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
        std::vector<Declared> declared;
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
            declared.push_back(Declared{{*type, *subtype, *manufacturer, integerOr(*c, "flags", 0), 0},
                                        *name->second.string(),
                                        integerOr(*c, "version", 0)});
        }
        auto alreadyThere = [&](const Declared& d) {
            refuse(info.string(), fmt::format("its component {} is registered already", quotedPath(d.name)));
        };
        // A module none of whose components is wanted any more is not judged (nor tried).
        if (std::all_of(declared.begin(), declared.end(),
                        [&](const Declared& d) { return registeredUsable(d.description); })) {
            for (const Declared& d : declared) alreadyThere(d);
            continue;
        }
        auto module = std::make_shared<Module>();
        module->path = fs::canonical(modulePath, ec).string();
        if (ec) {
            refuse(modulePath.string(), "it cannot be read");
            continue;
        }
        module->verdict = judge.judge(module->path);
        const bool usable = module->verdict.kind == audio_component_trial::Verdict::Kind::usable;
        if (!usable) tellVerdict(module->path, module->verdict);
        for (const Declared& d : declared) {
            auto factory = [module](const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
                -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
                module->load();
                if (!module->factory) return std::unexpected(*module->failure);
                // A factory that makes no unit is said here, with the module's own words, for the
                // host's error may not say them.
                const auto noUnit = [&module](std::string why) {
                    while (!why.empty() && (why.back() == '.' || why.back() == ' ' || why.back() == '\n')) why.pop_back();
                    writeLine(fmt::format("AudioComponentRegistry: the plug-in module {} made no audio unit: {}.",
                                          quotedPath(module->path), audio_component_trial::oneLine(why)),
                              OutputStream::standardError);
                };
                try {
                    auto made = madeByModule(module->factory, description, options);
                    if (!made) {
                        noUnit(made.error().localizedDescription.empty()
                                   ? "it answered with an error and gave no reason"
                                   : "it answered with an error: " + made.error().localizedDescription);
                    }
                    return made;
                } catch (const std::bad_alloc&) {
                    // The machine's limit, not the module's fault: said as such, with its own status.
                    return std::unexpected(
                        outOfMemoryError(fmt::format("The plug-in module {} could not make its audio unit", quotedPath(module->path))));
                } catch (const std::exception& e) {
                    noUnit(std::string("it threw an exception: ") + e.what());
                    return std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization, e.what()));
#if defined(__GLIBCXX__)
                } catch (abi::__forced_unwind&) {
                    throw;  // a thread's cancellation goes on
#endif
                } catch (...) {
                    noUnit("it threw an exception that is no exception of the C++ library");
                    return std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization));
                }
            };
            if (AudioComponent c = registerDeclaredComponent(d.description, d.name, d.version, factory, usable)) {
                registered.push_back(c);
            } else {
                alreadyThere(d);
            }
        }
    }
    return static_cast<int>(std::count_if(registered.begin(), registered.end(), [this](AudioComponent c) { return active(c); }));
}
