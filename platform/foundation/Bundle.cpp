/*
 * Finds a bundle's folder and builds its paths. `main` picks the folder from a path set under a
 * mutex, then an environment variable, then the executable's location; `containingModule` asks the
 * dynamic loader which file holds an address; `forCodeAt` accepts that module's folder only when
 * it has "Resources". Info.plist values are read from disk again on each call, through
 * `infoString`.
 */
#include "platform/foundation/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace {

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}
std::string& explicitMainPath() {
    static std::string p;
    return p;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/x" gives "/", and a name with no slash gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A string from Info.plist; nested keys are written "NSExtension.NSExtensionPrincipalClass".
// The file may sit in a folder other users or programs can write to (a plug-in folder), so it
// is read with the same care as any outside file: a regular file only, never waiting on a
// named pipe, within the property-list reader's caps.
std::optional<std::string> infoString(const std::string& bundlePath, std::string_view key) {
    // The read is capped at the reader's byte limit, and the same limits are passed on to the
    // parser.
    const PropertyListReadLimits limits;
    const auto bytes =
        FileManager::defaultManager()->readFile(bundlePath + "/Info.plist", FileReadOptions{limits.maxBytes});
    if (!bytes) return std::nullopt;
    const auto root = PropertyListSerialization::propertyList(*bytes, nullptr, limits);
    if (!root) return std::nullopt;
    const PlistValue* node = &*root;
    std::string_view rest = key;
    // Each dotted part must name a key of a dictionary: for
    // "NSExtension.NSExtensionPrincipalClass" the root's "NSExtension" must be a dictionary
    // holding the second key. A key that itself contains a dot cannot be reached, and a final
    // value that is not a string gives nullopt.
    for (;;) {
        const auto* dict = node->dictionary();
        if (dict == nullptr) return std::nullopt;
        const auto dot = rest.find('.');
        const auto it = dict->find(std::string(rest.substr(0, dot)));
        if (it == dict->end()) return std::nullopt;
        node = &it->second;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (const auto* text = node->string()) return *text;
    return std::nullopt;
}

}  // namespace

// Trailing slashes are removed, leaving a lone "/", so that appending "/Resources" or
// "/Info.plist" gives one separator: "/a/b//" becomes "/a/b".
Bundle::Bundle(std::string path) : path_(std::move(path)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

void Bundle::setMainBundlePath(std::string path) {
    std::lock_guard lock(mainMutex());
    explicitMainPath() = std::move(path);
}

Bundle Bundle::main() {
    {
        std::lock_guard lock(mainMutex());
        // The explicit path is copied into the Bundle while the lock is held.
        if (!explicitMainPath().empty()) return Bundle(explicitMainPath());
    }
    // The environment value is used only when it is absolute.
    if (const char* env = std::getenv("QOV_BUNDLE_DIR"); env && *env == '/') return Bundle(env);
    const std::string exe = ProcessInfo::processInfo().executablePath();
    if (exe.empty()) return Bundle(FileManager::defaultManager()->currentDirectoryPath());
    const std::string dir = parentOf(exe);
    // For "/opt/App/bin/app": "/opt/App/bin" has no Resources but "/opt/App/Resources" exists, so
    // the bundle is "/opt/App".
    if (!isDirectory(dir + "/Resources") && isDirectory(parentOf(dir) + "/Resources")) return Bundle(parentOf(dir));
    return Bundle(dir);
}

std::optional<Bundle> Bundle::containingModule(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::nullopt;
    std::string module = info.dli_fname;
    // A relative file name from the loader is made absolute with realpath; if that fails, there is
    // no bundle.
    if (module.front() != '/') {
        char resolved[PATH_MAX];
        if (::realpath(module.c_str(), resolved) == nullptr) return std::nullopt;
        module = resolved;
    }
    const std::string dir = parentOf(module);
    if (!isDirectory(dir + "/Resources") && isDirectory(parentOf(dir) + "/Resources")) return Bundle(parentOf(dir));
    return Bundle(dir);
}

Bundle Bundle::forCodeAt(const void* address) {
    // A module without a resource folder falls back to the main bundle.
    if (auto own = containingModule(address); own && own->resourceURL()) return *own;
    return main();
}

URL Bundle::bundleURL() const { return URL::fileURL(path_, true); }

std::optional<URL> Bundle::resourceURL() const {
    const std::string p = path_ + "/Resources";
    if (!isDirectory(p)) return std::nullopt;
    return URL::fileURL(p, true);
}

std::optional<std::string> Bundle::resourcePath() const {
    auto url = resourceURL();
    if (!url) return std::nullopt;
    return url->path();
}

std::optional<URL> Bundle::executableURL() const {
    if (auto name = objectForInfoDictionaryKey("CFBundleExecutable")) {
        // Candidates are tried in the order root, "bin", "MacOS", and the test is existence only,
        // not executability.
        for (const char* sub : {"", "/bin", "/MacOS"}) {
            const std::string p = path_ + sub + "/" + *name;
            if (::access(p.c_str(), F_OK) == 0) return URL::fileURL(p);
        }
    }
    const std::string exe = ProcessInfo::processInfo().executablePath();
    // Otherwise the running executable counts when its path lies under this bundle's folder.
    if (!exe.empty() && exe.rfind(path_ + "/", 0) == 0) return URL::fileURL(exe);
    return std::nullopt;
}

std::optional<std::string> Bundle::executablePath() const {
    auto url = executableURL();
    if (!url) return std::nullopt;
    return url->path();
}

// These four URLs are built whether or not the folders exist.
URL Bundle::privateFrameworksURL() const { return URL::fileURL(path_ + "/Frameworks", true); }
URL Bundle::sharedFrameworksURL() const { return URL::fileURL(path_ + "/SharedFrameworks", true); }
URL Bundle::builtInPlugInsURL() const { return URL::fileURL(path_ + "/PlugIns", true); }
URL Bundle::sharedSupportURL() const { return URL::fileURL(path_ + "/SharedSupport", true); }

std::optional<URL> Bundle::url(std::string_view forResource, std::string_view withExtension,
                               std::optional<std::string_view> subdirectory) const {
    auto resources = resourceURL();
    if (!resources) return std::nullopt;
    URL folder = *resources;
    if (subdirectory && !subdirectory->empty()) folder = folder.appendingPathComponent(*subdirectory, true);
    std::string name(forResource);
    if (!withExtension.empty()) {
        name += ".";
        name.append(withExtension);
    }
    // A name that is empty or contains '/' is refused, so it cannot name a file outside the
    // folder.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    URL candidate = folder.appendingPathComponent(name);
    struct stat st {};
    if (::stat(candidate.path().c_str(), &st) != 0) return std::nullopt;
    // A directory is returned as a directory URL.
    return S_ISDIR(st.st_mode) ? folder.appendingPathComponent(name, true) : candidate;
}

std::vector<std::string> Bundle::paths(std::string_view forResourcesOfType, std::string_view inDirectory) {
    std::vector<std::string> result;
    auto names = FileManager::defaultManager()->contentsOfDirectory(inDirectory);
    if (!names) return result;
    std::string base(inDirectory);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const auto& n : *names) {
        const URL item = URL::fileURL(base + "/" + n);
        // The type is compared with the extension as is, without a leading dot.
        if (forResourcesOfType.empty() || item.pathExtension() == forResourcesOfType) result.push_back(item.path());
    }
    return result;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return infoString(path_, "CFBundleIdentifier"); }

std::optional<std::string> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    return infoString(path_, key);
}

std::optional<std::string> Bundle::principalClassName() const {
    // A top-level NSPrincipalClass wins over the one nested under NSExtension.
    if (auto c = infoString(path_, "NSPrincipalClass")) return c;
    return infoString(path_, "NSExtension.NSExtensionPrincipalClass");
}

std::string Bundle::name() const {
    if (auto n = infoString(path_, "CFBundleName"); n && !n->empty()) return *n;
    std::string last = URL::fileURL(path_).lastPathComponent();
    const auto dot = last.rfind('.');
    // "/x/Synth.bundle" gives "Synth"; the check `dot > 0` keeps a name like ".hidden" whole.
    if (dot != std::string::npos && dot > 0) last.resize(dot);
    return last;
}
