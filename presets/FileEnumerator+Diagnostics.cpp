/*
 * Forwards the walker's diagnostic, download and formatting operations to FileManagerDiagnostics
 * and FileDownload, handing over the walker's own file manager and, for the dump, its enumerate as
 * the folder walk.
 */
#include "presets/FileEnumerator+Diagnostics.h"

#include "presets/FileDownload.h"
#include "presets/FileManagerDiagnostics.h"

void testFileManager(FileEnumerator& enumerator) {
    // The lambda holds the walker by reference, so it is only valid for the duration of this call.
    FileManagerDiagnostics::testFileManager(*enumerator.fileManager,
                                            [&enumerator](const std::string& path) { enumerator.enumerate(path); });
}

void examineFile(FileEnumerator& enumerator, const std::string& file, const std::string& path) {
    FileManagerDiagnostics::examineFile(*enumerator.fileManager, file, path);
}

void downloadFile(FileEnumerator&, const URL& url) { FileDownload::downloadFile(url); }

std::string formatNumber(FileEnumerator&, std::int64_t number) { return FileDownload::formatNumber(number); }
