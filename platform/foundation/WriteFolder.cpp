// The path rule of every write (see FileManagerSupport.h): the folder a file goes into is
// opened part by part, and a path that passes through a link or folder another user owns
// below a shared folder is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/foundation/FileManagerSupport.h"
#include "platform/foundation/FileManagerTesting.h"

namespace file_manager_parts {

namespace {

// `folder` + "/" + `name` as the user would read it.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A folder every user may write (with the sticky bit, as /tmp, or without it): each user may
// put items there, and each item belongs to whoever put it there (without the sticky bit any
// user may also rename or replace every item in it).
bool isShared(const struct stat& folder) { return S_ISDIR(folder.st_mode) && (folder.st_mode & S_IWOTH) != 0; }

// The folder above `shown` (the folder reached so far, links resolved), as ".." reaches it.
std::string parentShown(const std::string& shown) {
    if (shown == "/") return shown;
    const auto slash = shown.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(shown) : std::string_view(shown).substr(slash + 1);
    if (shown.empty() || last == ".." || slash == std::string::npos) return joined(shown, "..");
    return slash == 0 ? "/" : shown.substr(0, slash);
}

// The names of `part` (separated by "/", empty ones dropped).
std::vector<std::string> namesOf(const std::string& part) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= part.size();) {
        const auto slash = std::min(part.find('/', at), part.size());
        if (slash > at) names.push_back(part.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

// The owner a test makes the items this process makes show (-1: their real owner).
std::atomic<long long> shownOwnerOfMadeItems{-1};

}  // namespace

bool madeItemsShowAs(int dirfd, uid_t owner, dev_t device) {
    if (owner == ::geteuid()) return true;
    struct stat folder {};
    if (::fstat(dirfd, &folder) != 0 || folder.st_dev != device) return false;
    // An anonymous file leaves no name behind; where there are none (network file systems), a
    // file of a name no one else uses, removed at once.
    std::string name;
    int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
        for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
            name = fmt::format(".owner-check.{:012x}", rng() & 0xFFFFFFFFFFFFull);
            fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) return false;
        }
        if (fd < 0) return false;
    }
    struct stat made {};
    const bool seen = ::fstat(fd, &made) == 0;
    if (!name.empty()) ::unlinkat(dirfd, name.c_str(), 0);
    ::close(fd);
    if (const long long shown = shownOwnerOfMadeItems.load(std::memory_order_relaxed); shown >= 0) {
        made.st_uid = static_cast<uid_t>(shown);
    }
    return seen && made.st_dev == device && made.st_uid == owner;
}

void resetShownOwnerOfMadeItems() { shownOwnerOfMadeItems.store(-1, std::memory_order_relaxed); }

}  // namespace file_manager_parts

void file_manager_testing::showMadeItemsAsOwnedBy(uid_t owner) {
    file_manager_parts::shownOwnerOfMadeItems.store(owner, std::memory_order_relaxed);
}

namespace file_manager_parts {

const char* nodeKindWords(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

WriteFolder openWriteFolder(const std::string& path) {
    constexpr int kMostLinks = 40;  // as the system allows in one path
    WriteFolder result;
    // A relative path is taken from the current directory's own path, so that the folders above
    // it are judged as well; a current directory that has no path any more is taken as it is.
    std::string start = path;
    if (!path.starts_with('/')) {
        std::string cwd(PATH_MAX, '\0');
        if (::getcwd(cwd.data(), cwd.size()) != nullptr && cwd.starts_with('/')) {
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            start = joined(cwd, path);
        }
    }
    const bool absolute = start.starts_with('/');
    int current = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        result.error = errno;
        return result;
    }
    std::string shown = absolute ? "/" : "";  // the folder reached so far, as written
    bool belowShared = false;                 // a shared folder was passed
    std::string sharedShown;                  // the last shared folder passed
    std::deque<std::string> pending;
    for (auto& name : namesOf(start)) pending.push_back(std::move(name));
    auto fail = [&](int error) {
        ::close(current);
        result.error = error;
        return result;
    };
    int links = 0;
    std::optional<std::pair<dev_t, uid_t>> squashedOwner;  // a file system found to show every item as one user's
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        struct stat folder {};
        if (::fstat(current, &folder) != 0) return fail(errno);
        const bool inShared = isShared(folder);
        if (inShared) {
            belowShared = true;
            sharedShown = shown.empty() ? "." : shown;
        }
        const int next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        struct stat item {};
        if (::fstat(next, &item) != 0) {
            const int error = errno;
            ::close(next);
            return fail(error);
        }
        const bool isLink = S_ISLNK(item.st_mode);
        if (!S_ISDIR(item.st_mode) && !isLink) {
            ::close(next);
            return fail(ENOTDIR);
        }
        // Below a shared folder, another user's link or folder may lead anywhere. On a file
        // system that shows every item as one user's, the ones this user makes included (a
        // network share that maps every user to one), that owner tells nobody apart: a folder
        // of that owner is taken as this user's own, while a link, which anyone there may have
        // put and which may lead anywhere, is still not followed.
        if (belowShared && name != ".." && item.st_uid != ::geteuid() && item.st_uid != 0) {
            const bool squashed = (squashedOwner && squashedOwner->first == item.st_dev &&
                                   squashedOwner->second == item.st_uid) ||
                                  madeItemsShowAs(current, item.st_uid, item.st_dev);
            if (squashed) squashedOwner.emplace(item.st_dev, item.st_uid);
            if (!squashed || isLink) {
                ::close(next);
                result.refusedItem = joined(shown, name);
                result.refusedIsLink = isLink;
                result.refusedOwner = item.st_uid;
                result.sharedFolder = sharedShown;
                result.directlyInShared = inShared;
                result.ownersSquashed = squashed;
                return fail(EACCES);
            }
        }
        if (!isLink) {
            ::close(current);
            current = next;
            shown = name == ".." ? parentShown(shown) : joined(shown, name);
            continue;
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
            shown.assign(1, '/');
            belowShared = false;
            sharedShown.clear();
        }
        const auto names = namesOf(target);
        pending.insert(pending.begin(), names.begin(), names.end());
    }
    result.fd = current;
    return result;
}

std::string writeFolderRefusal(std::string_view subject, const WriteFolder& folder) {
    if (folder.ownersSquashed) {
        return fmt::format("{} lies behind the symbolic link '{}' {} the shared folder '{}', on a file system that "
                           "shows every item as uid {}'s, yours included (a network share that maps every user to "
                           "one): whose link it is cannot be told, so it is not followed; give the path the link "
                           "leads to instead.",
                           subject, folder.refusedItem, folder.directlyInShared ? "in" : "below", folder.sharedFolder,
                           folder.refusedOwner);
    }
    if (folder.refusedIsLink) {
        return fmt::format("{} lies behind the symbolic link '{}', which belongs to another user (uid {}) {} the shared "
                           "folder '{}', so it is not followed; give a path that does not pass through another user's "
                           "link.",
                           subject, folder.refusedItem, folder.refusedOwner, folder.directlyInShared ? "in" : "below",
                           folder.sharedFolder);
    }
    return fmt::format("{} lies in or below the folder '{}', which belongs to another user (uid {}) {} the shared "
                       "folder '{}' and may lead anywhere, so it is not used; give a path that does not pass through "
                       "another user's folder.",
                       subject, folder.refusedItem, folder.refusedOwner, folder.directlyInShared ? "in" : "below",
                       folder.sharedFolder);
}

}  // namespace file_manager_parts
