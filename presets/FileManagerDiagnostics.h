// Diagnostics of the folder-walking class: a dump of where the running deliverable's bundle
// and its parts lie, three listings of its resource folder, an item-by-item examination, a
// folder walk over it, its "png" files and the platform's standard folders. Labels are German,
// item lines English, each printed straight to standard output as its own line.
// Nothing in the product calls it; FileEnumerator offers it as testFileManager().
// [main-thread] (the walk changes the process's current directory).
#pragma once

#include "platform/foundation/FileManager.h"

#include <functional>
#include <string>

namespace FileManagerDiagnostics {

// Prints ten lines about `file`, a path relative to the folder `path`, examined through `fm`.
void examineFile(FileManager& fm, const std::string& file, const std::string& path);

// The whole dump through the file manager `fm`. `enumerate` is the folder walk run on the
// resource folder between the item-by-item section and the "png" listing.
void testFileManager(FileManager& fm, const std::function<void(const std::string& path)>& enumerate);

// One-line text forms used by the dump.
std::string listText(const std::vector<std::string>& items);
std::string listText(const std::vector<URL>& urls);
std::string attributesText(const FileAttributes& attributes);

}  // namespace FileManagerDiagnostics
