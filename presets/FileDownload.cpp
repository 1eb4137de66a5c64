/*
 * Fetches one file into the shared application-group container and prints a line for each step.
 * downloadFile finds the container, sets the target "download.zip" and schedules the transfer one
 * second later on the main queue. The session then calls completion, which checks the HTTP status
 * and, for 2xx answers only, passes the downloaded temporary file to installByRename.
 * installByRename reads that file whole and writes it to the target through the file manager's
 * atomic write. formatNumber stands apart from the download.
 */
#include "presets/FileDownload.h"

#include "common/PersistentAppData.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/URLSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace FileDownload {

namespace {

// Puts the downloaded file `source` at `destination` through the atomic write of every save:
// readers see the old file or the whole new one, a failure leaves the old file untouched, and
// only a regular file is replaced (the folder reached by the path rule of every write).
std::optional<Error> installByRename(const std::string& source, const std::string& destination) {
    auto fm = FileManager::defaultManager();
    FileReadOptions options;
    // The read is bounded by the same byte count the default session configuration sets as its
    // response limit.
    options.maxBytes = static_cast<std::size_t>(URLSessionConfiguration::defaultSessionConfiguration().maxResponseBytes);
    auto bytes = fm->readFile(source, options);
    if (!bytes) return bytes.error();
    auto written = fm->writeAtomically(
        destination, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!written) return written.error();
    return std::nullopt;
}

// Runs on the session's worker thread once the transfer has ended.
void completion(const URL& url, const URL& destination, const std::optional<std::string>& location,
                const std::optional<URLResponse>& response, const std::optional<Error>& error) {
    auto fm = FileManager::defaultManager();
    // Only a transfer that delivered a temporary file and set no error reaches the status check. A
    // response without HTTP data then prints nothing more than the closing line.
    if (location && !error) {
        if (response && response->http) {
            const int status = response->http->statusCode;
            const URL temporary = URL::fileURL(*location);
            writeLine("Die Datei (" + url.absoluteString() + ") wurde als '" + temporary.absoluteString() +
                      "' heruntergeladen mit Status Code: " + std::to_string(status));
            // Any status outside 200 to 299 is refused. For example, 404 prints the refusal, while
            // 204 goes on to be installed.
            if (status < 200 || status > 299) {
                // An error page is no download: the file in place stays as it is.
                writeLine("FEHLER: Der Server hat den Download mit Status Code " + std::to_string(status) +
                          " abgelehnt, die Datei wird nicht gespeichert.");
            } else {
                const std::string target = destination.path();
                // This is only reported. The existing file is not deleted here; the atomic write
                // below replaces it.
                if (fm->fileExists(target)) {
                    writeLine("Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt...");
                }
                // The container may not have been made yet.
                (void)fm->createDirectory(destination.deletingLastPathComponent().path(), true);
                if (auto failed = installByRename(*location, target)) {
                    writeLine("FEHLER: Die Datei konnte nicht in das Zielverzeichnis '" +
                              destination.absoluteString() + "' kopiert werden. " + errorDescription(*failed));
                } else {
                    writeLine("Temporäre Download Datei kopiert nach: '" + destination.absoluteString() + "'.");
                    // Checked again after a successful write, so the success line depends on the
                    // file actually being found at the target.
                    if (fm->fileExists(target)) {
                        writeLine("Download nach '" + target + "' war erfolgreich.");
                    } else {
                        writeLine("FEHLER: Download Datei nicht am Ziel vorhanden.");
                    }
                }
            }
        }
    } else {
        // Reached when no temporary file was delivered or an error was set. A missing error gets a
        // fixed placeholder text.
        writeLine("FEHLER: Während des Downloads der Datei (" + url.absoluteString() +
                  ") ist folgender Fehler aufgetreten: " +
                  (error ? error->localizedDescription : std::string("(keine Beschreibung verfügbar)")));
    }
    // Printed at the end of every outcome, refused and failed ones included.
    writeLine("Asynchroner Download...");
}

}  // namespace

void downloadFile(const URL& url) {
    writeLine("Download von '" + url.absoluteString() + "' wurde gestartet.");
    auto container = FileManager::defaultManager()->containerURL(sharedContainer);
    // Without a container nothing is scheduled, so neither a transfer nor a completion follows.
    if (!container) {
        writeLine("FEHLER: Für die Gruppe '" + sharedContainer +
                  "' ist kein gemeinsamer Container vorhanden, der Download findet nicht statt.");
        return;
    }
    const URL destination = container->appendingPathComponent("download.zip");
    // url and destination are captured by value because downloadFile has long returned when the
    // block runs a second later.
    DispatchQueue::main().asyncAfter(1.0, [url, destination] {
        URLRequest request{url.absoluteString()};
        request.timeoutInterval = 60.0;
        // Each scheduled download makes a session of its own from the default configuration.
        auto session = std::make_shared<URLSession>(URLSessionConfiguration::defaultSessionConfiguration());
        auto task = session->downloadTask(request, [url, destination](auto location, auto response, auto error) {
            completion(url, destination, location, response, error);
        });
        // Nothing is fetched until the task is resumed.
        task->resume();
    });
}

// Pads by prepending "0" to every value below ten: 7 gives "07", 10 gives "10", and -3 gives
// "0-3".
std::string formatNumber(std::int64_t number) {
    if (number >= 10) return std::to_string(number);
    return "0" + std::to_string(number);
}

}  // namespace FileDownload
