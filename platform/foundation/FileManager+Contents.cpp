// Whole-file reads of regular files and atomic writes, and the clean-up of what interrupted
// writes leave behind.
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/foundation/FileManagerSupport.h"
#include "platform/foundation/FileManagerTesting.h"
#include "platform/foundation/LineSink.h"

using namespace file_manager_parts;

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

}  // namespace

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

namespace {

// Failures the tests inject and the step hook (FileManagerTesting.h); 0 lets the call through.
std::atomic<int> injectedRenameFailure{0};
std::atomic<int> injectedLinkFailure{0};
std::atomic<int> injectedDirectWriteFailure{0};
std::atomic<int> injectedAnonymousFailure{0};
std::atomic<bool> injectedLinkGivesNewFile{false};
std::atomic<void (*)(file_manager_testing::WriteStep)> writeStepHook{nullptr};

void reach(file_manager_testing::WriteStep step) {
    if (auto hook = writeStepHook.load(std::memory_order_acquire)) hook(step);
}

// Every name below is one item of the folder `dirfd`, which the write opened by the path rule.

int renameNoReplace(int dirfd, const std::string& from, const std::string& to) {
    if (const int err = injectedRenameFailure.load(std::memory_order_relaxed)) {
        errno = err;
        return -1;
    }
    return ::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE);
}

// A copy of `from` under the new name `to`, as link() gives it on FUSE file systems that number
// their files by path (the tests' stand-in for them). 0, or -1 with errno set.
int copyAsNewFile(int dirfd, const std::string& from, const std::string& to) {
    const int in = ::openat(dirfd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st {};
    const int out = ::fstat(in, &st) == 0
                        ? ::openat(dirfd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777)
                        : -1;
    int err = out < 0 ? errno : 0;
    char buf[65536];
    for (ssize_t n; err == 0 && (n = ::read(in, buf, sizeof buf)) != 0;) {
        if (n < 0 || !fullWrite(out, buf, static_cast<std::size_t>(n))) err = errno;
    }
    ::close(in);
    if (out >= 0) ::close(out);
    if (err != 0 && out >= 0) ::unlinkat(dirfd, to.c_str(), 0);
    errno = err;
    return err == 0 ? 0 : -1;
}

int hardLink(int dirfd, const std::string& from, const std::string& to) {
    if (const int err = injectedLinkFailure.load(std::memory_order_relaxed)) {
        errno = err;
        return -1;
    }
    if (injectedLinkGivesNewFile.load(std::memory_order_relaxed)) return copyAsNewFile(dirfd, from, to);
    return ::linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0);
}

// Whether link() failed because the file system has no hard links (FAT says EPERM).
bool noHardLinksHere(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// Creates `target` only if nothing stands there and writes `bytes` into it, flushed to the disk.
// On a failure after the creation the half-written file is removed again. 0 or the errno of
// the failure (EEXIST when the name was taken).
int createExclusively(int dirfd, const std::string& target, std::string_view bytes,
                      std::optional<std::uint16_t> posixPermissions) {
    const int fd = ::openat(dirfd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            posixPermissions ? 0600 : 0644);
    if (fd < 0) return errno;
    int err = injectedDirectWriteFailure.load(std::memory_order_relaxed);
    if (err == 0 && !fullWrite(fd, bytes.data(), bytes.size())) err = errno;
    if (err == 0 && posixPermissions && ::fchmod(fd, *posixPermissions & 07777) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) ::unlinkat(dirfd, target.c_str(), 0);
    return err;
}

// Puts the finished temporary file `temp` (holding `bytes`) at `target` without ever replacing
// an item there: a no-replace rename; on file systems without one, a hard link (which fails on
// an existing name) followed by removing the temporary name; on file systems without hard links
// either, an exclusive creation of `target` written anew. 0 or the errno of the failure (EEXIST
// when the name was taken).
int placeWithoutReplacing(int dirfd, const std::string& temp, const std::string& target, std::string_view bytes,
                          std::optional<std::uint16_t> posixPermissions) {
    if (renameNoReplace(dirfd, temp, target) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (hardLink(dirfd, temp, target) == 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return 0;
    }
    if (const int err = errno; !noHardLinksHere(err)) return err;
    const int err = createExclusively(dirfd, target, bytes, posixPermissions);
    if (err == 0) ::unlinkat(dirfd, temp.c_str(), 0);
    return err;
}

// ---- What a replace keeps of the file it replaces ----

// The extended attributes a replace carries over: the user's own ("user.*") and, unless the
// caller gave the new file's permissions, the access control list.
constexpr std::string_view kAccessControlList = "system.posix_acl_access";

struct KeptAttribute {
    std::string name;
    std::vector<char> value;
};

bool isCarriedOver(std::string_view name, bool withAccessList) {
    return name.starts_with("user.") || (withAccessList && name == kAccessControlList);
}

// Reads the attributes of the file at `path` (a final link not followed) that a replace keeps
// into `kept`. 0, or the errno of what could not be read. A file system without extended
// attributes has none to keep.
int readKeptAttributes(const std::string& path, bool withAccessList, std::vector<KeptAttribute>& kept) {
    // Sizes may change between the two calls of each pair; a few retries settle it.
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == EOPNOTSUPP ? 0 : errno;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE || attempt == 3) return errno;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t length = ::strnlen(names.data() + at, names.size() - at);
        std::string name(names.data() + at, length);
        at += length + 1;
        if (!isCarriedOver(name, withAccessList)) continue;
        KeptAttribute attribute{std::move(name), {}};
        bool gone = false;
        for (int attempt = 0;; ++attempt) {
            const ssize_t size = ::lgetxattr(path.c_str(), attribute.name.c_str(), nullptr, 0);
            if (size < 0 && errno == ENODATA) {
                gone = true;  // removed meanwhile: nothing to keep
                break;
            }
            if (size < 0) return errno;
            attribute.value.resize(static_cast<std::size_t>(size));
            const ssize_t got =
                size == 0 ? 0
                          : ::lgetxattr(path.c_str(), attribute.name.c_str(), attribute.value.data(), attribute.value.size());
            if (got >= 0) {
                attribute.value.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE || attempt == 3) return errno;
        }
        if (!gone) kept.push_back(std::move(attribute));
    }
    return 0;
}

// Gives the open file `fd` the user's attributes in `kept`. 0 or the errno of the first
// failure. Called while the new file is still writable by its owner: the system lets only a
// process that may write the file set them, so a read-only mode comes after.
int writeKeptUserAttributes(int fd, const std::vector<KeptAttribute>& kept) {
    for (const auto& attribute : kept) {
        if (attribute.name == kAccessControlList) continue;
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0) {
            return errno;
        }
    }
    return 0;
}

// Gives the open file `fd` the access control list in `kept`, if any. 0 or the errno.
// With `exactAccessList` an access control list the new file took from its folder's default
// list is removed when the old file had none: the new file is to be as open as the old one.
int writeKeptAccessList(int fd, const std::vector<KeptAttribute>& kept, bool exactAccessList) {
    const auto list = std::find_if(kept.begin(), kept.end(), [](const auto& a) { return a.name == kAccessControlList; });
    if (list == kept.end()) {
        if (exactAccessList && ::fremovexattr(fd, kAccessControlList.data()) != 0 && errno != ENODATA &&
            errno != EOPNOTSUPP) {
            return errno;
        }
        return 0;
    }
    return ::fsetxattr(fd, list->name.c_str(), list->value.data(), list->value.size(), 0) != 0 ? errno : 0;
}

// The refusal of a replace whose file's protection cannot be carried over, in plain words.
Error protectionNotKept(int err, const std::string& full) {
    return {kCocoaDomain, codeFor(err, true),
            fmt::format("The file {} couldn\xE2\x80\x99t be saved: its access control list or extended attributes "
                        "could not be kept ({}), so the file was left as it was. Save it under another name, or "
                        "let the file\xE2\x80\x99s owner save it.",
                        quoted(lastComponent(full)), reason(err))};
}

// ---- The temporary file ----

// The name of a temporary file of a write of the target whose temporary names start with
// `prefix`: the prefix, 12 random lowercase hex digits, then `suffix` (".tmp": the public
// temporary name; ".new": the name a file has until it is locked, where files cannot be
// anonymous).
std::string temporaryName(std::string_view prefix, std::string_view suffix) {
    return std::string(prefix) + randomSuffix() + std::string(suffix);
}

// A temporary file opened for writing and locked (the lock held through `lockFd`, a second
// descriptor, until the file has its final name), and the name it has in the folder.
struct LockedTemporary {
    int fd = -1;
    int lockFd = -1;
    std::string name;   // its name in the folder, once it has one
    bool anonymous = false;  // no name yet: the content goes in first, the name comes after
};

// Gives `fd` (an anonymous file) the name `name` in `dirfd`, through the process's
// file-descriptor folder, else directly (which some kernels allow only to privileged
// processes). 0 or the errno.
int linkAnonymous(int fd, int dirfd, const std::string& name) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int viaProc = errno;
    if (viaProc == EEXIST) return EEXIST;
    if (::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : viaProc;
}

// Whether `name` in `dirfd` still leads to the open file `fd`.
bool stillNamed(int dirfd, const std::string& name, int fd) {
    struct stat named {}, opened {};
    return ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

// Creates the temporary file of a write into `dirfd` and locks it before any other save can
// take it: as an anonymous file (named once written, see nameAnonymous), or, on file systems
// without anonymous files, under a private name (".new"), renamed to the public temporary name
// once locked. The clean-up of leftovers takes only unlocked files, and the lock goes with the
// file through a rename on every file system (a hard link does not carry it on FUSE file
// systems that number their files by path). A clean-up may take a private file in the moment
// between its creation and its lock: the write then finds its name gone once it holds the
// lock, and starts again under a new one. 0 or the errno of the failure.
int createLockedTemporary(int dirfd, std::string_view prefix, mode_t mode, bool anonymousAllowed,
                          LockedTemporary& out) {
    int err = anonymousAllowed ? injectedAnonymousFailure.load(std::memory_order_relaxed) : EOPNOTSUPP;
    if (err == 0) {
        const int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            out.fd = fd;
            out.anonymous = true;
            reach(file_manager_testing::WriteStep::created);
            // Without locks on this file system the write goes on as is (the clean-up then goes by age).
            // The lock is shared: the clean-up, which takes it exclusively, cannot have the file,
            // and once it has the target's name a save that follows at once does not take it for
            // a file held by a writer that writes as it goes (a recording).
            while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
            }
            out.lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            reach(file_manager_testing::WriteStep::locked);
            return 0;
        }
        err = errno;
    }
    // EISDIR, EINVAL: a kernel or EOPNOTSUPP: a file system without anonymous files. Every
    // other failure (a missing or read-only folder, no room) is the write's own.
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return err;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string privateName = temporaryName(prefix, ".new");
        const int fd = ::openat(dirfd, privateName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        reach(file_manager_testing::WriteStep::created);
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        if (!stillNamed(dirfd, privateName, fd)) {
            // A clean-up took it before the lock: a file no one else can see any more.
            ::close(fd);
            continue;
        }
        out.fd = fd;
        out.name = privateName;
        out.lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        reach(file_manager_testing::WriteStep::locked);
        // Now locked: give it the public temporary name, never taking one that is in use.
        for (int naming = 0; naming < 100; ++naming) {
            const std::string name = temporaryName(prefix, ".tmp");
            int moved = renameNoReplace(dirfd, out.name, name) == 0 ? 0 : errno;
            if (moved == EINVAL || moved == ENOSYS) {
                // No no-replace renames here: a name that was free a moment ago, out of 2^48,
                // is as good as it gets. A hard link would not do: on FUSE file systems the
                // lock may stay with the private name.
                struct stat st {};
                if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    moved = EEXIST;
                } else if (errno != ENOENT) {
                    moved = errno;
                } else {
                    moved = ::renameat(dirfd, out.name.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
                }
            }
            if (moved == 0) {
                out.name = name;
                reach(file_manager_testing::WriteStep::named);
                return 0;
            }
            if (moved != EEXIST) {
                ::unlinkat(dirfd, out.name.c_str(), 0);
                out.name.clear();
                return moved;
            }
        }
        ::unlinkat(dirfd, out.name.c_str(), 0);
        out.name.clear();
        return EEXIST;
    }
    return EEXIST;
}

// Gives the written anonymous temporary file of `temp` its public temporary name. 0, the errno
// of the failure, or -1 when this system cannot name anonymous files (the write then starts
// over with a named temporary file).
int nameAnonymous(int dirfd, std::string_view prefix, LockedTemporary& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(prefix, ".tmp");
        const int err = linkAnonymous(temp.fd, dirfd, name);
        if (err == 0) {
            temp.name = name;
            temp.anonymous = false;
            reach(file_manager_testing::WriteStep::named);
            return 0;
        }
        if (err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == EINVAL) return -1;
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// ---- Clean-up of what interrupted writes left ----

// A temporary file that cannot be checked for a live write (its file system has no locks)
// counts as left behind only after this long unchanged: far longer than any write takes.
constexpr std::chrono::seconds kUncheckableWriteAge{10 * 60};
// A save removes its own target's leftovers once they are this old. A write of this build
// locks its file before the file has the name the clean-up looks for; the age spares the
// unlocked moment that writes of earlier builds, which created the file first, still have.
constexpr std::chrono::seconds kLeftoverOfThisTargetAge{5};
// Writes keep the target's name in their temporary names up to this many bytes, so that the
// temporary name stays within the file system's 255-byte limit.
constexpr std::size_t kTargetBytesInTemporaryName = 200;
constexpr std::size_t kTemporarySuffixBytes = 1 + 12 + 4;  // "." + 12 hex digits + ".tmp" after the target

// The start of the temporary names of writes of the target named `target`.
std::string temporaryPrefixOf(std::string_view target) {
    return "." + std::string(target.substr(0, kTargetBytesInTemporaryName)) + ".";
}

// Why a leftover goes, for the line that says so.
std::string removalLine(const std::string& dir, const char* name, std::string_view target, bool wholeTargetName) {
    return fmt::format("FileManager: NOTE: Removed \"{}/{}\": the temporary file of a save of \"{}{}\" that did not "
                       "finish (the file is yours and no save is using it).",
                       dir, name, target, wholeTargetName ? "" : "\xE2\x80\xA6");
}

// Removes the temporary file `name` in `dirfd` when no write holds it any more: it is a
// regular file of this process's user, unchanged for `minimumAge`, and its lock can be taken
// (a write holds its file's lock from before the file has this name until it has its final
// one; the system drops the lock of a process that dies). Where the file system has no locks,
// age alone decides, after kUncheckableWriteAge at least. True when it was removed.
bool removeIfLeftBehind(int dirfd, const char* name, std::chrono::seconds minimumAge,
                        std::chrono::system_clock::time_point now) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    // Another user's file is never ours to remove, whatever its name, even where the folder
    // would allow it (the superuser, a folder writable by all without the sticky bit). On a
    // file system that shows every item as one user's, this user's own included, that owner
    // stands for this user too (FileManagerSupport.h).
    const bool ours = st.st_uid == ::geteuid() || madeItemsShowAs(dirfd, st.st_uid, st.st_dev);
    if (!ours) return false;
    const auto age = now - toTimePoint(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    if (age < minimumAge) return false;
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool stale = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        stale = true;
    } else if (errno != EWOULDBLOCK) {
        stale = age >= std::max(minimumAge, kUncheckableWriteAge);
    }
    // The name must still lead to the file that was checked, and it is still ours.
    struct stat opened {};
    if (stale && (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
                  opened.st_uid != st.st_uid)) {
        stale = false;
    }
    const bool removed = stale && ::unlinkat(dirfd, name, 0) == 0;
    ::close(fd);  // drops the lock, after the name is gone
    return removed;
}

// Whether `name` is either name a write gives its temporary file: the public one or, where
// files cannot be anonymous, the private one it has until it is locked.
bool isEitherWriteName(std::string_view name) {
    return FileManager::isTemporaryWriteName(name) || FileManager::isPrivateTemporaryWriteName(name);
}

// Whether `name` is a temporary file a write of the target whose temporary names start with
// `prefix` gave it: exactly the prefix, 12 lowercase hex digits and ".tmp" (or ".new").
bool isTemporaryWriteOf(std::string_view name, std::string_view prefix) {
    return name.size() + 1 == prefix.size() + kTemporarySuffixBytes && name.starts_with(prefix) &&
           isEitherWriteName(name);
}

// The target name kept in the temporary name `name` (of the form isTemporaryWriteName
// accepts), and whether it is the target's whole name (not cut at the byte limit).
std::pair<std::string_view, bool> targetOf(std::string_view name) {
    const std::string_view target = name.substr(1, name.size() - 1 - kTemporarySuffixBytes);
    return {target, target.size() < kTargetBytesInTemporaryName};
}

// Removes the temporaries that earlier writes of the target `target`, killed midway, left in
// the folder `dirfd` (shown as `dir`), one line for each; never one that a write under way (in
// any process) still holds, nor one of another user.
void removeLeftoversOfTarget(int dirfd, const std::string& dir, std::string_view target) {
    const std::string prefix = temporaryPrefixOf(target);
    const int dfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* listing = ::fdopendir(dfd);
    if (listing == nullptr) {
        ::close(dfd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (dirent* e = ::readdir(listing)) {
        if (isTemporaryWriteOf(e->d_name, prefix) &&
            removeIfLeftBehind(::dirfd(listing), e->d_name, kLeftoverOfThisTargetAge, now)) {
            writeLine(removalLine(dir, e->d_name, target, target.size() <= kTargetBytesInTemporaryName));
        }
    }
    ::closedir(listing);
}

}  // namespace

void file_manager_testing::failNoReplaceRename(int err) { injectedRenameFailure.store(err); }
void file_manager_testing::failHardLink(int err) { injectedLinkFailure.store(err); }
void file_manager_testing::failDirectWrite(int err) { injectedDirectWriteFailure.store(err); }
void file_manager_testing::failAnonymousTemporary(int err) { injectedAnonymousFailure.store(err); }
void file_manager_testing::linkGivesNewFile(bool on) { injectedLinkGivesNewFile.store(on); }
void file_manager_testing::resetFailures() {
    failNoReplaceRename(0);
    failHardLink(0);
    failDirectWrite(0);
    failAnonymousTemporary(0);
    linkGivesNewFile(false);
    resetShownOwnerOfMadeItems();
}
void file_manager_testing::onWriteStep(void (*hook)(WriteStep)) { writeStepHook.store(hook, std::memory_order_release); }

std::expected<void, Error> FileManager::writeAtomically(std::string_view path, std::string_view bytes,
                                                        std::optional<std::uint16_t> posixPermissions) {
    return writeAtomically(path, bytes, posixPermissions, true);
}

std::expected<void, Error> FileManager::writeNewFileAtomically(std::string_view path, std::string_view bytes,
                                                               std::optional<std::uint16_t> posixPermissions) {
    return writeAtomically(path, bytes, posixPermissions, false);
}

std::expected<void, Error> FileManager::writeAtomically(std::string_view path, std::string_view bytes,
                                                        std::optional<std::uint16_t> posixPermissions, bool replace) {
    const std::string full = stripTrailingSlashes(resolve(path));
    const std::string dir = parentOf(full);
    // The folder is opened once, by the path rule of every write; every step of the write works
    // in it by name, so the path is never looked up again.
    const WriteFolder folder = openWriteFolder(dir);
    if (folder.fd < 0) {
        if (!folder.refusedItem.empty()) {
            // A refusal by the path rule says why in a line on standard error as well: callers
            // that turn the error into a status of their own (the MIDI file writer) keep no text.
            Error refused{kCocoaDomain, fileWriteNoPermission,
                          writeFolderRefusal(fmt::format("The file {} couldn\xE2\x80\x99t be saved: it", quoted(full)),
                                             folder)};
            writeLine(refused.localizedDescription, OutputStream::standardError);
            return std::unexpected(std::move(refused));
        }
        return std::unexpected(writeError(folder.error, full));
    }
    struct CloseFolder {
        int fd;
        ~CloseFolder() { ::close(fd); }
    } closeFolder{folder.fd};
    return writeAtomicallyIn(folder.fd, dir, lastComponent(full), bytes, posixPermissions, replace);
}

std::expected<void, Error> file_manager_parts::writeAtomicallyIn(int dirfd, const std::string& dir,
                                                                 const std::string& target, std::string_view bytes,
                                                                 std::optional<std::uint16_t> posixPermissions,
                                                                 bool replace, int* systemError) {
    const std::string full = dir == "/" ? "/" + target : dir + "/" + target;
    const std::string prefix = temporaryPrefixOf(target);
    if (systemError) *systemError = 0;

    // A refusal for the file's protection or its owner says why in a line on standard error as
    // well: callers that turn the error into a status of their own (the MIDI file writer) keep
    // no text, and these reasons are not the system's words.
    auto refuse = [&](Error refused) -> std::expected<void, Error> {
        writeLine(refused.localizedDescription, OutputStream::standardError);
        return std::unexpected(std::move(refused));
    };
    removeLeftoversOfTarget(dirfd, dir, target);

    // Only a regular file is replaced (or a link, itself, never written through): a device, a
    // named pipe, a socket or a folder at the name stays as it is.
    std::optional<struct stat> existing;
    if (struct stat st {}; ::fstatat(dirfd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        existing = st;
        // (A new file's write never replaces anything: whatever stands there fails it below.)
        if (replace && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return std::unexpected(Error{kCocoaDomain, S_ISDIR(st.st_mode) ? codeFor(EISDIR, true) : fileWriteUnknown,
                           fmt::format("The file {} couldn\xE2\x80\x99t be saved because it is {}, not a regular file; "
                                       "it was left as it is. Give the name of a new file or of a regular file.",
                                       quoted(full), nodeKindWords(st.st_mode))});
        }
        // In a folder every user may write, another user's file (or a hard link to one) is
        // theirs: a replace would hand them what is saved (the new file keeps the old one's
        // owner), so it stays as it is.
        // (On a file system that shows every item as one user's, this user's own included, that
        // owner tells nobody apart and stands for this user too.)
        struct stat folderStat {};
        if (replace && S_ISREG(st.st_mode) && st.st_uid != ::geteuid() && ::fstat(dirfd, &folderStat) == 0 &&
            (folderStat.st_mode & S_IWOTH) != 0 && !madeItemsShowAs(dirfd, st.st_uid, st.st_dev)) {
            return refuse({kCocoaDomain, fileWriteNoPermission,
                           fmt::format("The file {} couldn\xE2\x80\x99t be saved: it belongs to another user (uid {}) "
                                       "in the shared folder {}, so it was left as it is. Give the name of a new file "
                                       "or of a file of your own.",
                                       quoted(full), st.st_uid, quoted(dir))});
        }
    }
    // A file that is being written as it goes (a recording holds it locked exclusively for as
    // long as it has it open) is left to its writer: replaced, it would lose its name and all
    // it records from then on. Held shared until the new file has the name, so a recording that
    // starts meanwhile is refused instead. A caller that takes the system error (EBUSY here)
    // words the refusal itself; for the others a line on standard error says it.
    struct HeldTarget {
        int fd = -1;
        ~HeldTarget() {
            if (fd >= 0) ::close(fd);
        }
    } heldTarget;
    // Holds the regular file the name shows, checked once held: another save that put its file
    // under the name meanwhile would leave a recording free to take that one, which this save
    // would then replace. Called before the write and again right before the rename, since
    // another save may finish while this one writes. (A few tries; then what is held stays.)
    auto holdTarget = [&]() -> std::optional<std::expected<void, Error>> {
        for (int tries = 0; tries < 8; ++tries) {
            if (heldTarget.fd >= 0 && stillNamed(dirfd, target, heldTarget.fd)) break;
            if (heldTarget.fd >= 0) ::close(heldTarget.fd);
            heldTarget.fd = -1;
            struct stat st {};
            if (::fstatat(dirfd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) break;
            heldTarget.fd = ::openat(dirfd, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (heldTarget.fd < 0) break;
            if (::flock(heldTarget.fd, LOCK_SH | LOCK_NB) == 0) continue;
            if (errno != EWOULDBLOCK) break;  // no locks on this file system: nothing to hold
            Error busy{kCocoaDomain, fileWriteUnknown,
                       fmt::format("The file {} couldn\xE2\x80\x99t be saved: it is being written by another program "
                                   "right now (or by a recording of this one); it was left as it is. Wait until that "
                                   "one has ended, or give another file name.",
                                   quoted(full))};
            if (systemError) {
                *systemError = EBUSY;
                return std::unexpected(std::move(busy));
            }
            return refuse(std::move(busy));
        }
        return std::nullopt;
    };
    if (replace && existing && S_ISREG(existing->st_mode)) {
        if (auto busy = holdTarget()) return std::move(*busy);
    }
    // A replace that cannot carry the file's protection over leaves the file as it was.
    auto refuseProtection = [&](int err) {
        if (systemError) *systemError = 0;  // a refusal in words of its own, not a failed write
        return refuse(protectionNotKept(err, full));
    };
    // A file that is replaced keeps its permissions and, where this process may give them, its
    // owner and group, unless permissions are given; it keeps the user's extended attributes
    // and, unless permissions are given, its access control list. A link at the name is
    // replaced itself.
    std::optional<struct stat> previous;
    std::vector<KeptAttribute> kept;
    if (replace && existing && S_ISREG(existing->st_mode)) {
        // The file's attributes are read through the open folder, not by its path.
        const std::string inFolder = fmt::format("/proc/self/fd/{}/{}", dirfd, target);
        struct stat viaProc {};
        const bool procWorks = ::lstat(inFolder.c_str(), &viaProc) == 0 && viaProc.st_ino == existing->st_ino &&
                               viaProc.st_dev == existing->st_dev;
        if (const int err = readKeptAttributes(procWorks ? inFolder : full, !posixPermissions, kept); err != 0) {
            return refuseProtection(err);
        }
        if (!posixPermissions) previous = existing;
    }
    // Without given or kept permissions the kernel applies the creation mask to 0644 itself;
    // the shared mask is never read by setting it, which would expose other threads' files.
    const mode_t mode = posixPermissions || previous ? 0600 : 0644;

    LockedTemporary temp;
    auto release = [&] {
        if (temp.fd >= 0) ::close(temp.fd);
        if (temp.lockFd >= 0) ::close(temp.lockFd);  // drops the lock
        temp = LockedTemporary{};
    };
    struct Release {
        decltype(release)& run;
        ~Release() { run(); }
    } releaseAtEnd{release};
    auto fail = [&](int err) -> std::expected<void, Error> {
        if (!temp.anonymous && !temp.name.empty()) ::unlinkat(dirfd, temp.name.c_str(), 0);
        if (systemError) *systemError = err;
        return std::unexpected(writeError(err, full));
    };

    bool anonymousAllowed = true;
    for (;;) {
        if (const int err = createLockedTemporary(dirfd, prefix, mode, anonymousAllowed, temp); err != 0) {
            return fail(err);
        }
        if (!fullWrite(temp.fd, bytes.data(), bytes.size())) return fail(errno);
        if (const int err = writeKeptUserAttributes(temp.fd, kept); err != 0) {
            (void)fail(err);
            return refuseProtection(err);
        }
        if (previous) {
            // The owner first: a change of owner clears the set-id bits the mode then restores.
            if ((previous->st_uid != ::geteuid() || previous->st_gid != ::getegid()) &&
                ::fchown(temp.fd, previous->st_uid, previous->st_gid) != 0) {
                (void)::fchown(temp.fd, static_cast<uid_t>(-1), previous->st_gid);  // the group at least, if allowed
            }
            if (::fchmod(temp.fd, previous->st_mode & 07777) != 0) return fail(errno);
        }
        if (posixPermissions && ::fchmod(temp.fd, *posixPermissions & 07777) != 0) return fail(errno);
        // After the mode: an access control list sets the group bits of the mode itself.
        if (const int err = writeKeptAccessList(temp.fd, kept, previous.has_value()); err != 0) {
            (void)fail(err);
            return refuseProtection(err);
        }
        if (::fsync(temp.fd) != 0) return fail(errno);
        reach(file_manager_testing::WriteStep::written);
        if (!temp.anonymous) break;
        const int named = nameAnonymous(dirfd, prefix, temp);
        if (named == 0) break;
        if (named > 0) return fail(named);
        // This system cannot name anonymous files: once more with a named temporary file.
        release();
        anonymousAllowed = false;
    }
    const int closed = ::close(temp.fd);
    temp.fd = -1;
    if (closed != 0) return fail(errno);
    int err = 0;
    if (replace) {
        if (auto busy = holdTarget()) {
            if (!temp.name.empty()) ::unlinkat(dirfd, temp.name.c_str(), 0);
            return std::move(*busy);
        }
        if (::renameat(dirfd, temp.name.c_str(), dirfd, target.c_str()) != 0) err = errno;
    } else {
        err = placeWithoutReplacing(dirfd, temp.name, target, bytes, posixPermissions);
    }
    if (err != 0) return fail(err);
    // Make the rename itself durable.
    const int dfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {

// "." + at least one byte of the target's name + "." + 12 lowercase hex digits + `suffix`.
bool hasWriteNameForm(std::string_view name, std::string_view suffix) {
    constexpr std::size_t hexDigits = 12;
    if (name.size() < 1 + 1 + 1 + hexDigits + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - suffix.size() - hexDigits, hexDigits);
    if (name[name.size() - suffix.size() - hexDigits - 1] != '.') return false;
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool FileManager::isTemporaryWriteName(std::string_view name) { return hasWriteNameForm(name, ".tmp"); }

bool FileManager::isPrivateTemporaryWriteName(std::string_view name) { return hasWriteNameForm(name, ".new"); }

std::vector<std::string> FileManager::removeStaleTemporaryWrites(std::string_view folder,
                                                                 std::chrono::seconds minimumAge,
                                                                 std::string_view targetExtension) {
    std::vector<std::string> removed;
    const std::string full = stripTrailingSlashes(resolve(folder));
    const int dfd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return removed;
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
        ::close(dfd);
        return removed;
    }
    const std::string extension = targetExtension.empty() ? std::string() : "." + std::string(targetExtension);
    const auto now = std::chrono::system_clock::now();
    while (dirent* e = ::readdir(dir)) {
        if (!isEitherWriteName(e->d_name)) continue;
        const auto [target, whole] = targetOf(e->d_name);
        // With an extension asked for, only the temporaries of targets known to have it.
        if (!extension.empty() && (!whole || target.size() <= extension.size() || !target.ends_with(extension))) {
            continue;
        }
        if (removeIfLeftBehind(::dirfd(dir), e->d_name, minimumAge, now)) {
            writeLine(removalLine(full, e->d_name, target, whole));
            removed.emplace_back(e->d_name);
        }
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool FileManager::createFile(std::string_view path, std::string_view bytes, const FileCreationAttributes& attributes) {
    return writeAtomically(path, bytes, attributes.posixPermissions).has_value();
}
