// Folder helpers shared by the plug-in's subsystems: the deliverable's Documents and bundle
// resource folders (`getPaths()`), and a check that makes a folder when it is missing
// (`ensureDirectoryExists`). Log lines go through debugprint/safeprint (common/Logging.h).
#pragma once

#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

// Set by getPaths(); nil until then. Written on the main thread only, without a lock.
extern std::optional<URL> documentsURL;
extern std::optional<URL> resourcesURL;
// Declared for completeness; nothing sets or reads them.
extern std::optional<URL> sharedURLAudio;
extern std::optional<URL> sharedURLMIDI;

// [any-thread] True when any item already stands at the URL's path (a plain file counts, and
// nothing is created then) or the folder was created with its missing parents; false, after
// one debugprint error line, when creating it failed; the failure's error then goes to
// `error` when one is given.
bool ensureDirectoryExists(const URL& url, Error* error = nullptr);

// [any-thread] The bundle of the deliverable this code is built into. Each deliverable links
// its own copy of this folder, so the plug-in's module finds the plug-in's bundle even when it
// runs inside the program's process, and the program finds its own. Code linked statically
// into a process without a bundle of its own (a test) gets Bundle::main().
Bundle deliverableBundle();

// [any-thread] That deliverable's Documents folder (user domain), named after its bundle;
// nullopt when none can be named. Not created here.
std::optional<URL> deliverableDocumentsURL();

// [main-thread] Looks up the deliverable's Documents folder (user domain) and its bundle's
// resource folder, stores them in documentsURL / resourcesURL and logs one line for each.
void getPaths();
