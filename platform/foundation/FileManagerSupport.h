// Internal pieces of the file manager shared between its source files: the platform's error
// numbers and texts for file operations, path-text helpers, attribute reading and a full
// write. Not for use outside platform/foundation. Stateless; callable from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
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
Error writeError(int err, std::string_view path);

std::chrono::system_clock::time_point toTimePoint(std::int64_t sec, std::uint32_t nsec);
FileType typeOf(mode_t mode);
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

// [any-thread] Attributes of the item `name` relative to `dirfd` (AT_FDCWD for paths),
// without following a final link; nullopt (and the error number in `errOut`) when it fails.
std::optional<FileAttributes> readAttributes(int dirfd, const char* name, int* errOut = nullptr);

// [any-thread] Writes all of `data` (retrying short writes and interruptions); false on error.
bool fullWrite(int fd, const char* data, std::size_t size);

}  // namespace file_manager_parts
