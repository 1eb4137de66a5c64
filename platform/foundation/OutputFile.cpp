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

#include "platform/foundation/FileManagerSupport.h"

using file_manager_parts::nodeKindWords;
using file_manager_parts::openWriteFolder;
using file_manager_parts::writeFolderRefusal;
using file_manager_parts::WriteFolder;

namespace {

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
    const WriteFolder folder = openWriteFolder(path);
    if (folder.fd >= 0) return folder.fd;
    if (!folder.refusedItem.empty()) {
        return std::unexpected(Error{std::string(errorDomain), folder.error, writeFolderRefusal(subject, folder)});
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
                                          subject, nodeKindWords(mode)));
    };
    auto refuseOwner = [&](uid_t owner) {
        return refuse(EPERM, fmt::format("{} belongs to another user (uid {}); give the name of a new file or of an "
                                         "existing regular file of your own.",
                                         subject, owner));
    };
    // The folder part is resolved first, by the path rule of every write (FileManagerSupport.h:
    // never through another user's link or folder below a shared folder); the file is then opened in the folder found. A named pipe or a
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
