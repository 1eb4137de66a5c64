// Error texts, path helpers and attribute reading shared by the file manager's source files.
#include "platform/foundation/FileManagerSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace file_manager_parts {

// Maps a system error number to the platform code. Only ENOENT, EACCES/EPERM and unknown errors
// depend on `writing`; EEXIST, ENOSPC/EDQUOT and EROFS always give write codes. For example,
// codeFor(EACCES, false) gives fileReadNoPermission (257).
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

// Drops trailing slashes (a lone "/" is kept) and returns what follows the last "/", or the whole
// text when there is none: "/a/b//" gives "b", "name" gives "name".
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Trailing slashes are dropped first, then the text before the last "/" is returned: "a" gives
// ".", "/a" gives "/", "/a/b/" gives "/a".
std::string parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string quoted(std::string_view s) { return fmt::format("\xE2\x80\x9C{}\xE2\x80\x9D", s); }

std::string reason(int err) { return std::strerror(err); }

// An existing target gets its own sentence with no system reason. The destination is named by its
// folder's last component: a `dst` of "/x/y/z" names "y".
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

// Same wording rules as copyError, with "moved" in place of "copied".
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

// There is no special EEXIST sentence here, though codeFor still gives fileWriteFileExists for it.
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

// A missing file gets its own sentence; its code equals codeFor(ENOENT, false), so only the text
// differs.
Error readError(int err, std::string_view path) {
    if (err == ENOENT) {
        return {kCocoaDomain, fileReadNoSuchFile,
                fmt::format("The file {} couldn\xE2\x80\x99t be opened because there is no such file.",
                            quoted(lastComponent(path)))};
    }
    return {kCocoaDomain, codeFor(err, false),
            fmt::format("The file {} couldn\xE2\x80\x99t be opened: {}.", quoted(lastComponent(path)), reason(err))};
}

// The advice follows the reason after a single space, and only when writeAdvice gives one. An
// empty advice leaves the message ending at the period.
Error writeError(int err, std::string_view path) {
    const std::string advice = writeAdvice(err);
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("The file {} couldn\xE2\x80\x99t be saved: {}.{}{}", quoted(lastComponent(path)), reason(err),
                        advice.empty() ? "" : " ", advice)};
}

std::string writeAdvice(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "Choose a folder you can write to.";
        case EROFS: return "Choose a folder on a disk you can write to.";
        default: return {};
    }
}

std::string stripTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// Seconds and nanoseconds are summed, then cast to the clock's own duration, which truncates if
// that clock is coarser than nanoseconds.
std::chrono::system_clock::time_point toTimePoint(std::int64_t sec, std::uint32_t nsec) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(sec) +
                                                                        std::chrono::nanoseconds(nsec)));
}

// The first matching S_IS test decides the type. A mode that matches none of them is reported as
// unknown.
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

// Uses the reentrant lookup, so it can be called from any thread. Any nonzero return, or no entry
// for `uid`, gives an empty name.
std::string userName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr) return pw.pw_name;
    return {};
}

// Same as userName, for group entries.
std::string groupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* result = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &result) == 0 && result != nullptr) return gr.gr_name;
    return {};
}

// AT_SYMLINK_NOFOLLOW makes a final symbolic link report its own attributes, not its target's.
// `errno` is copied before anything else can change it.
std::optional<FileAttributes> readAttributes(int dirfd, const char* name, int* errOut) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        if (errOut) *errOut = errno;
        return std::nullopt;
    }
    FileAttributes a;
    a.type = typeOf(sx.stx_mode);
    a.size = sx.stx_size;
    a.modificationDate = toTimePoint(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // The birth time is used only when the kernel marks it as filled in `stx_mask`; otherwise the
    // creation date repeats the modification date.
    a.creationDate = (sx.stx_mask & STATX_BTIME) ? toTimePoint(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                  : a.modificationDate;
    // 07777 keeps the permission bits together with setuid, setgid and sticky, dropping the
    // file-type bits.
    a.posixPermissions = static_cast<std::uint16_t>(sx.stx_mode & 07777);
    a.referenceCount = sx.stx_nlink;
    a.ownerAccountID = sx.stx_uid;
    a.groupOwnerAccountID = sx.stx_gid;
    a.ownerAccountName = userName(sx.stx_uid);
    a.groupOwnerAccountName = groupName(sx.stx_gid);
    // Device major goes in the high 32 bits and minor in the low ones, so the pair forms one
    // number.
    a.systemNumber = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    a.systemFileNumber = sx.stx_ino;
    // A flag counts only when the file system reports it supports that attribute
    // (`stx_attributes_mask`) and the item has it set. This applies to both the immutable and
    // append-only flags.
    a.immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    a.appendOnly = (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
    return a;
}

// Each successful write advances `data` and shrinks `size` by the bytes actually taken, so short
// writes continue where they stopped. EINTR retries the same call, and any other failure returns
// false with `errno` left set.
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

}  // namespace file_manager_parts
