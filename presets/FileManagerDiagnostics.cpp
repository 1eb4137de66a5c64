/*
 * Prints a diagnostic dump of the running deliverable's bundle, its resource folder and the
 * standard folders, one printed line per call to print. testFileManager goes top to bottom:
 * temporary and current folders, the bundle's locations, identifier, principal class and parsed
 * Info.plist, then three listings and an item-by-item examination of the resource folder. It then
 * runs the walk supplied by the caller on that folder, lists its "png" files and prints the URLs
 * for each row of kFolderRows. The text helpers listText and attributesText turn lists and
 * attributes into single lines. examineFile serves both the dump and callers that examine a single
 * item.
 */
#include "presets/FileManagerDiagnostics.h"

#include "common/Folders.h"
#include "common/PersistentAppData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/URLSession.h"

#include <ctime>
#include <sstream>

namespace FileManagerDiagnostics {

namespace {

void print(const std::string& line) { writeLine(line); }

// Booleans are printed as the words "true" and "false".
std::string flag(bool value) { return value ? "true" : "false"; }

// Wraps the text in double quotes and puts a backslash before each quote and backslash; for
// example, a"b becomes "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Always formats in UTC with a fixed "+0000" suffix. The text is 25 characters for a four-digit
// year, well within the 64-byte buffer.
std::string dateText(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

// Prints the value, or the given placeholder text when the value is absent.
void printOptional(const std::optional<std::string>& value, const char* placeholder) {
    print(value ? *value : std::string(placeholder));
}

// The whole information dictionary of the bundle, when it has one that parses.
std::optional<PlistValue> infoDictionary(const Bundle& bundle) {
    const PropertyListReadLimits limits;
    // Info.plist is read from the bundle's own folder, capped at the byte limit the property-list
    // reader allows.
    const auto bytes =
        FileManager::defaultManager()->readFile(bundle.bundlePath() + "/Info.plist", FileReadOptions{limits.maxBytes});
    if (!bytes) return std::nullopt;
    auto parsed = PropertyListSerialization::propertyList(*bytes, nullptr, limits);
    // A file that parses but whose top level is not a dictionary counts as absent too.
    if (!parsed || !parsed->dictionary()) return std::nullopt;
    return *parsed;
}

// One line of the standard-folder section: the folder kind to look up and the label printed above
// its URLs.
struct FolderRow {
    SearchPathDirectory kind;
    const char* label;
};

// The standard folders in the order the dump lists them (documents twice, under two labels).
const FolderRow kFolderRows[] = {
    {SearchPathDirectory::documentDirectory, "Dokumenten Ordner: "},
    {SearchPathDirectory::applicationDirectory, "Application Ordner: "},
    {SearchPathDirectory::demoApplicationDirectory, "Demo Ordner: "},
    {SearchPathDirectory::developerApplicationDirectory, "Entwickler Application Ordner: "},
    {SearchPathDirectory::adminApplicationDirectory, "Administrativer Ordner: "},
    {SearchPathDirectory::libraryDirectory, "Bibliotheks Ordner: "},
    {SearchPathDirectory::developerDirectory, "Entwickler Ordner: "},
    {SearchPathDirectory::userDirectory, "Nutzer Ordner: "},
    {SearchPathDirectory::documentationDirectory, "Dokumentations Ordner: "},
    {SearchPathDirectory::documentDirectory, "Dokument Ordner"},
    {SearchPathDirectory::coreServiceDirectory, "Core Service Ordner: "},
    {SearchPathDirectory::autosavedInformationDirectory, "Autosaved Information Ordner: "},
    {SearchPathDirectory::desktopDirectory, "Desktop Ordner: "},
    {SearchPathDirectory::cachesDirectory, "Cache Ordner: "},
    {SearchPathDirectory::applicationSupportDirectory, "Application Support Ordner: "},
    {SearchPathDirectory::downloadsDirectory, "Downloads Ordner: "},
    {SearchPathDirectory::inputMethodsDirectory, "Eingabemethoden Ordner: "},
    {SearchPathDirectory::moviesDirectory, "Filme Ordner: "},
    {SearchPathDirectory::musicDirectory, "Musik Ordner: "},
    {SearchPathDirectory::picturesDirectory, "Bilder Ordner: "},
    {SearchPathDirectory::printerDescriptionDirectory, "Druckerbeschreibungen Ordner: "},
    {SearchPathDirectory::sharedPublicDirectory, "Gemeinsamer Öffentlicher Ordner: "},
    {SearchPathDirectory::preferencePanesDirectory, "Eigenschaftsdialog Ordner: "},
    {SearchPathDirectory::itemReplacementDirectory, "Element Austausch Ordner: "},
    {SearchPathDirectory::allApplicationsDirectory, "Alle Application Ordner: "},
    {SearchPathDirectory::allLibrariesDirectory, "Alle Resourcen Ordner : "},
};

}  // namespace

std::string listText(const std::vector<std::string>& items) {
    std::string out = "[";
    // Each item is quoted and the items are joined with ", ": {"a", "b"} prints as ["a", "b"], and
    // an empty list as [].
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

std::string listText(const std::vector<URL>& urls) {
    std::string out = "[";
    // URLs are printed unquoted, as their absolute strings.
    for (std::size_t i = 0; i < urls.size(); ++i) out += (i ? ", " : "") + urls[i].absoluteString();
    return out + "]";
}

std::string attributesText(const FileAttributes& a) {
    std::ostringstream out;
    // Keys follow a fixed order, with dates in UTC and flags as 1 or 0.
    out << "[NSFileType: " << fileTypeName(a.type) << ", NSFileSize: " << a.size
        << ", NSFileCreationDate: " << dateText(a.creationDate)
        << ", NSFileModificationDate: " << dateText(a.modificationDate)
        << ", NSFilePosixPermissions: " << a.posixPermissions << ", NSFileReferenceCount: " << a.referenceCount
        << ", NSFileOwnerAccountID: " << a.ownerAccountID << ", NSFileGroupOwnerAccountID: " << a.groupOwnerAccountID;
    // The owner and group names appear only when they are non-empty; the numeric IDs are always
    // printed.
    if (!a.ownerAccountName.empty()) out << ", NSFileOwnerAccountName: " << a.ownerAccountName;
    if (!a.groupOwnerAccountName.empty()) out << ", NSFileGroupOwnerAccountName: " << a.groupOwnerAccountName;
    out << ", NSFileSystemNumber: " << a.systemNumber << ", NSFileSystemFileNumber: " << a.systemFileNumber
        << ", NSFileExtensionHidden: " << (a.extensionHidden ? 1 : 0) << ", NSFileImmutable: " << (a.immutable ? 1 : 0)
        << ", NSFileAppendOnly: " << (a.appendOnly ? 1 : 0) << "]";
    return out.str();
}

void examineFile(FileManager& fm, const std::string& file, const std::string& path) {
    // The ten lines are: a blank line, the relative name, the full path, the existence check,
    // existence with kind, four access flags, and the attributes or an error.
    print(" ");
    print(file);
    const std::string full = path + "/" + file;
    print(full);
    print(" - file exists: " + flag(fm.fileExists(full)));
    bool isDirectory = false;
    const bool exists = fm.fileExists(full, isDirectory);
    // "is directory" is printed true only when the item also exists.
    print(" - file exist / is directory: " + flag(exists) + " / " + flag(exists && isDirectory));
    print(" - file is readeble: " + flag(fm.isReadableFile(full)));
    print(" - file is writable: " + flag(fm.isWritableFile(full)));
    print(" - file is executable: " + flag(fm.isExecutableFile(full)));
    print(" - file is deletable: " + flag(fm.isDeletableFile(full)));
    auto attributes = fm.attributesOfItem(full);
    // When the attributes cannot be read, the error description takes the attributes line.
    print(attributes ? attributesText(*attributes) : errorDescription(attributes.error()));
}

void testFileManager(FileManager& fm, const std::function<void(const std::string& path)>& enumerate) {
    const Bundle bundle = deliverableBundle();
    const std::optional<std::string> resourcePath = bundle.resourcePath();
    // A bundle without a resource folder lists nothing below; the listing steps then print
    // their errors.
    const std::string resources = resourcePath.value_or(std::string());

    print("Der temporäre Ordner ist: ");
    print(fm.temporaryDirectory().absoluteString());

    print("Das momentane Wurzelverzeichnis ist: ");
    print(fm.currentDirectoryPath());

    print("Die Resourcen befinden sich im Ordner: ");
    auto resourceURL = bundle.resourceURL();
    print(resourceURL ? resourceURL->absoluteString() : "empty (resourceURL)");
    printOptional(resourcePath, "empty (resourcePath)");

    print("Der Hauptordner ist: ");
    print(bundle.bundleURL().absoluteString());
    print(bundle.bundlePath());

    print("Die Identifikation ist: ");
    printOptional(bundle.bundleIdentifier(), "empty (bundleIdentifier)");

    print("Die Hauptklasse ist: ");
    printOptional(bundle.principalClassName(), "empty (principalClass)");
    auto info = infoDictionary(bundle);
    print(info ? plistDescription(*info) : "empty (infoDictionary)");

    print("Die ausführbare Datei ist: ");
    auto executableURL = bundle.executableURL();
    print(executableURL ? executableURL->absoluteString() : "empty (executableURL)");
    printOptional(bundle.executablePath(), "empty (executablePath)");

    // Each location prints three lines: its label, its URL and that URL's path.
    const std::pair<const char*, URL> locations[] = {
        {"Private Rahmenwerke sind in: ", bundle.privateFrameworksURL()},
        {"Gemeinsame Rahmenwerke sind in: ", bundle.sharedFrameworksURL()},
        {"Die Plugins befinden sich in: ", bundle.builtInPlugInsURL()},
        {"Der Ordner für den gemeisamen Support ist: ", bundle.sharedSupportURL()},
    };
    for (const auto& [label, url] : locations) {
        print(label);
        print(url.absoluteString());
        print(url.path());
    }

    print("Die AppStore Quittungen liegen in: ");
    auto receipt = bundle.appStoreReceiptURL();
    print(receipt ? receipt->absoluteString() : "empty (appStoreReceiptURL)");

    print("Der Inhalt des 'Resources' Ordners ist: ");
    auto contents = fm.contentsOfDirectory(resources);
    print(contents ? listText(*contents) : errorDescription(contents.error()));

    print("Komplette Struktur des 'Resources' Ordners ist: ");
    auto subpaths = fm.subpaths(resources);
    print(subpaths ? listText(*subpaths) : "empty (subpaths)");

    print("Alle Pfade des 'Resources' Ordners sind: ");
    auto allPaths = fm.subpathsOfDirectory(resources);
    print(allPaths ? listText(*allPaths) : errorDescription(allPaths.error()));

    print("Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    // Each item is examined relative to the resource folder; when no walker can be made, this
    // section lists nothing.
    if (auto walker = fm.enumerator(resources)) {
        while (auto item = walker->nextObject()) examineFile(fm, *item, resources);
    }
    // Printed after the examination whether or not any item was listed.
    print("empty (object)");

    // An empty std::function is skipped, so the dump runs without a walk.
    if (enumerate) enumerate(resources);

    print("Alle *.png Dateien im 'Resources' Ordners sind: ");
    // Lists the paths with the extension "png" under the resource folder.
    print(listText(Bundle::paths("png", resources)));

    print("Folgende globale Ordner sind definiert: ");
    auto defaultManager = FileManager::defaultManager();
    // Looks up each row across all domains, in table order, so the documents folder is listed
    // twice.
    for (const auto& row : kFolderRows) {
        print(row.label);
        print(listText(defaultManager->urls(row.kind, allDomainsMask, bundle.name())));
    }
}

}  // namespace FileManagerDiagnostics
