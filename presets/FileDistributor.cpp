#include "presets/FileDistributor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/Folders.h"
#include "common/Logging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"

namespace {

bool itemStands(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Copy filter for the factory install: links are reproduced only when they resolve inside the
// copied tree, so later writes into the Documents folder can never be redirected outside it.
class InsideLinksOnly : public FileManagerDelegate {
public:
    explicit InsideLinksOnly(std::string root) : root_(std::move(root)) {}

    bool shouldCopyItem(FileManager&, const std::string& source, const std::string&) override {
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char target[4096];
        const ssize_t n = ::readlink(source.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        const std::string t(target, static_cast<std::size_t>(n));
        if (t.front() == '/') return false;
        const std::string folder = source.substr(0, source.rfind('/'));
        const std::string resolved = URL::fileURL(folder + "/" + t).standardized().path();
        return resolved.rfind(root_ + "/", 0) == 0;
    }

private:
    std::string root_;
};

// Flushes every file and folder below (and including) the folder `name` inside `parent` to
// the disk, never following links; 0 or the first error number. The copy is renamed into
// place only after this, so a power cut cannot leave an installed folder of empty files.
int flushTree(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
        const int listFd = ::dup(fd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (dir == nullptr) {
            err = errno;
            if (listFd >= 0) ::close(listFd);
        } else {
            std::vector<std::string> children;
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) children.emplace_back(e->d_name);
            }
            ::closedir(dir);
            for (const auto& child : children) {
                struct stat cst {};
                if (::fstatat(fd, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
                    err = errno;
                    break;
                }
                if (!S_ISDIR(cst.st_mode) && !S_ISREG(cst.st_mode)) continue;  // links, fifos
                err = flushTree(fd, child.c_str());
                if (err == EACCES && S_ISREG(cst.st_mode)) err = 0;  // a file copied without read access
                if (err != 0) break;
            }
        }
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    return err;
}

void flushFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string temporarySiblingName() {
    std::random_device rd;
    return fmt::format(".Factory-{}-{:08x}", ::getpid(), rd());
}

// The name, in "Presets/", of the file that says a factory install finished: an install puts it
// there once "Factory/" holds the whole set. Every install puts the set in place in one step,
// so a "Factory/" folder that holds anything is a finished install (an earlier version's one
// carries no mark) and the user's to change: presets the user removed stay removed. Only an
// empty "Factory/" without the mark (one that an install that failed left, or the preset
// browser made) gets the set.
constexpr const char* kInstalledMarker = ".Factory-installed";
constexpr std::string_view kInstalledMarkerText =
    "The factory presets were installed in the folder Factory next to this file; presets removed from it stay "
    "removed. To have the whole set installed again at the next start, move the folder Factory away or delete "
    "it.\n";

// Whether the folder `path` holds nothing (a folder that cannot be read counts as holding
// something: it is left alone).
bool isEmptyFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The hidden folder an install copies into, held locked by the install (the lock is the
// evidence the start-up housekeeping goes by: the system drops it when the process ends, kill
// -9 included). The copy goes into its subfolder "Factory".
struct Staging {
    std::string path;  // the hidden folder
    int lockFd = -1;   // holds the lock; -1 when it could not be made
    ~Staging() {
        if (lockFd >= 0) ::close(lockFd);
    }
};

// Makes and locks the hidden folder of an install in `presets`. The housekeeping of another
// start may take the folder in the moment between its making and its lock: once this install
// holds the lock it finds the name gone and makes another. 0 or the error number.
int makeStaging(const std::string& presets, Staging& staging) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = presets + "/" + temporarySiblingName();
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        // Without locks on this file system the install goes on as is (the housekeeping then
        // goes by age).
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat named {}, opened {};
        if (::lstat(path.c_str(), &named) != 0 || ::fstat(fd, &opened) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);  // taken by a housekeeping before the lock
            continue;
        }
        staging.path = path;
        staging.lockFd = fd;
        return 0;
    }
    return EEXIST;
}

std::mutex failureMutex;
std::optional<std::string> lastFailure;  // guarded by failureMutex
// Where the failed install would have put the set, and its installed mark (guarded by failureMutex).
std::string failedDestination;
std::string failedMarker;

// The sentence that tells the user why the factory set could not be installed into
// `destination` (in the folder `presets`), from the system's error number `err` (0: only
// `reason` is known), with what to do.
std::string installFailureText(const std::string& destination, const std::string& presets, int err,
                               const std::string& reason, const std::string& whatToDo = {}) {
    std::string why;
    std::string todo;
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        why = fmt::format("the disk is full ({})", std::strerror(err));
        todo = "Free some space on that disk.";
        break;
    case EROFS:
        why = fmt::format("the disk it lies on is read-only ({})", std::strerror(err));
        todo = "Set XDG_DATA_HOME to a folder on a disk you can write to.";
        break;
    case EACCES:
    case EPERM:
        why = fmt::format("you may not write to the folder '{}' ({})", presets, std::strerror(err));
        todo = "Make that folder yours and writable (chmod u+w), or set XDG_DATA_HOME to a folder you can write to.";
        break;
    default:
        why = reason.empty() ? std::string(std::strerror(err)) : reason;
        if (!why.empty() && why.back() == '.') why.pop_back();
        todo = whatToDo.empty() ? fmt::format("Make sure '{}' is a folder of yours that you can write to.", presets)
                                : whatToDo;
        break;
    }
    return fmt::format("The factory presets could not be installed into '{}': {}. {} Until then the Factory set of "
                       "the preset browser is empty; the next start tries again.",
                       destination, why, todo);
}

// The system's error number behind a file manager's error, where it names one.
int systemErrorOf(const Error& error) {
    if (error.domain == "NSPOSIXErrorDomain") return static_cast<int>(error.code);
    switch (error.code) {
    case 513: return EACCES;  // no permission
    case 640: return ENOSPC;  // out of space
    case 642: return EROFS;   // read-only volume
    default: return 0;
    }
}

// Keeps `text` for the preset browser, with the set's folder `destination` and its installed
// mark `marker`, and tells the user on standard error, once per text.
void reportInstallFailure(const std::string& text, const std::string& destination, const std::string& marker) {
    static std::set<std::string> told;
    bool tell = false;
    {
        std::lock_guard lock(failureMutex);
        lastFailure = text;
        failedDestination = destination;
        failedMarker = marker;
        tell = told.insert(text).second;
    }
    if (tell) tellUser(text);
}

void clearInstallFailure() {
    std::lock_guard lock(failureMutex);
    lastFailure.reset();
}

}  // namespace

std::optional<std::string> FileDistributor::installFailure() {
    std::lock_guard lock(failureMutex);
    // Another start may have installed the set since (its folder stands, with the mark of a
    // finished install beside it): the set is then as that install, and the user, left it.
    struct stat folder {}, mark {};
    if (lastFailure && ::lstat(failedDestination.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
        ::lstat(failedMarker.c_str(), &mark) == 0 && S_ISREG(mark.st_mode)) {
        lastFailure.reset();
    }
    return lastFailure;
}

bool FileDistributor::isInstallLeftoverName(std::string_view name) {
    constexpr std::string_view prefix = ".Factory-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    const std::string_view pid = name.substr(0, dash);
    const std::string_view hex = name.substr(dash + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    return std::all_of(pid.begin(), pid.end(), isDigit) && hex.size() == 8 &&
           std::all_of(hex.begin(), hex.end(), isHex);
}

namespace {

// The newest status change (ctime) of a folder and everything below it, never following links.
// Unlike the modification times, which a copy takes over from the bundle, no copy can set it.
std::chrono::system_clock::time_point newestStatusChange(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) return std::chrono::system_clock::now();
    auto newest = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec));
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return std::chrono::system_clock::now();
    }
    std::vector<std::string> children;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) children.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const auto& child : children) {
        struct stat cst {};
        if (::fstatat(folderFd, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::chrono::system_clock::time_point changed;
        if (S_ISDIR(cst.st_mode)) {
            const int fd = ::openat(folderFd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            changed = fd >= 0 ? newestStatusChange(fd) : std::chrono::system_clock::now();
            if (fd >= 0) ::close(fd);
        } else {
            changed = std::chrono::system_clock::time_point(std::chrono::seconds(cst.st_ctim.tv_sec));
        }
        newest = std::max(newest, changed);
    }
    return newest;
}

// Removes the install folder `path` (in `presets`) when no install holds it any more: it is a
// folder of this process's user (no link) whose lock can be taken (an install holds its
// folder's lock from just after making it until it is done; the system drops the lock of a
// process that ends). Where the file system has no locks, its age decides: nothing below it
// changed for `minimumAge` (10 minutes at least). True when it was removed.
bool removeInstallFolderIfLeftBehind(FileManager& fm, const std::string& path, std::chrono::seconds minimumAge) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // drops the lock, after the folder is gone
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;  // an install is at work in it
        const auto age = std::chrono::system_clock::now() - newestStatusChange(fd);
        if (age < std::max<std::chrono::seconds>(minimumAge, FileDistributor::staleLeftoverAge)) return false;
    }
    // The name must still lead to the folder that was checked.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) return false;
    return fm.removeItem(path).has_value();
}

}  // namespace

void FileDistributor::removeStaleLeftovers(std::chrono::seconds minimumAge) {
    const auto documents = deliverableDocumentsURL();
    if (!documents) return;
    auto fm = FileManager::defaultManager();
    const std::string presets = documents->appendingPathComponent("Presets").path();
    std::size_t removed = 0;

    if (auto names = fm->contentsOfDirectory(presets)) {
        for (const auto& name : *names) {
            if (isInstallLeftoverName(name) && removeInstallFolderIfLeftBehind(*fm, presets + "/" + name, minimumAge)) {
                ++removed;
            }
        }
    }
    // Of the temporary files, only those of this user's preset saves (the file manager says
    // which ones it removes, one line each).
    for (const char* set : {"Factory", "User"}) {
        removed += fm->removeStaleTemporaryWrites(presets + "/" + set, minimumAge, "aupreset").size();
    }
    if (removed > 0) {
        safeprint(fmt::format("FileDistributor::removeStaleLeftovers() : NOTE: Removed {} leftover(s) of interrupted "
                              "preset installs and saves in {}.",
                              removed, presets));
    }
}

void FileDistributor::providePresets(const std::string& resourceFolder, bool remove) {
    destinationURL.reset();
    auto fm = FileManager::defaultManager();

    const auto resources = deliverableBundle().resourceURL();
    if (!resources) {
        safeprint("FileDistributor::providePresets() : ERROR: Resources folder is nil.");
        return;
    }
    const URL source = resources->appendingPathComponent(resourceFolder);
    if (!fm->fileExists(source.path())) {
        safeprint("FileDistributor::providePresets() : ERROR: Resource folder 'Presets' not found. Resources are required.");
        return;
    }
    safeprint("FileDistributor::providePresets(): The distribution resource folder was found at: " + source.path());

    const auto documents = deliverableDocumentsURL();
    if (!documents) {
        safeprint(
            "FileDistributor::providePresets() : ERROR: The default documents folder for file distribution could not be "
            "found.");
        return;
    }
    destinationURL = documents;
    destinationURL = destinationURL->appendingPathComponent("Presets/Factory/");
    const URL destination = *destinationURL;

    const URL presetsFolder = destination.deletingLastPathComponent();
    const std::string marker = presetsFolder.path() + "/" + kInstalledMarker;
    // A "Factory" folder counts as installed when an install finished there (its mark stands
    // beside it) or when it holds anything (an earlier version's install, which left no mark:
    // the user may have removed presets from it since). Only an empty one without the mark,
    // left by an install that failed, gets the set below. Anything else at the name (a file, a
    // link to something) is left as it is.
    struct stat factory {};
    const bool factoryIsFolder = ::lstat(destination.path().c_str(), &factory) == 0 && S_ISDIR(factory.st_mode);
    if (!remove) {
        struct stat markerStat {};
        const bool finished = ::lstat(marker.c_str(), &markerStat) == 0 && S_ISREG(markerStat.st_mode);
        if (fm->fileExists(destination.path()) &&
            (!factoryIsFolder || finished || !isEmptyFolder(destination.path()))) {
            if (factoryIsFolder && !finished) (void)fm->writeAtomically(marker, kInstalledMarkerText);
            clearInstallFailure();
            safeprint("FileDistributor::providePresets() : NOTE: Presets folder already exist. Skipping installation.");
            return;
        }
    }
    bool removalFailed = false;
    if (remove && fm->fileExists(destination.path())) {
        (void)fm->removeItem(marker);
        if (auto removed = fm->removeItem(destination); !removed) {
            safeprint("FileDistributor::providePresets() : ERROR: Could not remove existing presets: " +
                      removed.error().localizedDescription);
            removalFailed = true;
        }
    }

    // What this installer could not clear away (a removal that failed, a dangling link) blocks
    // the copy.
    const bool blocked =
        removalFailed || (itemStands(destination.path()) && !fm->fileExists(destination.path()));

    const std::string presetsPath = presetsFolder.path();
    const std::string destinationPath = destination.path();
    if (Error made; !ensureDirectoryExists(presetsFolder, &made)) {
        safeprint("FileDistributor::providePresets() : ERROR: Could not create destination folder for presets.");
        reportInstallFailure(
            installFailureText(destinationPath, presetsPath, systemErrorOf(made), made.localizedDescription),
            destinationPath, marker);
        return;
    }
    safeprint("FileDistributor::providePresets() : The source folder for presets is at: " + source.path());
    safeprint("FileDistributor::providePresets() : The destination folder for presets is at: " + destination.path());

    // Something standing at the destination cannot be replaced by the copy, as a direct copy
    // could not either.
    if (blocked) {
        auto refused = fm->copyItem(source.path() + "/", destination.path() + "/");
        safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " +
                  (refused ? std::string("destination exists") : refused.error().localizedDescription));
        reportInstallFailure(removalFailed ? installFailureText(destinationPath, presetsPath, 0,
                                                               "the earlier installation there could not be removed")
                                           : installFailureText(destinationPath, presetsPath, 0,
                                                                "something that is no folder stands at that name",
                                                                "Move it away."),
                             destinationPath, marker);
        return;
    }

    // Copy into a hidden folder of this install's own, held locked while it works, then move it
    // into place in one step (in place of an empty "Factory" folder, too).
    Staging staging;
    if (const int err = makeStaging(presetsFolder.path(), staging); err != 0) {
        safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " + presetsFolder.path() +
                  ": " + std::strerror(err));
        reportInstallFailure(installFailureText(destinationPath, presetsPath, err, {}), destinationPath, marker);
        return;
    }
    const std::string copy = staging.path + "/Factory";
    auto copier = std::make_shared<FileManager>();
    char resolvedSource[PATH_MAX];
    auto filter = std::make_shared<InsideLinksOnly>(
        ::realpath(source.path().c_str(), resolvedSource) ? std::string(resolvedSource) : source.path());
    copier->setDelegate(filter);
    auto copied = copier->copyItem(source.path() + "/", copy + "/");
    if (copied) {
        if (const int err = flushTree(AT_FDCWD, copy.c_str()); err != 0) {
            copied = std::unexpected(Error{"NSPOSIXErrorDomain", err, copy + ": " + std::strerror(err)});
        }
    }
    if (!copied) {
        fm->removeItem(staging.path);
        safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " +
                  copied.error().localizedDescription);
        reportInstallFailure(installFailureText(destinationPath, presetsPath, systemErrorOf(copied.error()),
                                                copied.error().localizedDescription),
                             destinationPath, marker);
        return;
    }
    // A rename takes the place of a missing or empty folder at once, and fails on one that
    // holds items: another install's, finished meanwhile, which counts as installed.
    int err = ::rename(copy.c_str(), destination.path().c_str()) == 0 ? 0 : errno;
    if ((err == ENOTEMPTY || err == EEXIST) && !isEmptyFolder(destination.path())) err = 0;
    fm->removeItem(staging.path);
    if (err != 0) {
        safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " + destination.path() + ": " +
                  std::strerror(err));
        reportInstallFailure(installFailureText(destinationPath, presetsPath, err, {}), destinationPath, marker);
        return;
    }
    flushFolder(presetsFolder.path());  // the rename itself
    // Only now is the installation complete; a marker that cannot be written leaves the next
    // start to check again.
    (void)fm->writeAtomically(marker, kInstalledMarkerText);
    clearInstallFailure();
    safeprint("FileDistributor::providePresets() : Presets successfully provided.");
}

void FileDistributor::provideDistributionFolders(const std::string& subfolder, bool recreate) {
    destinationURL.reset();
    auto fm = FileManager::defaultManager();

    const auto resources = deliverableBundle().resourceURL();
    if (!resources) {
        safeprint("FileDistributor::ERROR: Resources folder is nil.");
        return;
    }
    const URL source = resources->appendingPathComponent("Distribution Folder");
    if (!fm->fileExists(source.path())) {
        safeprint("FileDistributor::ERROR: Resource folder 'Distribution Folder' not found. Resources are required.");
        return;
    }
    safeprint("FileDistributor::provideDistributionFolders(): The distribution resource folder was found at: " +
              source.path());

    const auto documents = deliverableDocumentsURL();
    if (!documents) {
        safeprint("FileDistributor::ERROR: The default documents folder for file distribution could not be found.");
        return;
    }
    destinationURL = documents;
    if (subfolder.empty()) return;
    destinationURL = destinationURL->appendingPathComponent(subfolder);
    const URL destination = *destinationURL;

    if (recreate && fm->fileExists(destination.path())) {
        if (auto removed = fm->removeItem(destination); !removed) {
            writeLine(removed.error().localizedDescription);
        }
    }
    if (!fm->fileExists(destination.path())) {
        safeprint("FileDistributor::provideDistributionFolders(): The required distribution folder at: '" +
                  destination.path() + "' will be created.");
        safeprint("The source folder is at: " + source.path());
        safeprint("The destination folder is at: " + destination.path());
        if (auto copied = fm->copyItem(source.path() + "/", destination.path() + "/"); !copied) {
            safeprint("FileDistributor::provideDistributionFolders(): ERROR: " + copied.error().localizedDescription);
        }
    } else {
        safeprint("FileDistributor::provideDistributionFolders(): The distribution folder for '" + subfolder +
                  "' exists, skipping installation.");
    }
}
