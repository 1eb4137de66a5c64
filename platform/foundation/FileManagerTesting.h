// Test hooks of the file manager: failures injected into the system calls behind its writes of
// new files, as file systems without no-replace renames or hard links (FAT, some network and
// FUSE file systems) give them. Each setting holds for every write in the process until it is
// changed or reset; 0 lets the call through. Product code never includes this header.
// [any-thread]
#pragma once

namespace file_manager_testing {

// renameat2(RENAME_NOREPLACE) fails with `err` (EINVAL, ENOSYS: no such rename here).
void failNoReplaceRename(int err);
// link() fails with `err` (EPERM: no hard links here).
void failHardLink(int err);
// Writing the content under the final name, when a new file is created there directly,
// fails with `err` (ENOSPC, EIO).
void failDirectWrite(int err);
// Lets every call through again.
void resetFailures();

}  // namespace file_manager_testing
