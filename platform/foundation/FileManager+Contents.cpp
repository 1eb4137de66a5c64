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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "platform/foundation/FileManagerSupport.h"
#include "platform/foundation/FileManagerTesting.h"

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

// Failures the tests inject (FileManagerTesting.h); 0 lets the call through.
std::atomic<int> injectedRenameFailure{0};
std::atomic<int> injectedLinkFailure{0};
std::atomic<int> injectedDirectWriteFailure{0};

int renameNoReplace(const std::string& from, const std::string& to) {
    if (const int err = injectedRenameFailure.load(std::memory_order_relaxed)) {
        errno = err;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int hardLink(const std::string& from, const std::string& to) {
    if (const int err = injectedLinkFailure.load(std::memory_order_relaxed)) {
        errno = err;
        return -1;
    }
    return ::link(from.c_str(), to.c_str());
}

// Whether link() failed because the file system has no hard links (FAT says EPERM).
bool noHardLinksHere(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// Creates `full` only if nothing stands there and writes `bytes` into it, flushed to the disk.
// On a failure after the creation the half-written file is removed again. 0 or the errno of
// the failure (EEXIST when the name was taken).
int createExclusively(const std::string& full, std::string_view bytes, std::optional<std::uint16_t> posixPermissions) {
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          posixPermissions ? 0600 : 0644);
    if (fd < 0) return errno;
    int err = injectedDirectWriteFailure.load(std::memory_order_relaxed);
    if (err == 0 && !fullWrite(fd, bytes.data(), bytes.size())) err = errno;
    if (err == 0 && posixPermissions && ::fchmod(fd, *posixPermissions & 07777) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(full.c_str());
    return err;
}

// Puts the finished temporary file `temp` (holding `bytes`) at `full` without ever replacing an
// item there: a no-replace rename; on file systems without one, a hard link (which fails on an
// existing name) followed by removing the temporary name; on file systems without hard links
// either, an exclusive creation of `full` written anew. 0 or the errno of the failure (EEXIST
// when the name was taken).
int placeWithoutReplacing(const std::string& temp, const std::string& full, std::string_view bytes,
                          std::optional<std::uint16_t> posixPermissions) {
    if (renameNoReplace(temp, full) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (hardLink(temp, full) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (const int err = errno; !noHardLinksHere(err)) return err;
    const int err = createExclusively(full, bytes, posixPermissions);
    if (err == 0) ::unlink(temp.c_str());
    return err;
}

}  // namespace

void file_manager_testing::failNoReplaceRename(int err) { injectedRenameFailure.store(err); }
void file_manager_testing::failHardLink(int err) { injectedLinkFailure.store(err); }
void file_manager_testing::failDirectWrite(int err) { injectedDirectWriteFailure.store(err); }
void file_manager_testing::resetFailures() {
    failNoReplaceRename(0);
    failHardLink(0);
    failDirectWrite(0);
}

std::expected<void, Error> FileManager::writeAtomically(std::string_view path, std::string_view bytes,
                                                        std::optional<std::uint16_t> posixPermissions) {
    return writeAtomically(path, bytes, posixPermissions, true);
}

std::expected<void, Error> FileManager::writeNewFileAtomically(std::string_view path, std::string_view bytes,
                                                               std::optional<std::uint16_t> posixPermissions) {
    return writeAtomically(path, bytes, posixPermissions, false);
}

namespace {

// A temporary file that cannot be checked for a live write (its file system has no locks)
// counts as left behind only after this long unchanged: far longer than any write takes.
constexpr std::chrono::seconds kUncheckableWriteAge{10 * 60};
// A save removes its own target's leftovers once they are this old: a write locks its file
// the moment it creates it, so this only has to outlast that instant.
constexpr std::chrono::seconds kLeftoverOfThisTargetAge{5};

// Removes the temporary file `name` in `dirfd` when no write holds it any more: it is a
// regular file unchanged for `minimumAge`, and its lock can be taken (a write holds its
// file's lock until the file has its final name; the system drops the lock of a process
// that dies). Where the file system has no locks, age alone decides, after
// kUncheckableWriteAge at least. True when it was removed.
bool removeIfLeftBehind(int dirfd, const char* name, std::chrono::seconds minimumAge,
                        std::chrono::system_clock::time_point now) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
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
    // The name must still lead to the file that was checked.
    struct stat opened {};
    if (stale && (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)) {
        stale = false;
    }
    const bool removed = stale && ::unlinkat(dirfd, name, 0) == 0;
    ::close(fd);  // drops the lock, after the name is gone
    return removed;
}

// Whether `name` is a temporary file a write of the target whose temporary names start with
// `prefix` ("." + the target's name stem + ".") gave it.
bool isTemporaryWriteOf(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + 12 + 4 && name.starts_with(prefix) && FileManager::isTemporaryWriteName(name);
}

// Removes the temporaries that earlier writes of the same target, killed midway, left in
// `dir`; never one that a write under way (in any process) still holds.
void removeLeftoversOfTarget(const std::string& dir, std::string_view prefix) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* listing = ::fdopendir(dfd);
    if (listing == nullptr) {
        ::close(dfd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (dirent* e = ::readdir(listing)) {
        if (isTemporaryWriteOf(e->d_name, prefix)) {
            removeIfLeftBehind(::dirfd(listing), e->d_name, kLeftoverOfThisTargetAge, now);
        }
    }
    ::closedir(listing);
}

}  // namespace

std::expected<void, Error> FileManager::writeAtomically(std::string_view path, std::string_view bytes,
                                                        std::optional<std::uint16_t> posixPermissions, bool replace) {
    const std::string full = stripTrailingSlashes(resolve(path));
    const std::string dir = parentOf(full);
    // The temporary name adds 18 bytes to (a prefix of) the target's name and must itself stay
    // within the file system's 255-byte name limit, also for targets whose name is that long.
    const std::string stem = lastComponent(full).substr(0, 200);
    const std::string prefix = "." + stem + ".";
    removeLeftoversOfTarget(dir, prefix);
    // A file that is replaced keeps its permissions and, where this process may give them, its
    // owner and group, unless permissions are given. A link at the name is replaced itself.
    std::optional<struct stat> previous;
    if (replace && !posixPermissions) {
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) previous = st;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/" + prefix + randomSuffix() + ".tmp";
        // Without given or kept permissions the kernel applies the creation mask to 0644
        // itself; the shared mask is never read by setting it, which would expose other
        // threads' files.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    posixPermissions || previous ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST) return std::unexpected(writeError(errno, full));
    }
    if (fd < 0) return std::unexpected(writeError(EEXIST, full));
    // Held until the file has its final name, so that no clean-up (of another save of this
    // target, in any process) takes it for a leftover; a second descriptor keeps it while the
    // first is closed and checked. Without locks on this file system the write goes on as is.
    (void)::flock(fd, LOCK_EX);
    struct LockKeeper {
        int fd;
        ~LockKeeper() {
            if (fd >= 0) ::close(fd);
        }
    } keeper{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    int err = 0;
    if (!fullWrite(fd, bytes.data(), bytes.size())) err = errno;
    if (err == 0 && previous) {
        // The owner first: a change of owner clears the set-id bits the mode then restores.
        if ((previous->st_uid != ::geteuid() || previous->st_gid != ::getegid()) &&
            ::fchown(fd, previous->st_uid, previous->st_gid) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), previous->st_gid);  // the group at least, if allowed
        }
        if (::fchmod(fd, previous->st_mode & 07777) != 0) err = errno;
    }
    if (err == 0 && posixPermissions && ::fchmod(fd, *posixPermissions & 07777) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        if (replace) {
            if (::rename(temp.c_str(), full.c_str()) != 0) err = errno;
        } else {
            err = placeWithoutReplacing(temp, full, bytes, posixPermissions);
        }
    }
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
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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
        if (removeIfLeftBehind(::dirfd(dir), e->d_name, minimumAge, now)) removed.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool FileManager::createFile(std::string_view path, std::string_view bytes, const FileCreationAttributes& attributes) {
    return writeAtomically(path, bytes, attributes.posixPermissions).has_value();
}
