#include "common/Folders.h"

#include <string>

#include "common/Logging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

std::optional<URL> documentsURL;
std::optional<URL> resourcesURL;
std::optional<URL> sharedURLAudio;
std::optional<URL> sharedURLMIDI;

bool ensureDirectoryExists(const URL& url) {
    auto fm = FileManager::defaultManager();
    if (fm->fileExists(url.path())) return true;
    auto created = fm->createDirectory(url, true);
    if (created) return true;
    debugprint("ensureDirectoryExists() : ERROR: Creating required directory '" + url.path() +
               "' failed: " + created.error().localizedDescription);
    return false;
}

void getPaths() {
    const auto urls = FileManager::defaultManager()->urls(SearchPathDirectory::documentDirectory, userDomainMask);
    documentsURL = urls.empty() ? std::nullopt : std::optional<URL>(urls.front());
    if (!documentsURL) {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's documents path is nil.");
    } else {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's documents path is: " + documentsURL->path());
    }
    resourcesURL = Bundle::main().resourceURL();
    if (!resourcesURL) {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's resources path is nil.");
    } else {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's resources path is: " + resourcesURL->path());
    }
}
