#include "platform/foundation/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/foundation/FileManagerSupport.h"

using file_manager_parts::nodeKindWords;
using file_manager_parts::openWriteFolder;
using file_manager_parts::writeFolderRefusal;
using file_manager_parts::WriteFolder;


std::expected<int, Error> openOutputFolder(const std::string& path, std::string_view subject, std::string_view errorDomain) {
    const WriteFolder folder = openWriteFolder(path);
    if (folder.fd >= 0) return folder.fd;
    if (!folder.refusedItem.empty()) {
        return std::unexpected(Error{std::string(errorDomain), folder.error, writeFolderRefusal(subject, folder)});
    }
    const std::string advice = file_manager_parts::writeAdvice(folder.error);
    return std::unexpected(Error{std::string(errorDomain), folder.error,
                                 fmt::format("{} cannot be opened for writing: {}.{}{}", subject,
                                             std::strerror(folder.error), advice.empty() ? "" : " ", advice)});
}

namespace {

// The folder of `path` (opened by the path rule of every write) and the name in it.
struct OutputPlace {
    int folder = -1;  // closed by the owner
    std::string name;
    ~OutputPlace() {
        if (folder >= 0) ::close(folder);
    }
};

std::expected<std::unique_ptr<OutputPlace>, Error> placeOf(const std::string& path, std::string_view subject,
                                                           std::string_view errorDomain) {
    const auto slash = path.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name.push_back('.');  // a path ending in "/" names a folder
    auto folder = openOutputFolder(folderPart, subject, errorDomain);
    if (!folder) return std::unexpected(folder.error());
    auto place = std::make_unique<OutputPlace>();
    place->folder = *folder;
    place->name = std::move(name);
    return place;
}

Error refusal(std::string_view errorDomain, int error, std::string text) {
    return Error{std::string(errorDomain), error, std::move(text)};
}

Error refuseKind(std::string_view subject, std::string_view errorDomain, mode_t mode) {
    return refusal(errorDomain, EINVAL,
                   fmt::format("{} is {}, not a regular file; give the name of a new file or of an existing regular "
                               "file.",
                               subject, nodeKindWords(mode)));
}

Error refuseOwner(std::string_view subject, std::string_view errorDomain, uid_t owner) {
    return refusal(errorDomain, EPERM,
                   fmt::format("{} belongs to another user (uid {}); give the name of a new file or of an existing "
                               "regular file of your own.",
                               subject, owner));
}

// A file another writer holds (openOutputFile's lock) is left to it.
Error refuseBusy(std::string_view subject, std::string_view errorDomain) {
    return refusal(errorDomain, EBUSY,
                   fmt::format("{} is being written by another program right now (or by another recording of this "
                               "one); it was left as it is. Wait until that one has ended, or give another file name.",
                               subject));
}

// Whether the item `st` in `folder` is this user's: its owner is this user, or the file
// system shows every item as that owner's, this user's own included (FileManagerSupport.h).
bool isOwn(int folder, const struct stat& st) {
    return st.st_uid == ::geteuid() || file_manager_parts::madeItemsShowAs(folder, st.st_uid, st.st_dev);
}

// Whether `name` in `folder` leads to the open file `fd`.
bool isNamedBy(int folder, const std::string& name, int fd) {
    struct stat named {}, opened {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

// What stands at `name` in `folder`, if anything, judged by the rules of an output file.
std::optional<Error> refusalOfExisting(int folder, const std::string& name, std::string_view subject,
                                       std::string_view errorDomain) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return refuseKind(subject, errorDomain, st.st_mode);
    if (!isOwn(folder, st)) return refuseOwner(subject, errorDomain, st.st_uid);
    return std::nullopt;
}

}  // namespace

std::expected<int, Error> openOutputFile(const std::string& path, std::string_view subject, std::string_view errorDomain) {
    auto refuseSystem = [&](const char* what, int error) {
        const std::string advice = file_manager_parts::writeAdvice(error);
        return std::unexpected(refusal(errorDomain, error,
                                       fmt::format("{} {}: {}.{}{}", subject, what, std::strerror(error),
                                                   advice.empty() ? "" : " ", advice)));
    };
    // The folder part is resolved first, by the path rule of every write (FileManagerSupport.h:
    // never through another user's link or folder below a shared folder); the file is then
    // opened in the folder found. A named pipe or a device is refused before it is opened:
    // opening a pipe without a reader would wait, and opening a device can have effects of its own.
    auto place = placeOf(path, subject, errorDomain);
    if (!place) return std::unexpected(place.error());
    const int folder = (*place)->folder;
    const std::string& name = (*place)->name;
    if (auto refused = refusalOfExisting(folder, name, subject, errorDomain)) return std::unexpected(*refused);
    // Non-blocking, in case something other than a regular file took the name meanwhile; not
    // emptied until the opened file is known to be a regular file of this user that no one
    // else writes, and still the file the name shows (a save may have put a new file under the
    // name between the open and the lock: the old one would take the writing with no name).
    // A few tries; then the file opened is written.
    for (int tries = 1;; ++tries) {
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            if (error == ELOOP && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return std::unexpected(refuseKind(subject, errorDomain, st.st_mode));
            }
            return refuseSystem("cannot be opened for writing", error);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::unexpected(refuseKind(subject, errorDomain, st.st_mode));
        }
        if (!isOwn(folder, st)) {
            ::close(fd);
            return std::unexpected(refuseOwner(subject, errorDomain, st.st_uid));
        }
        // The file is held for as long as it is open: another program (or another output of this
        // one) that opens it meanwhile is refused here, before it empties the file, instead of
        // writing into it at the same time. A file system without such locks holds nothing.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(fd);
                return std::unexpected(refuseBusy(subject, errorDomain));
            }
        } else if (tries < 8 && !isNamedBy(folder, name, fd)) {
            ::close(fd);
            continue;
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
}

std::expected<void, Error> writeOutputFile(const std::string& path, std::string_view bytes, std::string_view subject,
                                           std::string_view errorDomain) {
    auto place = placeOf(path, subject, errorDomain);
    if (!place) return std::unexpected(place.error());
    const int folder = (*place)->folder;
    const std::string& name = (*place)->name;
    if (auto refused = refusalOfExisting(folder, name, subject, errorDomain)) return std::unexpected(*refused);
    struct stat before {};
    const bool existed = ::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    // The whole content goes to a new file that takes the name once it is complete and on the
    // disk (keeping the old file's permissions, owner, access control list and extended
    // attributes), so a failure or a kill at any moment leaves the earlier file whole.
    const auto slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int error = 0;
    auto written = file_manager_parts::writeAtomicallyIn(folder, folderPath, name, bytes, std::nullopt, true, &error);
    if (written) return {};
    // A file that is being written as it goes (a recording) is left to its writer by the atomic
    // write itself, as every save leaves it.
    if (error == EBUSY) return std::unexpected(refuseBusy(subject, errorDomain));
    if (error == 0) {
        // What stands at the name changed meanwhile: said in the atomic write's own words.
        return std::unexpected(refusal(errorDomain, EPERM, written.error().localizedDescription));
    }
    const std::string advice = file_manager_parts::writeAdvice(error);
    return std::unexpected(refusal(errorDomain, error,
                                   fmt::format("{} could not be written: {}. {}{}{}", subject, std::strerror(error),
                                               existed ? "The file that was there is kept as it was."
                                                       : "No file was made.",
                                               advice.empty() ? "" : " ", advice)));
}
