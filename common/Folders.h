// Folder helpers shared by the plug-in's subsystems: the deliverable's Documents and bundle
// resource folders (`getPaths()`), and a check that makes a folder when it is missing
// (`ensureDirectoryExists`). Log lines go through debugprint/safeprint (common/Logging.h).
#pragma once

#include <optional>

#include "platform/foundation/URL.h"

// Set by getPaths(); nil until then. Written on the main thread only, without a lock.
extern std::optional<URL> documentsURL;
extern std::optional<URL> resourcesURL;
// Declared for completeness; nothing sets or reads them.
extern std::optional<URL> sharedURLAudio;
extern std::optional<URL> sharedURLMIDI;

// [any-thread] True when any item already stands at the URL's path (a plain file counts, and
// nothing is created then) or the folder was created with its missing parents; false, after
// one debugprint error line, when creating it failed.
bool ensureDirectoryExists(const URL& url);

// [main-thread] Looks up the Documents folder (user domain) and the main bundle's resource
// folder, stores them in documentsURL / resourcesURL and logs one line for each.
void getPaths();
