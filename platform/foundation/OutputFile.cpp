#include "platform/foundation/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include <fmt/format.h>

namespace {

// What a path names when it is not a regular file, in words for the user.
const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

// The folder that holds an output file, opened, or why it could not be.
struct OpenedFolder {
    int fd = -1;
    int error = 0;              // the system's error number of a failure
    std::string refusedLink;    // a symbolic link that was not followed (see openFolder)
    uid_t refusedLinkOwner = 0;
    std::string sharedFolder;   // the folder that holds it
};

// `folder` + "/" + `name` as the user would read it.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Opens the folder `path` names (absolute, or taken against the current directory), component
// by component, following symbolic links as the system does, with one exception: a link in a
// folder that every user may write and that has the sticky bit (/tmp and its like) is not
// followed when it belongs neither to this process's user nor to that folder's owner (the rule
// the system's protected_symlinks setting applies). Such a link was put there by another user,
// who may point it anywhere, even into a folder only this process's user may write.
OpenedFolder openFolder(const std::string& path) {
    constexpr int kMostLinks = 40;  // as the system allows in one path
    OpenedFolder result;
    const bool absolute = path.starts_with('/');
    int current = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        result.error = errno;
        return result;
    }
    std::string shown = absolute ? "/" : "";  // the folder reached so far, as written
    std::deque<std::string> pending;
    auto queue = [&pending](const std::string& part, bool inFront) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at <= part.size();) {
            const auto slash = std::min(part.find('/', at), part.size());
            if (slash > at) names.push_back(part.substr(at, slash - at));
            at = slash + 1;
        }
        if (inFront) {
            pending.insert(pending.begin(), names.begin(), names.end());
        } else {
            pending.insert(pending.end(), names.begin(), names.end());
        }
    };
    queue(path, false);
    auto fail = [&](int error) {
        ::close(current);
        result.error = error;
        return result;
    };
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        const int next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        struct stat item {};
        if (::fstat(next, &item) != 0) {
            const int error = errno;
            ::close(next);
            return fail(error);
        }
        if (S_ISDIR(item.st_mode)) {
            ::close(current);
            current = next;
            shown = joined(shown, name);
            continue;
        }
        if (!S_ISLNK(item.st_mode)) {
            ::close(next);
            return fail(ENOTDIR);
        }
        struct stat folder {};
        if (::fstat(current, &folder) != 0) {
            const int error = errno;
            ::close(next);
            return fail(error);
        }
        const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (shared && item.st_uid != ::geteuid() && item.st_uid != folder.st_uid) {
            ::close(next);
            result.refusedLink = joined(shown, name);
            result.refusedLinkOwner = item.st_uid;
            result.sharedFolder = shown.empty() ? "." : shown;
            return fail(EACCES);
        }
        if (++links > kMostLinks) {
            ::close(next);
            return fail(ELOOP);
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(next, "", target.data(), target.size());
        const int error = errno;
        ::close(next);
        if (length < 0) return fail(error);
        if (std::size_t(length) >= target.size()) return fail(ENAMETOOLONG);
        target.resize(std::size_t(length));
        if (target.starts_with('/')) {
            const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) return fail(errno);
            ::close(current);
            current = root;
            shown = "/";
        }
        queue(target, true);
    }
    result.fd = current;
    return result;
}

// Writes all `n` bytes at the file's position; `done` says how many reached the file. 0 or the
// system's error number of the first failure.
int writeAll(int fd, const char* bytes, std::size_t n, std::size_t& done) {
    done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return ENOSPC;  // a file that takes nothing more
        done += std::size_t(w);
    }
    return 0;
}

}  // namespace

std::expected<int, Error> openOutputFolder(const std::string& path, std::string_view subject, std::string_view errorDomain) {
    const OpenedFolder folder = openFolder(path);
    if (folder.fd >= 0) return folder.fd;
    if (!folder.refusedLink.empty()) {
        return std::unexpected(Error{std::string(errorDomain), folder.error,
                                     fmt::format("{} lies behind the symbolic link '{}', which belongs to another user "
                                                 "(uid {}) in the shared folder '{}', so it is not followed; give a path "
                                                 "that does not pass through another user's link.",
                                                 subject, folder.refusedLink, folder.refusedLinkOwner,
                                                 folder.sharedFolder)});
    }
    return std::unexpected(Error{std::string(errorDomain), folder.error,
                                 fmt::format("{} cannot be opened for writing: {}.", subject, std::strerror(folder.error))});
}

std::expected<int, Error> openOutputFile(const std::string& path, std::string_view subject, std::string_view errorDomain) {
    auto refuse = [&](int error, std::string text) {
        return std::unexpected(Error{std::string(errorDomain), error, std::move(text)});
    };
    auto refuseSystem = [&](const char* what, int error) {
        return refuse(error, fmt::format("{} {}: {}.", subject, what, std::strerror(error)));
    };
    auto refuseKind = [&](mode_t mode) {
        return refuse(EINVAL, fmt::format("{} is {}, not a regular file; give the name of a new file or of an existing "
                                          "regular file.",
                                          subject, kindOfFile(mode)));
    };
    auto refuseOwner = [&](uid_t owner) {
        return refuse(EPERM, fmt::format("{} belongs to another user (uid {}); give the name of a new file or of an "
                                         "existing regular file of your own.",
                                         subject, owner));
    };
    // The folder part is resolved first, without following another user's link in a shared
    // folder (see openFolder); the file is then opened in the folder found. A named pipe or a
    // device is refused before it is opened: opening a pipe without a reader would wait, and
    // opening a device can have effects of its own.
    const auto slash = path.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = ".";  // a path ending in "/" names a folder
    const auto folder = openOutputFolder(folderPart, subject, errorDomain);
    if (!folder) return std::unexpected(folder.error());
    struct FolderCloser {
        int fd;
        ~FolderCloser() { ::close(fd); }
    } folderCloser{*folder};
    struct stat st {};
    if (::fstatat(*folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) return refuseKind(st.st_mode);
        if (st.st_uid != ::geteuid()) return refuseOwner(st.st_uid);
    }
    // Non-blocking, in case something other than a regular file took the name meanwhile; not
    // emptied until the opened file is known to be a regular file of this user.
    const int fd = ::openat(*folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP && ::fstatat(*folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            return refuseKind(st.st_mode);
        }
        return refuseSystem("cannot be opened for writing", error);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuseKind(st.st_mode);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return refuseOwner(st.st_uid);
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuseSystem("cannot be written", error);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::expected<void, Error> writeOutputFile(const std::string& path, std::string_view bytes, std::string_view subject,
                                           std::string_view errorDomain) {
    auto opened = openOutputFile(path, subject, errorDomain);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const int fd = *opened;
    std::size_t done = 0;
    int error = writeAll(fd, bytes.data(), bytes.size(), done);
    // A regular file's data goes to the disk now (a file system that cannot sync has nothing to).
    if (error == 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (error != 0 && done > 0) (void)::ftruncate(fd, 0);  // empty rather than half a file
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) {
        return std::unexpected(Error{std::string(errorDomain), error,
                                     fmt::format("{} could not be written: {}.", subject, std::strerror(error))});
    }
    return {};
}
