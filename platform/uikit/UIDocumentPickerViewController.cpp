/*
 * Runs the document picker's choices: opening copies chosen files into a private inbox folder, and
 * exporting copies the export URLs into a chosen folder under free names. A choice comes from the
 * test drivers, or from an external chooser program started on appearance when the process-wide
 * switch is on and a display exists. Each outcome dismisses the picker and tells the delegate in
 * the dismissal completion, inside a module call for the delegate's owner. Pickers register in a
 * weak list when they appear, and visiblePicker returns the newest still on screen.
 * chooseDocuments, chooseFolder and cancel act only while the picker is on screen.
 */
#include "platform/uikit/UIDocumentPickerViewController.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/OutputFile.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/uikit/UIAlertController.h"

extern char** environ;

namespace {

constexpr const char* kDomain = "NSCocoaErrorDomain";

// Pickers that have appeared, most recent last. They are held weakly so the list never keeps a
// picker alive, and visiblePicker prunes them.
std::vector<std::weak_ptr<UIDocumentPickerViewController>>& shownPickers() {
    static std::vector<std::weak_ptr<UIDocumentPickerViewController>> pickers;
    return pickers;
}

// Atomic, so setting the switch and reading it on appearance are well defined across threads.
std::atomic<bool>& interactive() {
    static std::atomic<bool> enabled{false};
    return enabled;
}

// The error code is the errno value; the message is `what`, then the path between the quote bytes,
// then strerror(err).
Error fileError(int err, const std::string& what, const std::string& path) {
    return Error{kDomain, err, what + " \xE2\x80\x9C" + path + "\xE2\x80\x9D: " + std::strerror(err) + "."};
}

// Callers may pass a null pointer to ignore the error.
void setError(Error* out, Error e) {
    if (out) *out = std::move(e);
}

// The last component of a path, without trailing slashes.
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are stripped first, so "/a/b/" becomes "/a/b" and gives "b"; a path with no
    // slash is returned whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the regular file `source` (a final link followed) into a new file `name` of the
// opened folder `folder` (AT_FDCWD: `name` is a path), which must not exist yet; `destination`
// is the new file's path, for the messages. The new file is flushed before it counts; a
// failed copy leaves nothing behind.
bool copyNewFile(const std::string& source, int folder, const std::string& name, const std::string& destination,
                 Error* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the fstat check then refuses; on a
    // regular file it has no effect.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        setError(error, fileError(errno, "The file could not be opened:", source));
        return false;
    }
    struct stat st {};
    // The type check runs on the descriptor already opened, so it judges the file that will be
    // read, not whatever the path names later.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EINVAL;
        ::close(in);
        setError(error, fileError(S_ISDIR(st.st_mode) ? EISDIR : err, "Only files can be chosen:", source));
        return false;
    }
    // O_EXCL makes the create fail with EEXIST when the name is taken, which chooseFolder treats
    // as a lost race. O_NOFOLLOW refuses a link at the final name.
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        setError(error, fileError(err, "The copy could not be created:", destination));
        return false;
    }
    bool ok = true;
    int err = 0;
    // The in-kernel copy aims at the size seen by fstat; the fallback below reads on to end of
    // file instead.
    off_t remaining = st.st_size;
    while (ok && remaining > 0) {
        // Null offsets use and advance both file offsets, so after a partial in-kernel copy the
        // fallback continues where that copy stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(remaining), 0);
        if (n > 0) {
            remaining -= n;
        } else if (n == 0) {
            break;  // the file shrank meanwhile
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            // No in-kernel copy between these files: plain reads and writes.
            char buffer[65536];
            // Reads until end of file, then leaves both loops.
            for (;;) {
                const ssize_t r = ::read(in, buffer, sizeof buffer);
                if (r == 0) break;
                if (r < 0) {
                    if (errno == EINTR) continue;
                    ok = false;
                    err = errno;
                    break;
                }
                // A write may take fewer bytes than asked for, so this loops until the whole chunk
                // is written.
                for (ssize_t done = 0; done < r;) {
                    const ssize_t w = ::write(out, buffer + done, std::size_t(r - done));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        ok = false;
                        err = errno;
                        break;
                    }
                    done += w;
                }
                if (!ok) break;
            }
            // Ends the outer loop: the fallback has either copied through end of file or failed.
            break;
        } else {
            ok = false;
            err = errno;
        }
    }
    // The file is flushed to disk before it is reported as copied; this is skipped once the copy
    // has failed.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        err = errno;
    }
    // A close error counts only when nothing failed before it, so the first errno is the one
    // reported.
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    // The half-written file is removed by name in the same opened folder, so a failed copy leaves
    // nothing behind.
    if (!ok) {
        ::unlinkat(folder, name.c_str(), 0);
        setError(error, fileError(err, "The file could not be copied to", destination));
    }
    return ok;
}

// Follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A display counts when either display variable is set and non-empty.
bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Runs `argv` (looked up in PATH, no shell) and returns its exit status and what it wrote on
// standard output (at most `limit` bytes); status -1 when it could not be started.
std::pair<int, std::string> runHelper(const std::vector<std::string>& args, std::size_t limit) {
    int fds[2];
    // Both ends are close-on-exec so other children never inherit them; the dup2 onto standard
    // output clears that flag for the helper's copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers borrow from `args`, which lives past the spawn call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Signals the program may ignore for itself (a closed pipe, a file-size limit) take their
    // default action again in the helper.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    startWithDefaultSignalActions(attributes);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {-1, {}};
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            // Output past `limit` is still read and dropped, so the helper never blocks on a full
            // pipe. With limit 8192 and 10000 bytes written, out keeps the first 8192.
            if (out.size() < limit) out.append(buffer, std::min(std::size_t(n), limit - out.size()));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the helper, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper ended by a signal also gives -1, the same as one that never started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

// The picker is a shared_ptr from the start, so self() can use shared_from_this for the
// completions.
std::shared_ptr<UIDocumentPickerViewController> UIDocumentPickerViewController::make(std::vector<UTType> types,
                                                                                     bool asCopy) {
    std::shared_ptr<UIDocumentPickerViewController> picker(new UIDocumentPickerViewController());
    picker->mode_ = Mode::open;
    picker->contentTypes_ = std::move(types);
    picker->asCopy_ = asCopy;
    return picker;
}

// Export mode keeps the URLs to copy; chooseFolder places them.
std::shared_ptr<UIDocumentPickerViewController> UIDocumentPickerViewController::make(std::vector<URL> urls, bool asCopy) {
    std::shared_ptr<UIDocumentPickerViewController> picker(new UIDocumentPickerViewController());
    picker->mode_ = Mode::exportToService;
    picker->exportURLs_ = std::move(urls);
    picker->asCopy_ = asCopy;
    return picker;
}

std::shared_ptr<UIDocumentPickerViewController> UIDocumentPickerViewController::self() {
    return std::static_pointer_cast<UIDocumentPickerViewController>(shared_from_this());
}

// The inbox is tmp/Inbox/ beside the documents folder: for documents at /data/app/Documents it is
// /data/app/tmp/Inbox/. With no documents folder found, it falls under the system temporary
// directory.
URL UIDocumentPickerViewController::inboxFolder(std::string_view deliverableName) {
    const auto fm = FileManager::defaultManager();
    const auto documents = deliverableName.empty()
                               ? fm->urls(SearchPathDirectory::documentDirectory, userDomainMask)
                               : fm->urls(SearchPathDirectory::documentDirectory, userDomainMask, deliverableName);
    const URL base = documents.empty() ? URL::fileURL(std::filesystem::temp_directory_path().string(), true)
                                       : documents.front().deletingLastPathComponent();
    return base.appendingPathComponent("tmp/Inbox/");
}

// Checks every path, copies into a fresh folder when asCopy is set, then dismisses and hands the
// URLs to the delegate.
bool UIDocumentPickerViewController::chooseDocuments(const std::vector<std::string>& paths, Error* error) {
    if (!isOnScreen() || mode_ != Mode::open) {
        setError(error, Error{kDomain, EINVAL, "No document picker for opening files is on screen."});
        return false;
    }
    std::vector<std::string> chosen = paths;
    // Without multiple selection only the first path is kept, and the rest are dropped without an
    // error.
    if (!allowsMultipleSelection && chosen.size() > 1) chosen.resize(1);
    for (const auto& path : chosen) {
        struct stat st {};
        // Every path is checked before any folder is made, so a bad path leaves nothing on disk.
        if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            setError(error, Error{kDomain, ENOENT, "Only existing files can be chosen: \xE2\x80\x9C" + path + "\xE2\x80\x9D."});
            return false;
        }
    }

    // One private folder per choice, so equal names of different choices never meet.
    const URL inbox = this->inbox();
    if (auto made = FileManager::defaultManager()->createDirectory(inbox, true); !made) {
        setError(error, made.error());
        return false;
    }
    std::string templ = inbox.path();
    if (templ.empty() || templ.back() != '/') templ.push_back('/');
    templ += "pick-XXXXXX";
    // mkdtemp replaces XXXXXX in place with a unique suffix and creates the folder, giving for
    // example .../Inbox/pick-a1B2c3.
    if (::mkdtemp(templ.data()) == nullptr) {
        setError(error, fileError(errno, "The inbox folder could not be created:", templ));
        return false;
    }
    const std::string folder = templ;
    std::vector<URL> copies;
    for (const auto& path : chosen) {
        const std::string destination = folder + "/" + baseName(path);
        if (asCopy_) {
            // The full destination path is passed as the name. On failure the whole choice folder
            // goes, along with any earlier copies.
            if (!copyNewFile(path, AT_FDCWD, destination, destination, error)) {
                (void)FileManager::defaultManager()->removeItem(folder);
                return false;
            }
            copies.push_back(URL::fileURL(destination));
        } else {
            // Without asCopy the delegate gets the original paths, and the choice folder stays
            // empty.
            copies.push_back(URL::fileURL(path));
        }
    }

    // `keep` holds the picker alive until the dismissal completion has run, even if nothing else
    // owns it.
    auto keep = self();
    dismiss(true, [keep, copies, folder] {
        if (auto d = keep->delegate.lock()) {
            // A delegate of a module's class answers in the module's code.
            module_calls::ModuleCall call(module_calls::ownerOfObject(d.get()), module_calls::CallKind::question);
            d->documentPicker(*keep, copies);
        }
        // The copies were the delegate's to take during the call; what is left goes.
        (void)FileManager::defaultManager()->removeItem(folder);
    });
    return true;
}

bool UIDocumentPickerViewController::chooseFolder(const std::string& folder, Error* error) {
    if (!isOnScreen() || mode_ != Mode::exportToService) {
        setError(error, Error{kDomain, EINVAL, "No document picker for exporting files is on screen."});
        return false;
    }
    if (folder.empty() || folder.front() != '/' || !isFolder(folder)) {
        setError(error, Error{kDomain, ENOTDIR, "Only existing folders can be chosen: \xE2\x80\x9C" + folder + "\xE2\x80\x9D."});
        return false;
    }
    // The copies go only into the folder chosen: not through another user's link in a shared
    // folder on the way (the rules of every output the user names), and the names are then
    // taken in the folder opened, whatever happens to the path meanwhile.
    const auto opened = openOutputFolder(folder, "The chosen folder \xE2\x80\x9C" + folder + "\xE2\x80\x9D", kDomain);
    if (!opened) {
        setError(error, opened.error());
        return false;
    }
    // Closes the opened folder on every return below.
    struct FolderCloser {
        int fd;
        ~FolderCloser() { ::close(fd); }
    } folderCloser{*opened};
    std::vector<URL> placed;
    for (const auto& url : exportURLs_) {
        const URL source = url;
        const std::string name = source.lastPathComponent();
        const std::string ext = source.pathExtension();
        // For report.pdf, stem is "report" and ext is "pdf", so the candidates are report.pdf,
        // then "report 2.pdf", "report 3.pdf", and so on.
        const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
        std::string destination;
        bool copied = false;
        // At most 9999 names are tried for each file.
        for (int n = 1; n < 10000 && !copied; ++n) {
            const std::string candidate =
                n == 1 ? name : stem + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext);
            destination = URL::fileURL(folder, true).appendingPathComponent(candidate).path();
            struct stat taken {};
            // Any existing entry, even a dangling link, which is not followed, is skipped without
            // trying a copy.
            if (::fstatat(*opened, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
            Error e;
            // Any other copy failure stops the export, and files already placed stay in the
            // folder.
            if (copyNewFile(source.path(), *opened, candidate, destination, &e)) {
                copied = true;
            } else if (e.code != EEXIST) {  // lost a race for this name: try the next one
                setError(error, e);
                return false;
            }
        }
        if (!copied) {
            setError(error, Error{kDomain, EEXIST, "No free name for \xE2\x80\x9C" + name + "\xE2\x80\x9D in the chosen folder."});
            return false;
        }
        // `destination` still holds the path of the candidate that was copied.
        placed.push_back(URL::fileURL(destination));
    }
    auto keep = self();
    dismiss(true, [keep, placed] {
        if (auto d = keep->delegate.lock()) {
            module_calls::ModuleCall call(module_calls::ownerOfObject(d.get()), module_calls::CallKind::question);
            d->documentPicker(*keep, placed);
        }
    });
    return true;
}

// Does nothing when the picker is not on screen; otherwise the delegate hears of the cancellation
// after dismissal.
void UIDocumentPickerViewController::cancel() {
    if (!isOnScreen()) return;
    auto keep = self();
    dismiss(true, [keep] {
        if (auto d = keep->delegate.lock()) {
            module_calls::ModuleCall call(module_calls::ownerOfObject(d.get()), module_calls::CallKind::question);
            d->documentPickerWasCancelled(*keep);
        }
    });
}

// Escape cancels, and reports itself handled only when the picker was showing.
bool UIDocumentPickerViewController::accessibilityPerformEscape() {
    if (!isOnScreen()) return false;
    cancel();
    return true;
}

// Cancels as cancel does, then shows a one-button alert with the given title and message.
void UIDocumentPickerViewController::cancelTelling(const std::string& title, const std::string& message) {
    if (!isOnScreen()) return;
    auto keep = self();
    // The presenter is taken before the dismissal starts, for use in the completion.
    auto presenter = presentingViewController();
    dismiss(true, [keep, presenter, title, message] {
        if (auto d = keep->delegate.lock()) {
            module_calls::ModuleCall call(module_calls::ownerOfObject(d.get()), module_calls::CallKind::question);
            d->documentPickerWasCancelled(*keep);
        }
        // Over whatever presented the picker, unless the delegate has put something there.
        if (presenter && !presenter->presentedViewController()) {
            auto alert = UIAlertController::make(title, message, UIAlertControllerStyle::alert);
            alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
            presenter->present(alert, true);
        }
    });
}

// Read in viewDidAppear, so a change affects only pickers that appear afterwards.
void UIDocumentPickerViewController::setInteractiveChooserEnabled(bool enabled) { interactive() = enabled; }
bool UIDocumentPickerViewController::interactiveChooserEnabled() { return interactive(); }

// Drops entries whose picker is gone or off screen, then returns the most recently appeared one,
// or null when none remains.
std::shared_ptr<UIDocumentPickerViewController> UIDocumentPickerViewController::visiblePicker() {
    auto& pickers = shownPickers();
    std::erase_if(pickers, [](const std::weak_ptr<UIDocumentPickerViewController>& w) {
        auto p = w.lock();
        return !p || !p->isOnScreen();
    });
    return pickers.empty() ? nullptr : pickers.back().lock();
}

// Any earlier entry for this picker is removed before appending, so a picker that reappears is
// listed once, at the end.
void UIDocumentPickerViewController::viewDidAppear(bool) {
    auto me = self();
    auto& pickers = shownPickers();
    std::erase_if(pickers, [&](const std::weak_ptr<UIDocumentPickerViewController>& w) { return w.lock() == me; });
    pickers.push_back(me);
    // Without the switch or a display, the picker waits for chooseDocuments, chooseFolder or
    // cancel.
    if (interactive() && hasDisplay()) runInteractiveChooser();
}

void UIDocumentPickerViewController::runInteractiveChooser() {
    // Exporting asks for a folder; opening asks for a file.
    std::vector<std::string> args{"zenity", "--file-selection"};
    if (mode_ == Mode::exportToService) {
        args.push_back("--directory");
        args.push_back("--title=Export to");
    } else {
        args.push_back("--title=Open");
    }
    // A weak pointer, so the chooser thread does not keep the picker alive.
    std::weak_ptr<UIDocumentPickerViewController> weak = self();
    // The chooser runs beside the main thread; its answer comes back through the main queue.
    // Without a thread for it (the process limit reached) the choice is cancelled.
    try {
        // Creating a std::thread throws std::system_error when no thread can be made.
        startChooserThread(args, weak);
    } catch (const std::system_error& e) {
        writeLine(std::string("Warning: No file chooser could be started (") + e.what() + ").", OutputStream::standardError);
        // The cancel goes through the main queue, so it runs after viewDidAppear has returned.
        DispatchQueue::main().async([weak] {
            if (auto picker = weak.lock(); picker && picker->isOnScreen()) picker->cancel();
        });
    }
}

void UIDocumentPickerViewController::startChooserThread(std::vector<std::string> args,
                                                        std::weak_ptr<UIDocumentPickerViewController> weak) {
    // The detached thread copies `args` and `weak`, waits on the helper, and then hands the result
    // to the main queue.
    std::thread([args, weak] {
        // 8192 bytes leaves room for one path; longer output is cut.
        auto [status, out] = runHelper(args, 8192);
        DispatchQueue::main().async([weak, status, out] {
            auto picker = weak.lock();
            // A picker that was dismissed or freed while the chooser was open gets nothing.
            if (!picker || !picker->isOnScreen()) return;
            // -1 covers a helper that never started and one ended by a signal.
            if (status == -1) {
                writeLine("Warning: No file chooser (zenity) could be started.", OutputStream::standardError);
                // The window says it too: the user pressed a button and must see why nothing opens.
                picker->cancelTelling("No file chooser",
                                      std::string(picker->mode() == Mode::open ? "Import" : "Export") +
                                          " needs a file chooser, and none could be started: the program zenity "
                                          "is not installed. Install it (for example with \"apt-get install "
                                          "zenity\") and try again.");
                return;
            }
            // Trailing line ends are stripped, so "/x/y\n" becomes "/x/y".
            std::string path = out;
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
            // One absolute path on one line, or nothing counts.
            const bool usable = status == 0 && !path.empty() && path.front() == '/' &&
                                path.find('\n') == std::string::npos && path.find('\0') == std::string::npos;
            Error error;
            bool done = false;
            if (usable) {
                // The chosen path goes through the same checks the test drivers use.
                done = picker->mode() == Mode::open ? picker->chooseDocuments({path}, &error)
                                                    : picker->chooseFolder(path, &error);
                if (!done) {
                    writeLine("Warning: " + error.localizedDescription, OutputStream::standardError);
                    picker->cancelTelling(picker->mode() == Mode::open ? "The file was not imported"
                                                                       : "The file was not exported",
                                          error.localizedDescription);
                    return;
                }
            }
            // A chooser closed with nothing usable, such as a nonzero status or empty output,
            // cancels without an alert.
            if (!done) picker->cancel();
        });
    }).detach();
}
