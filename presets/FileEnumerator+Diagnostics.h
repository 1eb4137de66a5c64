// Operations of the folder walker that nothing in the product calls: the diagnostic dump and
// item examination, the download into the shared container and the number formatter. They
// act through the walker's own file manager and its walk; the file-manager delegate answers
// are the walker's own (it allows every remove, copy, link and move and stops each at the first
// item that fails). [main-thread], like the walker.
#pragma once

#include "platform/foundation/URL.h"
#include "presets/FileEnumerator.h"

#include <cstdint>
#include <string>

// Prints where the running deliverable's bundle and its parts lie, lists and examines its
// resource folder, walks it into `enumerator.fileTree`, lists its "png" files and the
// standard folders.
void testFileManager(FileEnumerator& enumerator);

// Prints ten lines about the item `file` (relative to the folder `path`).
void examineFile(FileEnumerator& enumerator, const std::string& file, const std::string& path);

// Fetches `url` into "download.zip" in the shared application-group container (see
// presets/FileDownload.h); uses nothing of the walker's state.
void downloadFile(FileEnumerator& enumerator, const URL& url);

// "0" + decimal text below ten, else the decimal text.
std::string formatNumber(FileEnumerator& enumerator, std::int64_t number);
