// Internal pieces of the file manager shared between its source files: the platform's error
// numbers and texts for file operations, path-text helpers, attribute reading and a full
// write. Not for use outside platform/foundation. Stateless; callable from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace file_manager_parts {

inline constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

// The platform's error numbers for file operations.
enum CocoaCode : std::int64_t {
    fileNoSuchFile = 4,
    fileReadUnknown = 256,
    fileReadNoPermission = 257,
    fileReadNoSuchFile = 260,
    fileReadTooLarge = 263,
    fileWriteUnknown = 512,
    fileWriteNoPermission = 513,
    fileWriteFileExists = 516,
    fileWriteOutOfSpace = 640,
    fileWriteVolumeReadOnly = 642,
};


// [any-thread] The error number for a system error `err` of a read or a write.
std::int64_t codeFor(int err, bool writing);

// [any-thread] Path texts: the last component and the parent (trailing "/" ignored), a name
// in typographic quotes, the path without trailing "/", and the system's text for `err`.
std::string lastComponent(std::string_view path);
std::string parentOf(std::string_view path);
std::string quoted(std::string_view s);
std::string stripTrailingSlashes(std::string_view path);
std::string reason(int err);

// [any-thread] Errors naming the item(s) and the system's reason, as the platform words them.
Error copyError(int err, std::string_view src, std::string_view dst);
Error moveError(int err, std::string_view src, std::string_view dst);
Error linkError(int err, std::string_view src, std::string_view dst);
Error removeError(int err, std::string_view path);
Error createFolderError(int err, std::string_view path);
Error readError(int err, std::string_view path);
// A write's error ends with what to do (writeAdvice) where the system refused the folder or
// the disk.
Error writeError(int err, std::string_view path);

// [any-thread] What the user can do about a write the system refused for `err`, as a sentence:
// a folder that may not be written (EACCES, EPERM) or a read-only disk (EROFS) asks for a
// folder the user can write to; empty for every other error.
std::string writeAdvice(int err);

std::chrono::system_clock::time_point toTimePoint(std::int64_t sec, std::uint32_t nsec);
FileType typeOf(mode_t mode);
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

// [any-thread] Attributes of the item `name` relative to `dirfd` (AT_FDCWD for paths),
// without following a final link; nullopt (and the error number in `errOut`) when it fails.
std::optional<FileAttributes> readAttributes(int dirfd, const char* name, int* errOut = nullptr);

// [any-thread] Writes all of `data` (retrying short writes and interruptions); false on error.
bool fullWrite(int fd, const char* data, std::size_t size);

// ---- The path rule of every write ----
//
// Every file the system writes (atomic saves, recordings, pictures, copies into a chosen
// folder) goes into a folder opened by openWriteFolder, never by its path text again. The
// folder is reached component by component from "/" (a relative path from the current
// directory's own path), following symbolic links as the system does, with one rule the
// system lacks: once the path has passed a shared folder (one every user may write: /tmp and
// its like, or one without the sticky bit), every later part of it, folder or link, must belong to this
// process's user or to the superuser. Another user owns what they put there and may point it
// anywhere, at any depth (their folder in /tmp holding their link to a folder only this user
// may write), so such a path is refused. A link whose target is absolute starts the walk
// afresh from "/".

// On a file system that shows every item as one user's, whoever made it (a network share that
// maps every user to one: NFS with all_squash, or root_squash for the superuser; a CIFS mount
// with uid=), the owner tells nobody apart: the items this user makes there show it too. Such
// an owner counts as this user's own for the folders on the way and for the file written; a
// link of that owner below a shared folder is still refused, as anyone there may have put it.
//
// [any-thread] Whether an item this process makes in the folder `dirfd` shows `owner` as its
// owner on the file system `device`: true at once for this process's user; otherwise a file is
// made there to see (anonymous where the file system allows, else under a name no one uses,
// removed at once). False when none can be made.
bool madeItemsShowAs(int dirfd, uid_t owner, dev_t device);
// Lets made items show their real owner again (the test hook below).
void resetShownOwnerOfMadeItems();

// The folder a write goes into, opened, or why it could not be.
struct WriteFolder {
    int fd = -1;     // the folder (O_PATH, close-on-exec; the caller closes it), or -1
    int error = 0;   // the system's error number of a failure (EACCES for a refusal below)
    // Set when the path passes through a part that another user controls:
    std::string refusedItem;       // that link or folder, as reached
    bool refusedIsLink = false;
    uid_t refusedOwner = 0;
    std::string sharedFolder;      // the nearest shared folder above it
    bool directlyInShared = false; // it lies directly in that shared folder
    bool ownersSquashed = false;   // its file system shows every item as the owner's (a link then)
};

// [any-thread] Opens the folder `path` names (absolute, or against the current directory) by
// the rule above, applied to every part of the path, its last one included.
WriteFolder openWriteFolder(const std::string& path);

// [any-thread] The atomic write of FileManager::writeAtomically (`replace`) and
// writeNewFileAtomically into the folder `dirfd` (opened by openWriteFolder; `dir` is its path
// as the user gave it, for messages), under the name `target`. `systemError`, when given, gets
// the system's error number of a write that failed (0 for a refusal of what stands at the name;
// EBUSY for a file a writer holds as it writes it, a recording, whose refusal the caller then
// words itself: no line is written for it).
std::expected<void, Error> writeAtomicallyIn(int dirfd, const std::string& dir, const std::string& target,
                                             std::string_view bytes, std::optional<std::uint16_t> posixPermissions,
                                             bool replace, int* systemError = nullptr);

// [any-thread] The sentence that refuses a write because of `folder`'s refusedItem: `subject`
// (the file as the caller names it to the user) + what stands in the way + what to do.
std::string writeFolderRefusal(std::string_view subject, const WriteFolder& folder);

// [any-thread] What a node that is no regular file is, in words: "a named pipe", "a device",
// "a socket", "a folder", "a symbolic link", "a special file".
const char* nodeKindWords(mode_t mode);

}  // namespace file_manager_parts
