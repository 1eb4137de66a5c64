// The file manager: existence and access tests, attributes, folder listings and walks,
// create / copy / move / link / remove, standard folders, whole-file reads and atomic writes.
// Used by the logging and folder helpers, the preset installer, the folder walk, the preset
// store and the diagnostics; all on the main thread in this system, but an instance may be
// used from any one thread at a time ([any-thread] per instance; `defaultManager()` itself is
// stateless apart from its current directory, which nothing changes).
//
// Paths may be absolute or relative; relative paths are taken against the instance's own
// current directory (`changeCurrentDirectoryPath`), never the process's: nothing here calls
// chdir. Removal and copy never follow symbolic links (links are copied as links). Failures
// come back as `Error` values (domain "NSCocoaErrorDomain") whose text names the item and the
// system's reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

class FileManager;

enum class FileType { regular, directory, symbolicLink, socket, characterSpecial, blockSpecial, fifo, unknown };

// [any-thread] The platform's names of the file types ("NSFileTypeRegular", ...).
const char* fileTypeName(FileType type) noexcept;

// Attributes of one item, as read without following a final symbolic link.
struct FileAttributes {
    FileType type = FileType::unknown;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point creationDate;      // birth time, else modification time
    std::chrono::system_clock::time_point modificationDate;
    std::uint16_t posixPermissions = 0;  // the 12 permission bits (incl. setuid/setgid/sticky)
    std::uint64_t referenceCount = 0;    // hard links
    std::uint32_t ownerAccountID = 0;
    std::uint32_t groupOwnerAccountID = 0;
    std::string ownerAccountName;        // empty when the id has no name
    std::string groupOwnerAccountName;
    std::uint64_t systemNumber = 0;      // device of the file system
    std::uint64_t systemFileNumber = 0;  // inode number, always present
    bool extensionHidden = false;
    bool immutable = false;
    bool appendOnly = false;
};

// Attributes that may be given when creating items.
struct FileCreationAttributes {
    std::optional<std::uint16_t> posixPermissions;
};

// Limits of a whole-file read.
struct FileReadOptions {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    bool followFinalLink = true;
};

// Standard folder kinds, with the platform's numbers.
enum class SearchPathDirectory : unsigned {
    applicationDirectory = 1,
    demoApplicationDirectory = 2,
    developerApplicationDirectory = 3,
    adminApplicationDirectory = 4,
    libraryDirectory = 5,
    developerDirectory = 6,
    userDirectory = 7,
    documentationDirectory = 8,
    documentDirectory = 9,
    coreServiceDirectory = 10,
    autosavedInformationDirectory = 11,
    desktopDirectory = 12,
    cachesDirectory = 13,
    applicationSupportDirectory = 14,
    downloadsDirectory = 15,
    inputMethodsDirectory = 16,
    moviesDirectory = 17,
    musicDirectory = 18,
    picturesDirectory = 19,
    printerDescriptionDirectory = 20,
    sharedPublicDirectory = 21,
    preferencePanesDirectory = 22,
    itemReplacementDirectory = 99,
    allApplicationsDirectory = 100,
    allLibrariesDirectory = 101,
};

enum SearchPathDomainMask : unsigned {
    userDomainMask = 1,
    localDomainMask = 2,
    networkDomainMask = 4,
    systemDomainMask = 8,
    allDomainsMask = 0x0ffff,
};

// Questions a non-default file manager asks its delegate during copy, move, link and remove:
// before each item (false skips the item) and after an item failed (false stops the whole
// operation and returns the error; true goes on with the next item). Defaults: go on with
// every item, stop at the first error. The URL form is asked when the operation was called
// with URLs, the path form when it was called with paths.
class FileManagerDelegate {
public:
    virtual ~FileManagerDelegate() = default;
    virtual bool shouldRemoveItem(FileManager&, const URL&) { return true; }
    virtual bool shouldRemoveItem(FileManager&, const std::string&) { return true; }
    virtual bool shouldProceedAfterErrorRemovingItem(FileManager&, const Error&, const URL&) { return false; }
    virtual bool shouldProceedAfterErrorRemovingItem(FileManager&, const Error&, const std::string&) { return false; }
    virtual bool shouldCopyItem(FileManager&, const URL&, const URL&) { return true; }
    virtual bool shouldCopyItem(FileManager&, const std::string&, const std::string&) { return true; }
    virtual bool shouldProceedAfterErrorCopyingItem(FileManager&, const Error&, const URL&, const URL&) { return false; }
    virtual bool shouldProceedAfterErrorCopyingItem(FileManager&, const Error&, const std::string&, const std::string&) {
        return false;
    }
    virtual bool shouldLinkItem(FileManager&, const URL&, const URL&) { return true; }
    virtual bool shouldLinkItem(FileManager&, const std::string&, const std::string&) { return true; }
    virtual bool shouldProceedAfterErrorLinkingItem(FileManager&, const Error&, const URL&, const URL&) { return false; }
    virtual bool shouldProceedAfterErrorLinkingItem(FileManager&, const Error&, const std::string&, const std::string&) {
        return false;
    }
    virtual bool shouldMoveItem(FileManager&, const URL&, const URL&) { return true; }
    virtual bool shouldMoveItem(FileManager&, const std::string&, const std::string&) { return true; }
    virtual bool shouldProceedAfterErrorMovingItem(FileManager&, const Error&, const URL&, const URL&) { return false; }
    virtual bool shouldProceedAfterErrorMovingItem(FileManager&, const Error&, const std::string&, const std::string&) {
        return false;
    }
};

// A pre-order walk below one folder. Each `nextObject()` gives the next item's path relative
// to the folder (components joined by "/"), a folder before what it holds, hidden items
// included, in the file system's order; nullopt once the walk is over. Symbolic links are
// reported but never descended into. Items that vanish during the walk (removed by the caller,
// say) are skipped without error. Use from one thread.
class DirectoryEnumerator {
public:
    ~DirectoryEnumerator();
    DirectoryEnumerator(const DirectoryEnumerator&) = delete;
    DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;

    std::optional<std::string> nextObject();
    // Depth of the item last returned: 1 for an item directly inside the folder.
    int level() const noexcept { return level_; }
    // Do not descend into the folder last returned.
    void skipDescendants() noexcept { descendPending_ = false; }
    // Attributes of the folder the walk started at.
    const std::optional<FileAttributes>& directoryAttributes() const noexcept { return rootAttributes_; }
    // Attributes of the item last returned.
    const std::optional<FileAttributes>& fileAttributes() const noexcept { return currentAttributes_; }
    // Everything left in the walk.
    std::vector<std::string> allObjects();

private:
    friend class FileManager;
    struct Level;
    DirectoryEnumerator() = default;

    std::vector<Level> stack_;
    std::optional<FileAttributes> rootAttributes_;
    std::optional<FileAttributes> currentAttributes_;
    std::string currentPath_;
    std::string currentName_;
    bool descendPending_ = false;
    int level_ = 0;
};

class FileManager : public std::enable_shared_from_this<FileManager> {
public:
    // [any-thread] The shared manager. It has no delegate.
    static std::shared_ptr<FileManager> defaultManager();
    // A manager of one's own, with the process's current directory as its own.
    FileManager();

    void setDelegate(std::weak_ptr<FileManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<FileManagerDelegate> delegate() const { return delegate_.lock(); }

    // ---- current directory (this instance only) ----
    // True when `path` names a folder that can be entered; it then becomes this manager's
    // current directory (resolved, links followed). False leaves it unchanged.
    bool changeCurrentDirectoryPath(std::string_view path);
    std::string currentDirectoryPath() const;
    // `path` made absolute against the current directory (no other change).
    std::string absolutePath(std::string_view path) const;

    // ---- tests (a final symbolic link is followed; a dangling link does not exist) ----
    bool fileExists(std::string_view path) const;
    bool fileExists(std::string_view path, bool& isDirectory) const;
    bool isReadableFile(std::string_view path) const;
    bool isWritableFile(std::string_view path) const;
    bool isExecutableFile(std::string_view path) const;
    // The item exists, its folder may be written and entered, and, in a sticky folder, the
    // caller owns the item or the folder (or is the superuser).
    bool isDeletableFile(std::string_view path) const;

    // ---- attributes and listings ----
    std::expected<FileAttributes, Error> attributesOfItem(std::string_view path) const;
    // Names directly inside a folder, sorted bytewise.
    std::expected<std::vector<std::string>, Error> contentsOfDirectory(std::string_view path) const;
    std::expected<std::vector<URL>, Error> contentsOfDirectory(const URL& url) const;
    // Every relative path below a folder, in walk order.
    std::expected<std::vector<std::string>, Error> subpathsOfDirectory(std::string_view path) const;
    std::optional<std::vector<std::string>> subpaths(std::string_view path) const;
    // nullptr when the path is no folder that can be opened.
    std::unique_ptr<DirectoryEnumerator> enumerator(std::string_view path) const;

    // ---- creating, copying, moving, removing ----
    std::expected<void, Error> createDirectory(std::string_view path, bool withIntermediateDirectories,
                                               const FileCreationAttributes& attributes = {});
    std::expected<void, Error> createDirectory(const URL& url, bool withIntermediateDirectories,
                                               const FileCreationAttributes& attributes = {});
    // Copies a file, link or whole folder tree to a path where nothing stands yet; links are
    // copied as links; permissions and modification times are kept; missing parent folders
    // are not created. A trailing "/" on either path is ignored.
    std::expected<void, Error> copyItem(std::string_view source, std::string_view destination);
    std::expected<void, Error> copyItem(const URL& source, const URL& destination);
    // Renames (or copies and removes across file systems); fails when the destination exists.
    std::expected<void, Error> moveItem(std::string_view source, std::string_view destination);
    std::expected<void, Error> moveItem(const URL& source, const URL& destination);
    // Removes a file or link, or a folder with all it holds; never follows a link.
    std::expected<void, Error> removeItem(std::string_view path);
    std::expected<void, Error> removeItem(const URL& url);
    std::expected<void, Error> linkItem(std::string_view source, std::string_view destination);
    std::expected<void, Error> createSymbolicLink(std::string_view path, std::string_view destination);
    std::expected<std::string, Error> destinationOfSymbolicLink(std::string_view path) const;

    // ---- file contents ----
    // Reads a regular file whole. The file is opened without blocking and checked before a
    // byte is read, so a named pipe, device or socket put where a file was expected is refused
    // at once instead of stalling the caller; a folder is refused too, and so is a file larger
    // than `maxBytes` (before anything is read). With `followFinalLink` false a final symbolic
    // link is refused as well. The error names the item and the cause in plain words.
    std::expected<std::vector<std::uint8_t>, Error> readFile(std::string_view path,
                                                             const FileReadOptions& options = {}) const;
    std::optional<std::vector<std::uint8_t>> contents(std::string_view path) const;
    // Writes the bytes to a temporary file in the same folder, flushes it to the disk and
    // renames it over `path`, so readers see the old or the new content, never a mix.
    // Every save of the system goes through here (or through writeNewFileAtomically), so the
    // rules below hold for all of them:
    // - The folder is opened once, by the path rule of every write: once the path has passed a
    //   folder every user may write (/tmp, with or without the sticky bit), no later part of it, link or
    //   folder, may belong to another user than this process's user or the superuser (another
    //   user could point it anywhere, even into a folder only this user may write). Such a path
    //   is refused with fileWriteNoPermission (513), and a line on standard error says why.
    //   Every later step works in that folder.
    // - Only a regular file is replaced: a folder, named pipe, device or socket at `path` is
    //   refused (the error names what it is) and stays as it is. A symbolic link at `path` is
    //   replaced by the file, never written through. In a folder every user may write, a file
    //   of another user (or a hard link to one) is refused with fileWriteNoPermission (513) and
    //   a line on standard error, and stays.
    // - A file that a writer holds as it writes it (a recording, locked for as long as it is
    //   open) is refused (its error and a line on standard error say it is being written and
    //   what to do) and stays with its writer; the file a save replaces is held (shared) until
    //   the new file has the name, so a recording that starts meanwhile is refused instead.
    // Permissions: `posixPermissions` when given; else a regular file that is replaced keeps
    // its permissions (set-id bits included), its access control list and, where this process
    // may give them (the superuser; a group the user belongs to), its owner and group; a new
    // file gets 0644 (umask applies). A replaced file always keeps its extended attributes of
    // the "user." kind. When what the file keeps cannot be read or given to the new file, the
    // write is refused, says so in a line on standard error and leaves the file as it was.
    // A replace puts a new file under the name: other hard links to the old file keep the old
    // content (they are split off, not updated).
    // The temporary file is locked (shared) before any other write can take it (it is made anonymous and
    // named once written; on file systems without anonymous files it is made under a private
    // name of the isPrivateTemporaryWriteName form and renamed once locked, a rename carrying
    // the lock on every file system) and stays locked until it has its final name. Its name is
    // "." + (a prefix of) the target's name + "." + 12 random hex digits + ".tmp". Each write
    // (new or replacing) first removes the ones that earlier writes of the same target left
    // when they were killed, under either name: files of this process's user of exactly that
    // naming, unlocked and unchanged for 5 seconds; one line on standard output for each file
    // removed. (A write whose private file is taken in the moment before its lock finds its
    // name gone once it holds the lock, and starts again under a new name.)
    std::expected<void, Error> writeAtomically(std::string_view path, std::string_view bytes,
                                               std::optional<std::uint16_t> posixPermissions = std::nullopt);
    // The same for a new file: the finished content takes the name only if nothing (a file, a
    // folder, a link) stands there at that moment, so an item made meanwhile by someone else
    // is never replaced; then the write fails with fileWriteFileExists (516) and leaves nothing.
    // On file systems with neither no-replace renames nor hard links (FAT), the new file is
    // created under its name exclusively and written there; a failed write removes it again,
    // so no half file stays under the name.
    std::expected<void, Error> writeNewFileAtomically(std::string_view path, std::string_view bytes,
                                                      std::optional<std::uint16_t> posixPermissions = std::nullopt);
    // [any-thread] True when `name` has the form writeAtomically gives its temporary files:
    // "." + (a prefix of) the target's name + "." + 12 lowercase hex digits + ".tmp".
    static bool isTemporaryWriteName(std::string_view name);
    // [any-thread] True when `name` has the form a write gives its file, on file systems
    // without anonymous files, for the moment before the file is locked: as above with ".new"
    // instead of ".tmp". The clean-ups judge such a file as a temporary file; listings leave it
    // out like one.
    static bool isPrivateTemporaryWriteName(std::string_view name);
    // Removes the temporary files that writes killed midway left directly in `folder`: regular
    // files of this process's user, of exactly either naming (".tmp" or ".new") (with `targetExtension`, only those
    // whose target's whole name ends in "." + `targetExtension`), last changed at least
    // `minimumAge` ago, whose lock no write holds (a write locks its file before it has that
    // name and until it has its final name; the system drops the locks of a process that
    // dies, kill -9 included). So a write under way, in this process or another, is never
    // touched, nor another user's file. On file systems without locks age alone decides,
    // after 10 minutes at least. One line on standard output for each file removed, naming it
    // and why. Returns the names removed.
    std::vector<std::string> removeStaleTemporaryWrites(std::string_view folder, std::chrono::seconds minimumAge,
                                                        std::string_view targetExtension = {});
    // The platform's createFile: an atomic write; true on success.
    bool createFile(std::string_view path, std::string_view bytes, const FileCreationAttributes& attributes = {});

    // ---- standard folders ----
    // Documents (user domain): $QOV_DOCUMENTS_DIR, else
    // ${XDG_DATA_HOME:-$HOME/.local/share}/<main bundle name>/Documents. Caches, application
    // support, desktop, downloads, movies, music, pictures: their XDG/home counterparts; other
    // kinds: none. Folders are not created.
    std::vector<URL> urls(SearchPathDirectory directory, unsigned domainMask) const;
    // The same for the deliverable named `deliverableName` (its bundle's name) instead of the
    // main bundle's: a plug-in running inside another program's process keeps its own
    // Documents, caches and support folders. An empty name gives no per-deliverable folder.
    std::vector<URL> urls(SearchPathDirectory directory, unsigned domainMask, std::string_view deliverableName) const;
    // $QOV_APPGROUP_DIR/<identifier>, or nullopt when that variable is not set.
    std::optional<URL> containerURL(std::string_view securityApplicationGroupIdentifier) const;
    URL temporaryDirectory() const;

private:
    explicit FileManager(bool isDefault);
    std::string resolve(std::string_view path) const;
    std::expected<void, Error> writeAtomically(std::string_view path, std::string_view bytes,
                                               std::optional<std::uint16_t> posixPermissions, bool replace);

    bool isDefault_ = false;
    std::string currentDirectory_;
    std::weak_ptr<FileManagerDelegate> delegate_;
};
