#include "presets/FileDistributor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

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

}  // namespace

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

// The newest modification time of a folder and everything below it, never following links.
std::chrono::system_clock::time_point newestChange(FileManager& fm, const std::string& folder,
                                                   const FileAttributes& top) {
    auto newest = top.modificationDate;
    if (auto walk = fm.enumerator(folder)) {
        while (walk->nextObject()) {
            if (const auto& a = walk->fileAttributes(); a && a->modificationDate > newest) newest = a->modificationDate;
        }
    }
    return newest;
}

}  // namespace

void FileDistributor::removeStaleLeftovers(std::chrono::seconds minimumAge) {
    const auto documents = deliverableDocumentsURL();
    if (!documents) return;
    auto fm = FileManager::defaultManager();
    const std::string presets = documents->appendingPathComponent("Presets").path();
    std::size_t removed = 0;

    if (auto names = fm->contentsOfDirectory(presets)) {
        const auto now = std::chrono::system_clock::now();
        for (const auto& name : *names) {
            if (!isInstallLeftoverName(name)) continue;
            const std::string path = presets + "/" + name;
            const auto attributes = fm->attributesOfItem(path);  // a link is no install folder
            if (!attributes || attributes->type != FileType::directory) continue;
            if (now - newestChange(*fm, path, *attributes) < minimumAge) continue;
            if (fm->removeItem(path)) ++removed;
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

    if (!remove) {
        if (fm->fileExists(destination.path())) {
            safeprint("FileDistributor::providePresets() : NOTE: Presets folder already exist. Skipping installation.");
            return;
        }
    }
    bool removalFailed = false;
    if (remove && fm->fileExists(destination.path())) {
        if (auto removed = fm->removeItem(destination); !removed) {
            safeprint("FileDistributor::providePresets() : ERROR: Could not remove existing presets: " +
                      removed.error().localizedDescription);
            removalFailed = true;
        }
    }

    // What this installer could not clear away (a removal that failed, a dangling link) blocks
    // the copy. A complete folder that appears meanwhile is another installer's finished work.
    const bool blocked =
        removalFailed || (itemStands(destination.path()) && !fm->fileExists(destination.path()));

    const URL presetsFolder = destination.deletingLastPathComponent();
    if (!ensureDirectoryExists(presetsFolder)) {
        safeprint("FileDistributor::providePresets() : ERROR: Could not create destination folder for presets.");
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
        return;
    }

    if (itemStands(destination.path())) {
        // Another installer finished in the meantime: its complete copy stands there.
        safeprint("FileDistributor::providePresets() : Presets successfully provided.");
        return;
    }

    // Copy into a hidden sibling, then rename it into place in one step.
    const std::string temporary = presetsFolder.path() + "/" + temporarySiblingName();
    auto copier = std::make_shared<FileManager>();
    char resolvedSource[PATH_MAX];
    auto filter = std::make_shared<InsideLinksOnly>(
        ::realpath(source.path().c_str(), resolvedSource) ? std::string(resolvedSource) : source.path());
    copier->setDelegate(filter);
    auto copied = copier->copyItem(source.path() + "/", temporary + "/");
    if (copied) {
        if (const int err = flushTree(AT_FDCWD, temporary.c_str()); err != 0) {
            copied = std::unexpected(Error{"NSPOSIXErrorDomain", err, temporary + ": " + std::strerror(err)});
        }
    }
    if (!copied) {
        fm->removeItem(temporary);
        safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " +
                  copied.error().localizedDescription);
        return;
    }
    auto moved = fm->moveItem(temporary, destination.path());
    if (!moved) {
        fm->removeItem(temporary);
        if (!itemStands(destination.path())) {
            safeprint("FileDistributor::providePresets(): ERROR: Could not copy preset files: " +
                      moved.error().localizedDescription);
            return;
        }
        // Another installer finished first: its complete copy stands there now.
    }
    flushFolder(presetsFolder.path());  // the rename itself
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
