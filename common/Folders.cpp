/*
 * Resolves where the deliverable keeps its files. The bundle is found from the address of a
 * function compiled into this module, and the Documents folder is looked up under that bundle's
 * name. getPaths stores the Documents and resource folders in globals and logs them.
 * ensureDirectoryExists is independent and creates a folder on demand.
 */
#include "common/Folders.h"

#include <string>

#include "common/Logging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

// Filled by getPaths; they stay nullopt until it runs.
std::optional<URL> documentsURL;
std::optional<URL> resourcesURL;
std::optional<URL> sharedURLAudio;
std::optional<URL> sharedURLMIDI;

namespace {

// An address inside this module: its own copy in each deliverable.
void anchorInThisModule() {}

}  // namespace

// The bundle is located from the code address of anchorInThisModule, which is linked into
// whichever binary includes this file.
Bundle deliverableBundle() { return Bundle::forCodeAt(reinterpret_cast<const void*>(&anchorInThisModule)); }

std::optional<URL> deliverableDocumentsURL() {
    const auto urls = FileManager::defaultManager()->urls(SearchPathDirectory::documentDirectory, userDomainMask,
                                                          deliverableBundle().name());
    // An empty list from the file manager maps to nullopt; otherwise the first URL is used.
    if (urls.empty()) return std::nullopt;
    return urls.front();
}

bool ensureDirectoryExists(const URL& url, Error* error) {
    auto fm = FileManager::defaultManager();
    // Only existence is checked, so a plain file at that path also returns true.
    if (fm->fileExists(url.path())) return true;
    // true asks for missing intermediate folders to be created too.
    auto created = fm->createDirectory(url, true);
    if (created) return true;
    debugprint("ensureDirectoryExists() : ERROR: Creating required directory '" + url.path() +
               "' failed: " + created.error().localizedDescription);
    // The error is written out only when the caller passed a place for it.
    if (error) *error = created.error();
    return false;
}

void getPaths() {
    documentsURL = deliverableDocumentsURL();
    if (!documentsURL) {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's documents path is nil.");
    } else {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's documents path is: " + documentsURL->path());
    }
    // The resource lookup runs whether or not Documents was found, and each outcome logs its own
    // line.
    resourcesURL = deliverableBundle().resourceURL();
    if (!resourcesURL) {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's resources path is nil.");
    } else {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's resources path is: " + resourcesURL->path());
    }
}
