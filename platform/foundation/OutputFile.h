// Opening a file that the user names as an output (the program's recording, a picture of its
// window) so that the name can only ever write the file the user meant. Used by the audio
// engine's WAV recording and by the PNG writers of the drawing code. Stateless; [any-thread].
//
// The rules: a path naming something other than a regular file (a named pipe, a device, a
// folder) is refused without being opened, so nothing waits and no device acts; a final
// symbolic link is never followed and a file that belongs to another user is never written (in
// a shared folder either may have been put there to make the program overwrite a file its
// user did not name). In the folder part of the path a symbolic link is followed as the system
// follows it, but once the path has passed a folder every user may write (/tmp, with or
// without the sticky bit), no later part of it, link or folder, may belong to another user than this one
// or the superuser: another user may point such a part anywhere, even into a folder only this
// user may write, so the path is refused (the rule of every write, FileManagerSupport.h).
// A file that is written whole (a picture) is replaced atomically, so it keeps its owner,
// permissions, access control list and extended attributes, and a write that fails or is
// killed midway leaves the earlier file as it was. A file that is written as it goes (a
// recording) is emptied and written in place, and held for as long as it is open, so that two
// writers never mix their data in it. On a file system that shows every item as one user's,
// this user's own included (a network share that maps every user to one), that owner counts as
// this user's own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

// [any-thread] Opens the folder `path` names (absolute, or against the current directory), one
// the user chose to write new files into, by the folder rule above applied to every part of
// the path, its last one included. Returns a descriptor of the folder (O_PATH, close-on-exec)
// for openat and its like, which the caller closes. Errors as openOutputFile's.
std::expected<int, Error> openOutputFolder(const std::string& path, std::string_view subject, std::string_view errorDomain);

// [any-thread] Opens the file `path` names (absolute, or against the current directory) for
// writing, by the rules above: created when missing (permissions 0666 less the creation mask),
// emptied when it exists. Returns the open descriptor, blocking and close-on-exec, which the
// caller closes. A refusal or failure comes back as an Error of `errorDomain` whose code is the
// system's error number and whose text is a sentence that starts with `subject` (the file as
// the caller names it to the user, e.g. "The recording file '/tmp/o.wav'"), says what is wrong
// and what to do; the file is then left as it was. The file is locked (flock) on the returned
// descriptor: while it is open, another open of the file, by this process or another one, is
// refused with EBUSY before it empties the file.
std::expected<int, Error> openOutputFile(const std::string& path, std::string_view subject, std::string_view errorDomain);

// [any-thread] Writes `bytes` as the whole content of the file `path` names, judged by the rules
// of openOutputFile, as an atomic replace (FileManager::writeAtomically): the content goes to a
// temporary file in the same folder, onto the disk, and takes the name only when complete. A
// write that fails (a full disk, a file-size limit) or a process killed midway leaves the file
// that was there as it was. Refusals as openOutputFile's; a failed write says "{subject} could
// not be written: {reason}. The file that was there is kept as it was." (or "No file was made."),
// followed, for a folder or disk that may not be written, by what to do (writeAdvice).
std::expected<void, Error> writeOutputFile(const std::string& path, std::string_view bytes, std::string_view subject,
                                           std::string_view errorDomain);
