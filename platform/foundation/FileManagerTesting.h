// Test hooks of the file manager: failures injected into the system calls behind its writes of
// new files, as file systems without no-replace renames, hard links or anonymous files (FAT,
// some network and FUSE file systems) give them, and a call at each step of an atomic write so
// a test can stop a writing process there. Each setting holds for every write in the process
// until it is changed or reset; 0 (or no hook) lets the call through. Product code never
// includes this header. [any-thread]
#pragma once

#include <sys/types.h>

namespace file_manager_testing {

// renameat2(RENAME_NOREPLACE) fails with `err` (EINVAL, ENOSYS: no such rename here).
void failNoReplaceRename(int err);
// link() fails with `err` (EPERM: no hard links here).
void failHardLink(int err);
// Writing the content under the final name, when a new file is created there directly,
// fails with `err` (ENOSPC, EIO).
void failDirectWrite(int err);
// Creating the temporary file as an anonymous file (O_TMPFILE) fails with `err`
// (EOPNOTSUPP: no anonymous files here), so the write takes the way such file systems need.
void failAnonymousTemporary(int err);
// link() gives the new name a file of its own (a copy of the old one) instead of a second name
// of the same file, as FUSE file systems that number their files by path (bindfs, sshfs) do:
// a lock taken through the old name does not hold for the new one.
void linkGivesNewFile(bool on);
// The items this process makes show `owner` as their owner wherever the write rules look (the
// file made to learn whether a file system shows every item as one user's), as on a network
// share that maps every user to one (NFS all_squash, a CIFS mount with uid=).
void showMadeItemsAsOwnedBy(uid_t owner);
// Lets every call through again, and made items show their real owner (the step hook stays).
void resetFailures();

// The steps of an atomic write. An anonymous temporary file is written before it is named; on
// file systems without anonymous files the temporary file is named first, then written.
enum class WriteStep {
    created,  // the temporary file exists (anonymous, or under its private ".new" name), not locked yet
    locked,   // it is locked (and, under a private name, found still to have it)
    named,    // it has its temporary name, the one the clean-up of leftovers looks for
    written,  // the content is in it and on the disk; the rename to the final name comes next
};
// Calls `hook` on the writing thread at every step of every atomic write; nullptr: none.
// The hook may stop the process (raise(SIGSTOP)) to hold a write at that step.
void onWriteStep(void (*hook)(WriteStep));

}  // namespace file_manager_testing
