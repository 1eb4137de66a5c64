// The file manager's own state, existence and access tests, attributes and listings. Creating,
// copying, moving and removing items: FileManager+Items.cpp; file contents:
// FileManager+Contents.cpp; standard folders: FileManager+Folders.cpp; the walk:
// DirectoryEnumerator.cpp.

#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/FileManagerSupport.h"

using namespace file_manager_parts;

const char* fileTypeName(FileType type) noexcept {
    switch (type) {
        case FileType::regular: return "NSFileTypeRegular";
        case FileType::directory: return "NSFileTypeDirectory";
        case FileType::symbolicLink: return "NSFileTypeSymbolicLink";
        case FileType::socket: return "NSFileTypeSocket";
        case FileType::characterSpecial: return "NSFileTypeCharacterSpecial";
        case FileType::blockSpecial: return "NSFileTypeBlockSpecial";
        case FileType::fifo: return "NSFileTypeUnknown";
        case FileType::unknown: return "NSFileTypeUnknown";
    }
    return "NSFileTypeUnknown";
}

// ---- FileManager ----

std::shared_ptr<FileManager> FileManager::defaultManager() {
    // The function-local static is built once, on the first call, and shared afterwards. It uses
    // new because make_shared cannot reach the private constructor.
    static std::shared_ptr<FileManager> manager(new FileManager(true));
    return manager;
}

FileManager::FileManager() : FileManager(false) {}

FileManager::FileManager(bool isDefault) : isDefault_(isDefault) {
    // getcwd fills a PATH_MAX buffer, and the resize trims the zero padding after the terminator.
    // If getcwd fails (for example, the working folder was removed), the manager starts at "/".
    // Either way currentDirectory_ is never empty.
    std::string buf(PATH_MAX, '\0');
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
        buf.resize(std::strlen(buf.c_str()));
        currentDirectory_ = buf;
    } else {
        currentDirectory_ = "/";
    }
}

std::string FileManager::resolve(std::string_view path) const {
    // Absolute paths are returned untouched. Relative ones are joined to the current directory
    // with exactly one slash: base "/home/u" with "a/b" gives "/home/u/a/b", and base "/" with "a"
    // gives "/a". An empty path gives the base itself. Nothing is normalised, so "x/../y" stays as
    // written.
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string base = currentDirectory_;
    if (path.empty()) return base;
    if (base.back() != '/') base.push_back('/');
    return base + std::string(path);
}

std::string FileManager::absolutePath(std::string_view path) const { return resolve(path); }

bool FileManager::changeCurrentDirectoryPath(std::string_view path) {
    const std::string full = resolve(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted. The folder must also be
    // searchable (X_OK). realpath then stores a canonical path with links, "." and ".." resolved.
    // Any failure returns before the assignment, leaving the current directory unchanged.
    if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(full.c_str(), X_OK) != 0) return false;
    char resolved[PATH_MAX];
    if (::realpath(full.c_str(), resolved) == nullptr) return false;
    currentDirectory_ = resolved;
    return true;
}

std::string FileManager::currentDirectoryPath() const { return currentDirectory_; }

bool FileManager::fileExists(std::string_view path) const {
    bool isDir = false;
    return fileExists(path, isDir);
}

bool FileManager::fileExists(std::string_view path, bool& isDirectory) const {
    // Without this check, an empty path would resolve to the current directory and report it as
    // existing. On any failure isDirectory is left as the caller set it.
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(resolve(path).c_str(), &st) != 0) return false;
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

// access checks with the process's real user and group IDs, and follows a final link.
bool FileManager::isReadableFile(std::string_view path) const { return ::access(resolve(path).c_str(), R_OK) == 0; }
bool FileManager::isWritableFile(std::string_view path) const { return ::access(resolve(path).c_str(), W_OK) == 0; }
bool FileManager::isExecutableFile(std::string_view path) const { return ::access(resolve(path).c_str(), X_OK) == 0; }

bool FileManager::isDeletableFile(std::string_view path) const {
    // Trailing slashes are stripped so the last component names the item itself. lstat then tests
    // the item without following a link, so a dangling link still counts as existing.
    const std::string full = stripTrailingSlashes(resolve(path));
    struct stat item {};
    if (::lstat(full.c_str(), &item) != 0) return false;
    const std::string parent = parentOf(full);
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return false;
    struct stat dir {};
    if (::stat(parent.c_str(), &dir) != 0) return false;
    // In a sticky folder, only the superuser, the item's owner or the folder's owner may remove an
    // entry.
    if (dir.st_mode & S_ISVTX) {
        const uid_t me = ::geteuid();
        return me == 0 || me == item.st_uid || me == dir.st_uid;
    }
    return true;
}

std::expected<FileAttributes, Error> FileManager::attributesOfItem(std::string_view path) const {
    const std::string full = resolve(path);
    int err = 0;
    // The error code that readAttributes reports through err becomes the Error, naming the full
    // path.
    auto attrs = readAttributes(AT_FDCWD, full.c_str(), &err);
    if (!attrs) return std::unexpected(readError(err, full));
    return *attrs;
}

std::expected<std::vector<std::string>, Error> FileManager::contentsOfDirectory(std::string_view path) const {
    const std::string full = resolve(path);
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) return std::unexpected(readError(errno, full));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        // The "." and ".." entries are skipped. Sorting makes the result independent of readdir's
        // order.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::expected<std::vector<URL>, Error> FileManager::contentsOfDirectory(const URL& url) const {
    auto names = contentsOfDirectory(url.path());
    if (!names) return std::unexpected(names.error());
    std::vector<URL> urls;
    const URL base = URL::fileURL(resolve(url.path()), true);
    for (const auto& name : *names) {
        bool isDir = false;
        const URL item = base.appendingPathComponent(name);
        // fileExists follows links, so a link to a folder gets a directory URL. If the stat fails,
        // isDir stays false and the entry gets a plain file URL.
        fileExists(item.path(), isDir);
        urls.push_back(isDir ? base.appendingPathComponent(name, true) : item);
    }
    return urls;
}

std::expected<std::vector<std::string>, Error> FileManager::subpathsOfDirectory(std::string_view path) const {
    auto e = enumerator(path);
    if (!e) {
        const std::string full = resolve(path);
        struct stat st {};
        // enumerator gives only nullptr, so stat is repeated to recover a reason. A missing path
        // keeps stat's errno; anything stat does find is reported as ENOTDIR.
        const int err = ::stat(full.c_str(), &st) != 0 ? errno : ENOTDIR;
        return std::unexpected(readError(err, full));
    }
    return e->allObjects();
}

std::optional<std::vector<std::string>> FileManager::subpaths(std::string_view path) const {
    auto r = subpathsOfDirectory(path);
    // The error is dropped here; callers that need the reason use subpathsOfDirectory.
    if (!r) return std::nullopt;
    return std::move(*r);
}
