// Standard folders: Documents and its XDG and home-folder counterparts, app-group
// containers and the temporary folder. Folders are named, never created here.
#include "platform/foundation/FileManager.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManagerSupport.h"

using namespace file_manager_parts;

namespace {

// Takes HOME when it is set and non-empty, otherwise the home folder from the user's password
// entry, read with a 16384-byte buffer; returns an empty string when neither gives one. A relative
// HOME is returned as it is, and the add helper in urls later drops any path built on it.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir) return pw.pw_dir;
    return {};
}

// The variable counts only when it starts with '/'; empty or relative values fall back to the home
// folder. For example, XDG_CACHE_HOME="cache" with HOME=/home/a gives /home/a/.cache. The result
// is empty when there is no home folder.
std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + fallbackBelowHome;
}

}  // namespace

// Uses the main bundle's name as the deliverable name. Any mask without userDomainMask gives an
// empty list before the bundle is consulted.
std::vector<URL> FileManager::urls(SearchPathDirectory directory, unsigned domainMask) const {
    if ((domainMask & userDomainMask) == 0) return {};
    return urls(directory, domainMask, Bundle::main().name());
}

std::vector<URL> FileManager::urls(SearchPathDirectory directory, unsigned domainMask,
                                   std::string_view deliverableName) const {
    std::vector<URL> result;
    if ((domainMask & userDomainMask) == 0) return result;
    const std::string home = homeFolder();
    // A name that is no single folder name would lead elsewhere: no folder then.
    const std::string name(deliverableName);
    // "Notes" passes this check; "", ".", ".." and "a/b" do not, so the cases that append the name
    // add nothing.
    const bool nameUsable = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    // Drops every relative or empty path, so a relative HOME yields no folder. Each case calls add
    // at most once, so the list holds zero or one URL.
    auto add = [&](const std::string& path) {
        if (!path.empty() && path.front() == '/') result.push_back(URL::fileURL(path, true));
    };
    switch (directory) {
        case SearchPathDirectory::documentDirectory:
            // An absolute override is used exactly as given, with no name appended, and wins over
            // XDG. A relative override is ignored and the XDG branch runs instead.
            if (const char* override_ = std::getenv("QOV_DOCUMENTS_DIR"); override_ && *override_ == '/') {
                add(override_);
            } else if (const std::string data = xdgFolder("XDG_DATA_HOME", ".local/share"); !data.empty() && nameUsable) {
                // With XDG_DATA_HOME unset, HOME=/home/a and the name Notes, this gives
                // /home/a/.local/share/Notes/Documents, which lies inside the applicationSupport
                // folder.
                add(data + "/" + name + "/Documents");
            }
            break;
        case SearchPathDirectory::cachesDirectory:
            if (const std::string c = xdgFolder("XDG_CACHE_HOME", ".cache"); !c.empty() && nameUsable) add(c + "/" + name);
            break;
        case SearchPathDirectory::applicationSupportDirectory:
            if (const std::string d = xdgFolder("XDG_DATA_HOME", ".local/share"); !d.empty() && nameUsable) {
                add(d + "/" + name);
            }
            break;
        // This is the folder that parentOf gives for the home folder, not the home folder itself.
        case SearchPathDirectory::userDirectory:
            if (!home.empty()) add(parentOf(home));
            break;
        // These folder names are fixed below home and need no usable name; moviesDirectory maps to
        // Videos.
        case SearchPathDirectory::desktopDirectory:
            if (!home.empty()) add(home + "/Desktop");
            break;
        case SearchPathDirectory::downloadsDirectory:
            if (!home.empty()) add(home + "/Downloads");
            break;
        case SearchPathDirectory::moviesDirectory:
            if (!home.empty()) add(home + "/Videos");
            break;
        case SearchPathDirectory::musicDirectory:
            if (!home.empty()) add(home + "/Music");
            break;
        case SearchPathDirectory::picturesDirectory:
            if (!home.empty()) add(home + "/Pictures");
            break;
        case SearchPathDirectory::sharedPublicDirectory:
            if (!home.empty()) add(home + "/Public");
            break;
        // Every other directory gives an empty list.
        default:
            break;
    }
    return result;
}

// Needs an absolute QOV_APPGROUP_DIR and an identifier that is one folder name, otherwise nullopt.
// The folder is only named here; whether it exists is not checked.
std::optional<URL> FileManager::containerURL(std::string_view identifier) const {
    const char* base = std::getenv("QOV_APPGROUP_DIR");
    if (base == nullptr || *base != '/' || identifier.empty() || identifier.find('/') != std::string_view::npos ||
        identifier == "." || identifier == "..") {
        return std::nullopt;
    }
    return URL::fileURL(std::string(base), true).appendingPathComponent(identifier, true);
}

// A TMPDIR that is unset or relative falls back to /tmp.
URL FileManager::temporaryDirectory() const {
    const char* tmp = std::getenv("TMPDIR");
    return URL::fileURL(tmp && *tmp == '/' ? tmp : "/tmp", true);
}
