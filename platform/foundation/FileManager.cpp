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
#include <random>

#include <fmt/format.h>

#include "platform/foundation/Bundle.h"

namespace {

constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

// The platform's error numbers for file operations.
enum CocoaCode : std::int64_t {
    fileNoSuchFile = 4,
    fileReadUnknown = 256,
    fileReadNoPermission = 257,
    fileReadNoSuchFile = 260,
    fileReadTooLarge = 263,
    fileWriteUnknown = 512,
    fileWriteNoPermission = 513,
    fileWriteFileExists = 516,
    fileWriteOutOfSpace = 640,
    fileWriteVolumeReadOnly = 642,
};

std::int64_t codeFor(int err, bool writing) {
    switch (err) {
        case ENOENT: return writing ? fileNoSuchFile : fileReadNoSuchFile;
        case EEXIST: return fileWriteFileExists;
        case EACCES:
        case EPERM: return writing ? fileWriteNoPermission : fileReadNoPermission;
        case ENOSPC:
        case EDQUOT: return fileWriteOutOfSpace;
        case EROFS: return fileWriteVolumeReadOnly;
        default: return writing ? fileWriteUnknown : fileReadUnknown;
    }
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string quoted(std::string_view s) { return fmt::format("\xE2\x80\x9C{}\xE2\x80\x9D", s); }

std::string reason(int err) { return std::strerror(err); }

Error copyError(int err, std::string_view src, std::string_view dst) {
    if (err == EEXIST) {
        return {kCocoaDomain, fileWriteFileExists,
                fmt::format("{} couldn\xE2\x80\x99t be copied to {} because an item with the same name already exists.",
                            quoted(lastComponent(src)), quoted(lastComponent(parentOf(dst))))};
    }
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("{} couldn\xE2\x80\x99t be copied to {}: {}.", quoted(lastComponent(src)),
                        quoted(lastComponent(parentOf(dst))), reason(err))};
}

Error moveError(int err, std::string_view src, std::string_view dst) {
    if (err == EEXIST) {
        return {kCocoaDomain, fileWriteFileExists,
                fmt::format("{} couldn\xE2\x80\x99t be moved to {} because an item with the same name already exists.",
                            quoted(lastComponent(src)), quoted(lastComponent(parentOf(dst))))};
    }
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("{} couldn\xE2\x80\x99t be moved to {}: {}.", quoted(lastComponent(src)),
                        quoted(lastComponent(parentOf(dst))), reason(err))};
}

Error linkError(int err, std::string_view src, std::string_view dst) {
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("{} couldn\xE2\x80\x99t be linked to {}: {}.", quoted(lastComponent(src)),
                        quoted(lastComponent(parentOf(dst))), reason(err))};
}

Error removeError(int err, std::string_view path) {
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("{} couldn\xE2\x80\x99t be removed: {}.", quoted(lastComponent(path)), reason(err))};
}

Error createFolderError(int err, std::string_view path) {
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("The folder {} couldn\xE2\x80\x99t be created: {}.", quoted(lastComponent(path)), reason(err))};
}

Error readError(int err, std::string_view path) {
    if (err == ENOENT) {
        return {kCocoaDomain, fileReadNoSuchFile,
                fmt::format("The file {} couldn\xE2\x80\x99t be opened because there is no such file.",
                            quoted(lastComponent(path)))};
    }
    return {kCocoaDomain, codeFor(err, false),
            fmt::format("The file {} couldn\xE2\x80\x99t be opened: {}.", quoted(lastComponent(path)), reason(err))};
}

Error writeError(int err, std::string_view path) {
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("The file {} couldn\xE2\x80\x99t be saved: {}.", quoted(lastComponent(path)), reason(err))};
}

std::string stripTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::chrono::system_clock::time_point toTimePoint(std::int64_t sec, std::uint32_t nsec) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(sec) +
                                                                        std::chrono::nanoseconds(nsec)));
}

FileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symbolicLink;
    if (S_ISSOCK(mode)) return FileType::socket;
    if (S_ISCHR(mode)) return FileType::characterSpecial;
    if (S_ISBLK(mode)) return FileType::blockSpecial;
    if (S_ISFIFO(mode)) return FileType::fifo;
    return FileType::unknown;
}

std::string userName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr) return pw.pw_name;
    return {};
}

std::string groupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* result = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &result) == 0 && result != nullptr) return gr.gr_name;
    return {};
}

// Reads attributes of the item `name` relative to `dirfd` (AT_FDCWD for paths), without
// following a final link.
std::optional<FileAttributes> readAttributes(int dirfd, const char* name, int* errOut = nullptr) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        if (errOut) *errOut = errno;
        return std::nullopt;
    }
    FileAttributes a;
    a.type = typeOf(sx.stx_mode);
    a.size = sx.stx_size;
    a.modificationDate = toTimePoint(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    a.creationDate = (sx.stx_mask & STATX_BTIME) ? toTimePoint(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                  : a.modificationDate;
    a.posixPermissions = static_cast<std::uint16_t>(sx.stx_mode & 07777);
    a.referenceCount = sx.stx_nlink;
    a.ownerAccountID = sx.stx_uid;
    a.groupOwnerAccountID = sx.stx_gid;
    a.ownerAccountName = userName(sx.stx_uid);
    a.groupOwnerAccountName = groupName(sx.stx_gid);
    a.systemNumber = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    a.systemFileNumber = sx.stx_ino;
    a.immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    a.appendOnly = (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
    return a;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir) return pw.pw_dir;
    return {};
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + fallbackBelowHome;
}

bool fullWrite(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct CopyContext {
    FileManager& manager;
    std::shared_ptr<FileManagerDelegate> delegate;
    bool urlForm;
};

// Copies one item (and what it holds) from src to dst. Returns the first error that the
// delegate (if any) does not let pass.
std::expected<void, Error> copyTree(CopyContext& ctx, const std::string& src, const std::string& dst) {
    if (ctx.delegate) {
        const bool go = ctx.urlForm ? ctx.delegate->shouldCopyItem(ctx.manager, URL::fileURL(src), URL::fileURL(dst))
                                    : ctx.delegate->shouldCopyItem(ctx.manager, src, dst);
        if (!go) return {};
    }
    auto fail = [&](int err) -> std::expected<void, Error> {
        Error e = copyError(err, src, dst);
        if (ctx.delegate) {
            const bool goOn =
                ctx.urlForm
                    ? ctx.delegate->shouldProceedAfterErrorCopyingItem(ctx.manager, e, URL::fileURL(src), URL::fileURL(dst))
                    : ctx.delegate->shouldProceedAfterErrorCopyingItem(ctx.manager, e, src, dst);
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };

    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return fail(errno);

    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(dst.c_str(), 0700) != 0) return fail(errno);
        DIR* dir = ::opendir(src.c_str());
        if (dir == nullptr) return fail(errno);
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        for (const auto& name : names) {
            auto r = copyTree(ctx, src + "/" + name, dst + "/" + name);
            if (!r) return r;
        }
        ::chmod(dst.c_str(), st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), dst.c_str()) != 0) return fail(errno);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(dst.c_str(), st.st_mode & 07777) != 0) return fail(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) return fail(ENOTSUP);

    // Opened without blocking and checked again: the item may have been swapped for a named
    // pipe since it was looked at.
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return fail(errno);
    struct stat opened {};
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(in);
        return fail(ENOTSUP);
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fail(err);
    }
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if (!fullWrite(out, buf, static_cast<std::size_t>(n))) {
            err = errno;
            break;
        }
    }
    ::close(in);
    if (err == 0) {
        ::fchmod(out, st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(dst.c_str());
        return fail(err);
    }
    return {};
}

struct RemoveContext {
    FileManager& manager;
    std::shared_ptr<FileManagerDelegate> delegate;
    bool urlForm;
};

// Removes `name` inside the folder `dirfd` without following links; `display` is its path for
// messages and delegate questions.
std::expected<void, Error> removeAt(RemoveContext& ctx, int dirfd, const std::string& name, const std::string& display) {
    if (ctx.delegate) {
        const bool go = ctx.urlForm ? ctx.delegate->shouldRemoveItem(ctx.manager, URL::fileURL(display))
                                    : ctx.delegate->shouldRemoveItem(ctx.manager, display);
        if (!go) return {};
    }
    auto fail = [&](int err) -> std::expected<void, Error> {
        Error e = removeError(err, display);
        if (ctx.delegate) {
            const bool goOn = ctx.urlForm
                                  ? ctx.delegate->shouldProceedAfterErrorRemovingItem(ctx.manager, e, URL::fileURL(display))
                                  : ctx.delegate->shouldProceedAfterErrorRemovingItem(ctx.manager, e, display);
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };

    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) {
        const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        std::expected<void, Error> result;
        for (const auto& child : names) {
            result = removeAt(ctx, ::dirfd(dir), child, display + "/" + child);
            if (!result) break;
        }
        ::closedir(dir);
        if (!result) return result;
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
        return {};
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return fail(errno);
    return {};
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

}  // namespace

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

// ---- DirectoryEnumerator ----

struct DirectoryEnumerator::Level {
    DIR* dir = nullptr;
    std::string prefix;  // relative path of this folder plus "/", empty at the top
};

DirectoryEnumerator::~DirectoryEnumerator() {
    for (auto& l : stack_) {
        if (l.dir) ::closedir(l.dir);
    }
}

std::optional<std::string> DirectoryEnumerator::nextObject() {
    if (descendPending_ && !stack_.empty()) {
        descendPending_ = false;
        const int fd = ::openat(::dirfd(stack_.back().dir), currentName_.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR* d = ::fdopendir(fd)) {
                stack_.push_back(Level{d, currentPath_ + "/"});
            } else {
                ::close(fd);
            }
        }
        // A folder that vanished or cannot be opened is simply not descended into.
    }
    descendPending_ = false;
    while (!stack_.empty()) {
        Level& top = stack_.back();
        errno = 0;
        dirent* e = ::readdir(top.dir);
        if (e == nullptr) {
            ::closedir(top.dir);
            stack_.pop_back();
            continue;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        auto attrs = readAttributes(::dirfd(top.dir), e->d_name);
        if (!attrs) continue;  // removed since the folder was read
        currentName_ = e->d_name;
        currentPath_ = top.prefix + currentName_;
        currentAttributes_ = std::move(attrs);
        level_ = static_cast<int>(stack_.size());
        descendPending_ = currentAttributes_->type == FileType::directory;
        return currentPath_;
    }
    currentAttributes_.reset();
    return std::nullopt;
}

std::vector<std::string> DirectoryEnumerator::allObjects() {
    std::vector<std::string> all;
    while (auto next = nextObject()) all.push_back(std::move(*next));
    return all;
}

// ---- FileManager ----

std::shared_ptr<FileManager> FileManager::defaultManager() {
    static std::shared_ptr<FileManager> manager(new FileManager(true));
    return manager;
}

FileManager::FileManager() : FileManager(false) {}

FileManager::FileManager(bool isDefault) : isDefault_(isDefault) {
    std::string buf(PATH_MAX, '\0');
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
        buf.resize(std::strlen(buf.c_str()));
        currentDirectory_ = buf;
    } else {
        currentDirectory_ = "/";
    }
}

std::string FileManager::resolve(std::string_view path) const {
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
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(resolve(path).c_str(), &st) != 0) return false;
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isReadableFile(std::string_view path) const { return ::access(resolve(path).c_str(), R_OK) == 0; }
bool FileManager::isWritableFile(std::string_view path) const { return ::access(resolve(path).c_str(), W_OK) == 0; }
bool FileManager::isExecutableFile(std::string_view path) const { return ::access(resolve(path).c_str(), X_OK) == 0; }

bool FileManager::isDeletableFile(std::string_view path) const {
    const std::string full = stripTrailingSlashes(resolve(path));
    struct stat item {};
    if (::lstat(full.c_str(), &item) != 0) return false;
    const std::string parent = parentOf(full);
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return false;
    struct stat dir {};
    if (::stat(parent.c_str(), &dir) != 0) return false;
    if (dir.st_mode & S_ISVTX) {
        const uid_t me = ::geteuid();
        return me == 0 || me == item.st_uid || me == dir.st_uid;
    }
    return true;
}

std::expected<FileAttributes, Error> FileManager::attributesOfItem(std::string_view path) const {
    const std::string full = resolve(path);
    int err = 0;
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
        fileExists(item.path(), isDir);
        urls.push_back(isDir ? base.appendingPathComponent(name, true) : item);
    }
    return urls;
}

std::unique_ptr<DirectoryEnumerator> FileManager::enumerator(std::string_view path) const {
    const std::string full = resolve(path);
    const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<DirectoryEnumerator> e(new DirectoryEnumerator);
    e->stack_.push_back(DirectoryEnumerator::Level{dir, {}});
    e->rootAttributes_ = readAttributes(AT_FDCWD, full.c_str());
    return e;
}

std::expected<std::vector<std::string>, Error> FileManager::subpathsOfDirectory(std::string_view path) const {
    auto e = enumerator(path);
    if (!e) {
        const std::string full = resolve(path);
        struct stat st {};
        const int err = ::stat(full.c_str(), &st) != 0 ? errno : ENOTDIR;
        return std::unexpected(readError(err, full));
    }
    return e->allObjects();
}

std::optional<std::vector<std::string>> FileManager::subpaths(std::string_view path) const {
    auto r = subpathsOfDirectory(path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::expected<void, Error> FileManager::createDirectory(std::string_view path, bool withIntermediateDirectories,
                                                        const FileCreationAttributes& attributes) {
    const std::string full = stripTrailingSlashes(resolve(path));
    const mode_t mode = attributes.posixPermissions ? *attributes.posixPermissions : 0777;
    auto makeOne = [&](const std::string& p, bool last) -> int {
        if (::mkdir(p.c_str(), mode) == 0) {
            if (attributes.posixPermissions) ::chmod(p.c_str(), mode);
            return 0;
        }
        const int err = errno;
        if (err == EEXIST && (withIntermediateDirectories || !last)) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
            return last ? EEXIST : ENOTDIR;
        }
        return err;
    };
    if (!withIntermediateDirectories) {
        if (const int err = makeOne(full, true); err != 0) return std::unexpected(createFolderError(err, full));
        return {};
    }
    std::size_t pos = 1;
    for (;;) {
        const auto slash = full.find('/', pos);
        const bool last = slash == std::string::npos;
        const std::string prefix = last ? full : full.substr(0, slash);
        if (!prefix.empty() && prefix != "/") {
            if (const int err = makeOne(prefix, last); err != 0) {
                return std::unexpected(createFolderError(err, full));
            }
        }
        if (last) break;
        pos = slash + 1;
    }
    return {};
}

std::expected<void, Error> FileManager::createDirectory(const URL& url, bool withIntermediateDirectories,
                                                        const FileCreationAttributes& attributes) {
    return createDirectory(url.path(), withIntermediateDirectories, attributes);
}

namespace {

// A source path written with a trailing "/" names what a link there points at, as path
// resolution does; without it, the link itself is copied.
std::string copySource(const std::string& full, bool trailingSlash) {
    const std::string stripped = stripTrailingSlashes(full);
    if (!trailingSlash) return stripped;
    struct stat st {};
    if (::lstat(stripped.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(stripped.c_str(), resolved) != nullptr) return resolved;
    }
    return stripped;
}

}  // namespace

std::expected<void, Error> FileManager::copyItem(std::string_view source, std::string_view destination) {
    CopyContext ctx{*this, isDefault_ ? nullptr : delegate(), false};
    const std::string full = resolve(source);
    return copyTree(ctx, copySource(full, full.size() > 1 && full.back() == '/'),
                    stripTrailingSlashes(resolve(destination)));
}

std::expected<void, Error> FileManager::copyItem(const URL& source, const URL& destination) {
    CopyContext ctx{*this, isDefault_ ? nullptr : delegate(), true};
    return copyTree(ctx, copySource(resolve(source.path()), source.hasDirectoryPath()),
                    stripTrailingSlashes(resolve(destination.path())));
}

namespace {

std::expected<void, Error> moveImpl(FileManager& fm, const std::shared_ptr<FileManagerDelegate>& delegate, bool urlForm,
                                    const std::string& src, const std::string& dst) {
    if (delegate) {
        const bool go = urlForm ? delegate->shouldMoveItem(fm, URL::fileURL(src), URL::fileURL(dst))
                                : delegate->shouldMoveItem(fm, src, dst);
        if (!go) return {};
    }
    auto fail = [&](Error e) -> std::expected<void, Error> {
        if (delegate) {
            const bool goOn = urlForm
                                  ? delegate->shouldProceedAfterErrorMovingItem(fm, e, URL::fileURL(src), URL::fileURL(dst))
                                  : delegate->shouldProceedAfterErrorMovingItem(fm, e, src, dst);
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without no-replace renames: check, then rename.
        struct stat st {};
        if (::lstat(dst.c_str(), &st) == 0) return fail(moveError(EEXIST, src, dst));
        if (::rename(src.c_str(), dst.c_str()) == 0) return {};
        err = errno;
    }
    if (err != EXDEV) return fail(moveError(err, src, dst));
    // Across file systems: copy, then remove the original.
    CopyContext cctx{fm, nullptr, urlForm};
    if (auto r = copyTree(cctx, src, dst); !r) return fail(moveError(static_cast<int>(EIO), src, dst));
    RemoveContext rctx{fm, nullptr, urlForm};
    const std::string parent = parentOf(src);
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return fail(moveError(errno, src, dst));
    auto r = removeAt(rctx, pfd, lastComponent(src), src);
    ::close(pfd);
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

std::expected<void, Error> FileManager::moveItem(std::string_view source, std::string_view destination) {
    return moveImpl(*this, isDefault_ ? nullptr : delegate(), false, stripTrailingSlashes(resolve(source)),
                    stripTrailingSlashes(resolve(destination)));
}

std::expected<void, Error> FileManager::moveItem(const URL& source, const URL& destination) {
    return moveImpl(*this, isDefault_ ? nullptr : delegate(), true, stripTrailingSlashes(resolve(source.path())),
                    stripTrailingSlashes(resolve(destination.path())));
}

namespace {

std::expected<void, Error> removeImpl(FileManager& fm, const std::shared_ptr<FileManagerDelegate>& delegate, bool urlForm,
                                      const std::string& full) {
    if (full == "/" || full.empty()) return std::unexpected(removeError(EPERM, full));
    const std::string parent = parentOf(full);
    const std::string name = lastComponent(full);
    if (name == "." || name == "..") return std::unexpected(removeError(EINVAL, full));
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return std::unexpected(removeError(errno, full));
    RemoveContext ctx{fm, delegate, urlForm};
    auto r = removeAt(ctx, pfd, name, full);
    ::close(pfd);
    return r;
}

}  // namespace

std::expected<void, Error> FileManager::removeItem(std::string_view path) {
    return removeImpl(*this, isDefault_ ? nullptr : delegate(), false, stripTrailingSlashes(resolve(path)));
}

std::expected<void, Error> FileManager::removeItem(const URL& url) {
    return removeImpl(*this, isDefault_ ? nullptr : delegate(), true, stripTrailingSlashes(resolve(url.path())));
}

std::expected<void, Error> FileManager::linkItem(std::string_view source, std::string_view destination) {
    const std::string src = stripTrailingSlashes(resolve(source));
    const std::string dst = stripTrailingSlashes(resolve(destination));
    auto d = isDefault_ ? nullptr : delegate();
    if (d && !d->shouldLinkItem(*this, src, dst)) return {};
    if (::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), 0) == 0) return {};
    Error e = linkError(errno, src, dst);
    if (d && d->shouldProceedAfterErrorLinkingItem(*this, e, src, dst)) return {};
    return std::unexpected(std::move(e));
}

std::expected<void, Error> FileManager::createSymbolicLink(std::string_view path, std::string_view destination) {
    const std::string full = stripTrailingSlashes(resolve(path));
    if (::symlink(std::string(destination).c_str(), full.c_str()) == 0) return {};
    return std::unexpected(writeError(errno, full));
}

std::expected<std::string, Error> FileManager::destinationOfSymbolicLink(std::string_view path) const {
    const std::string full = stripTrailingSlashes(resolve(path));
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(readError(errno, full));
    target.resize(static_cast<std::size_t>(n));
    return target;
}

namespace {

// Why an item that is not a regular file cannot be read as one, in plain words.
std::string notRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

Error cannotOpenBecause(std::int64_t code, std::string_view path, std::string_view because) {
    return {kCocoaDomain, code,
            fmt::format("The file {} couldn\xE2\x80\x99t be opened because {}.", quoted(lastComponent(path)), because)};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> FileManager::readFile(std::string_view path,
                                                                      const FileReadOptions& options) const {
    const std::string full = resolve(path);
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.followFinalLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(full.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && !options.followFinalLink) {
            struct stat st {};
            if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                return std::unexpected(cannotOpenBecause(fileReadUnknown, full, "it is a symbolic link"));
            }
        }
        if (err == ENXIO) {  // a socket, or a device without its driver
            return std::unexpected(cannotOpenBecause(fileReadUnknown, full, "it is not a regular file"));
        }
        return std::unexpected(readError(err, full));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(readError(errno, full));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(cannotOpenBecause(fileReadUnknown, full, notRegularReason(st.st_mode)));
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    auto tooLarge = [&](std::uint64_t bytes) {
        return cannotOpenBecause(fileReadTooLarge, full,
                                 fmt::format("it is larger than {} bytes ({} bytes)", options.maxBytes, bytes));
    };
    if (size > options.maxBytes) return std::unexpected(tooLarge(size));
    // A regular file never blocks; clear the flag anyway so reads behave as ordinary ones.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(readError(errno, full));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > options.maxBytes - bytes.size()) {
            return std::unexpected(tooLarge(bytes.size() + static_cast<std::size_t>(n)));
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> FileManager::contents(std::string_view path) const {
    auto r = readFile(path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::expected<void, Error> FileManager::writeAtomically(std::string_view path, std::string_view bytes,
                                                        std::optional<std::uint16_t> posixPermissions) {
    const std::string full = stripTrailingSlashes(resolve(path));
    const std::string dir = parentOf(full);
    // The temporary name adds 18 bytes to (a prefix of) the target's name and must itself stay
    // within the file system's 255-byte name limit, also for targets whose name is that long.
    const std::string stem = lastComponent(full).substr(0, 200);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + stem + "." + randomSuffix() + ".tmp";
        // Without given permissions the kernel applies the creation mask to 0644 itself; the
        // shared mask is never read by setting it, which would expose other threads' files.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    posixPermissions ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST) return std::unexpected(writeError(errno, full));
    }
    if (fd < 0) return std::unexpected(writeError(EEXIST, full));
    int err = 0;
    if (!fullWrite(fd, bytes.data(), bytes.size())) err = errno;
    if (err == 0 && posixPermissions && ::fchmod(fd, *posixPermissions & 07777) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), full.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(writeError(err, full));
    }
    // Make the rename itself durable.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

bool FileManager::isTemporaryWriteName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t hexDigits = 12;
    // "." + at least one byte of the target's name + "." + digits + ".tmp"
    if (name.size() < 1 + 1 + 1 + hexDigits + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - suffix.size() - hexDigits, hexDigits);
    if (name[name.size() - suffix.size() - hexDigits - 1] != '.') return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> FileManager::removeStaleTemporaryWrites(std::string_view folder,
                                                                 std::chrono::seconds minimumAge) {
    std::vector<std::string> removed;
    const std::string full = stripTrailingSlashes(resolve(folder));
    const int dfd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return removed;
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
        ::close(dfd);
        return removed;
    }
    const auto now = std::chrono::system_clock::now();
    while (dirent* e = ::readdir(dir)) {
        if (!isTemporaryWriteName(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - toTimePoint(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) < minimumAge) continue;
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) removed.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool FileManager::createFile(std::string_view path, std::string_view bytes, const FileCreationAttributes& attributes) {
    return writeAtomically(path, bytes, attributes.posixPermissions).has_value();
}

std::vector<URL> FileManager::urls(SearchPathDirectory directory, unsigned domainMask) const {
    std::vector<URL> result;
    if ((domainMask & userDomainMask) == 0) return result;
    const std::string home = homeFolder();
    const std::string name = Bundle::main().name();
    auto add = [&](const std::string& path) {
        if (!path.empty() && path.front() == '/') result.push_back(URL::fileURL(path, true));
    };
    switch (directory) {
        case SearchPathDirectory::documentDirectory:
            if (const char* override_ = std::getenv("QOV_DOCUMENTS_DIR"); override_ && *override_ == '/') {
                add(override_);
            } else if (const std::string data = xdgFolder("XDG_DATA_HOME", ".local/share"); !data.empty()) {
                add(data + "/" + name + "/Documents");
            }
            break;
        case SearchPathDirectory::cachesDirectory:
            if (const std::string c = xdgFolder("XDG_CACHE_HOME", ".cache"); !c.empty()) add(c + "/" + name);
            break;
        case SearchPathDirectory::applicationSupportDirectory:
            if (const std::string d = xdgFolder("XDG_DATA_HOME", ".local/share"); !d.empty()) add(d + "/" + name);
            break;
        case SearchPathDirectory::userDirectory:
            if (!home.empty()) add(parentOf(home));
            break;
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
        default:
            break;
    }
    return result;
}

std::optional<URL> FileManager::containerURL(std::string_view identifier) const {
    const char* base = std::getenv("QOV_APPGROUP_DIR");
    if (base == nullptr || *base != '/' || identifier.empty() || identifier.find('/') != std::string_view::npos ||
        identifier == "." || identifier == "..") {
        return std::nullopt;
    }
    return URL::fileURL(std::string(base), true).appendingPathComponent(identifier, true);
}

URL FileManager::temporaryDirectory() const {
    const char* tmp = std::getenv("TMPDIR");
    return URL::fileURL(tmp && *tmp == '/' ? tmp : "/tmp", true);
}
