// Preset file commands of the plug-in's view controller: loading a chosen preset, saving the
// current state under a name the user confirms, importing a picked file into the user preset
// folder and exporting a preset file through the document picker, and the alerts they share.
//
// Names that come from the user (typed or picked) are single path components: a typed name
// that is not one is asked for again with the reason, the typed text kept; a picked file whose
// base name is empty, hidden or not one is refused like an unsupported file. Nothing here ever
// writes over an existing item: a taken name is asked for again, the import moves without
// replacing, and the picker hands over a private copy, so the user's own file stays where it
// was. Only a file this unit can load is imported. Every outcome the user must know of (a
// failed save, import or export, where an export went) is said in an alert with its reason,
// not only in the log.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "common/Folders.h"
#include "common/Logging.h"
#include "common/PathNames.h"
#include "interface/AudioUnitViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"

namespace {

const std::string kController = "AudioUnitViewController";
const std::string kProposedName = "New Preset";
const std::string kPresetExtension = "aupreset";
// The longest preset name: with "." and the extension it still fits one file name.
constexpr std::size_t kMaxNameBytes = 246;
// How much of a picked file's extension, or of a refused name, a message quotes.
constexpr std::size_t kMaxQuotedExtensionBytes = 32;
constexpr std::size_t kMaxQuotedNameBytes = 48;

// "Presets/User/" under the Documents folder, taken anew at each use.
std::optional<URL> userPresetFolder() {
    auto documents = deliverableDocumentsURL();
    if (!documents) return std::nullopt;
    return documents->appendingPathComponent("Presets/User/");
}

// Whether anything (a file, a folder, a link, even a dangling one) stands at `path`.
bool itemExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFileNoLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At most `limit` bytes of `text`, cut at a character boundary, with "…" when cut.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\xE2\x80\xA6";
}

// Whether `name` holds a line break or control character beyond ASCII, which would break a
// browser row or a log line: U+0080-U+009F (next line among them) in UTF-8, and the line and
// paragraph separators U+2028 and U+2029.
bool hasWideLineBreakOrControl(std::string_view name) {
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const auto next = static_cast<unsigned char>(name[i + 1]);
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
        if (c == 0xE2 && next == 0x80 && i + 2 < name.size()) {
            const auto last = static_cast<unsigned char>(name[i + 2]);
            if (last == 0xA8 || last == 0xA9) return true;
        }
    }
    return false;
}

// Why `name` cannot be a preset's name, in the user's words; empty when it can. A name must be
// one path component, not hidden, at most 246 bytes, with no line break or control character
// anywhere.
std::string presetNameRefusal(std::string_view name) {
    if (name.empty()) return "A name cannot be empty.";
    if (name == "." || name == "..") return "\xE2\x80\x9C.\xE2\x80\x9D and \xE2\x80\x9C..\xE2\x80\x9D name folders, not files.";
    if (name.find('/') != std::string_view::npos) return "A name cannot hold \xE2\x80\x9C/\xE2\x80\x9D, which separates folders.";
    bool control = hasWideLineBreakOrControl(name);
    for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
    if (control) return "A name cannot hold line breaks, tabs or other control characters.";
    if (name.front() == '.')
        return "A name cannot start with \xE2\x80\x9C.\xE2\x80\x9D: the file would be hidden, and the preset browser "
               "would not show it.";
    if (name.size() > kMaxNameBytes) {
        return "A name can be at most " + std::to_string(kMaxNameBytes) + " bytes long and this one has " +
               std::to_string(name.size()) + " (a letter beyond plain English ones takes 2 to 4 bytes).";
    }
    return {};
}

// `name` as a message quotes it: every control character and line break written as a code
// ("\x0A", "\u2028"), so the quote stays on its line; at most kMaxQuotedNameBytes of it.
std::string quotedName(std::string_view name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            text += fmt::format("\\u{:04X}", next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < name.size() &&
                   (static_cast<unsigned char>(name[i + 2]) == 0xA8 || static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
            text += fmt::format("\\u20{:02X}", static_cast<unsigned char>(name[i + 2]) - 0x80);
            i += 2;
        } else {
            text += printableName(name.substr(i, 1));
        }
    }
    return "\xE2\x80\x9C" + shortened(text, kMaxQuotedNameBytes) + "\xE2\x80\x9D";
}

// A name the user may give a preset (see presetNameRefusal).
bool isAcceptablePresetName(std::string_view name) { return presetNameRefusal(name).empty(); }

// Whether `path`, with its links resolved, lies below `folder` (resolved as well).
bool isInside(const std::string& path, const URL& folder) {
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder.path(), ec);
    if (ec) return false;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const auto rel = file.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// `path` when it names a regular file (not a link) inside the Documents folder's "Presets/"
// tree; what the preset browser lists and may hand over.
std::optional<URL> presetFileInPresetFolders(const std::string& path) {
    auto documents = deliverableDocumentsURL();
    if (!documents || !isRegularFileNoLink(path) || !isInside(path, documents->appendingPathComponent("Presets")))
        return std::nullopt;
    return URL::fileURL(path);
}

// `message`, then the error's own words when it has any ("… couldn’t be saved: No space left
// on device.").
std::string withReason(const std::string& message, const Error& error) {
    return error.localizedDescription.empty() ? message : message + " " + error.localizedDescription;
}

// Swift's text for a list of URLs: "[" + each URL's absolute text, joined by ", " + "]".
std::string urlListText(const std::vector<URL>& urls) {
    std::string text = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i) text += ", ";
        text += urls[i].absoluteString();
    }
    return text + "]";
}

}  // namespace

// ---- Load and save ------------------------------------------------------------------------------

void AudioUnitViewController::onPresetFileSelect(long, const std::string& path) {
    if (!audioUnit_) return;
    const auto url = presetFileInPresetFolders(path);
    if (!url) {
        debugprint(kController + "::onPresetFileSelect() : ERROR: '" + printableName(path) +
                   "' is not a preset file of the preset folders.");
        return;
    }
    if (audioUnit_->loadPresetFile(*url)) showInfo("A preset was loaded.");
}

std::string AudioUnitViewController::testForPresetName(const std::string& name) {
    const auto folder = userPresetFolder();
    if (!folder) return name;
    if (!itemExists(folder->appendingPathComponent(name + "." + kPresetExtension).path())) return name;
    debugprint(kController + "::testForPresetName() : WARNING: The destination for preset '" + printableName(name) +
               "' file already exists.");
    for (unsigned long n = 1;; ++n) {
        const std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!itemExists(folder->appendingPathComponent(candidate + "." + kPresetExtension).path())) return candidate;
    }
}

void AudioUnitViewController::onPresetFileSave() {
    if (!audioUnit_) return;
    alertFileName("preset", testForPresetName(kProposedName));
}

void AudioUnitViewController::alertFileName(const std::string& _for, const std::string& defaultName) {
    presentFileNamePrompt("Please enter the file name for the current file: ", _for, defaultName);
}

void AudioUnitViewController::alertFileName2(const std::string& _for, const std::string& defaultName) {
    presentFileNamePrompt("The file already exists. Please type in another file name: ", _for, defaultName);
}

void AudioUnitViewController::presentFileNamePrompt(const std::string& message, const std::string& _for,
                                                    const std::string& defaultName,
                                                    const std::optional<std::string>& fieldText) {
    auto prompt = UIAlertController::make("File name", message, UIAlertControllerStyle::alert);
    prompt->addTextField([&](UITextField& field) {
        field.placeholder = "file name";
        field.text = fieldText.value_or(defaultName);
    });
    std::weak_ptr<AudioUnitViewController> weak = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    std::weak_ptr<UIAlertController> weakPrompt = prompt;
    prompt->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                          [weak, weakPrompt, _for, defaultName](UIAlertAction&) {
                                              auto self = weak.lock();
                                              auto p = weakPrompt.lock();
                                              if (!self || !p) return;
                                              // The field of this prompt, as it reads when OK is pressed.
                                              const auto& fields = p->textFields();
                                              const std::string typed =
                                                  fields.empty() ? std::string() : fields.front()->text.value_or("");
                                              self->onFileNameConfirmed(typed, _for, defaultName);
                                          }));
    prompt->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel,
                                          [](UIAlertAction&) { printItems("Save action was canceled."); }));
    // A proposed name shows selected, so typing replaces it; a typed name brought back to be
    // mended shows with the caret at its end, so Backspace takes only its last character.
    present(prompt, true, [weakPrompt, mend = fieldText.has_value()] {
        auto p = weakPrompt.lock();
        if (!mend || !p || p->textFields().empty()) return;
        if (const auto& field = p->textFields().front(); field->isFirstResponder()) field->placeCaretAtEnd();
    });
}

void AudioUnitViewController::onFileNameConfirmed(const std::string& typed, const std::string& _for,
                                                  const std::string& defaultName) {
    if (!audioUnit_) return;
    const std::string name = typed.empty() ? defaultName : typed;
    if (const std::string why = presetNameRefusal(name); !why.empty()) {
        debugprint(kController + "::alertFileName() : WARNING: The name '" + printableName(name) +
                   "' is not a valid file name.");
        // The prompt again, saying why, with what was typed still in its field to be mended;
        // an empty field still stands for the name proposed first.
        presentFileNamePrompt((name.empty() ? why : "The name " + quotedName(name) + " cannot be used. " + why) +
                                  " Please type in another file name: ",
                              _for, defaultName, name);
        return;
    }
    const auto folder = userPresetFolder();
    if (folder && itemExists(folder->appendingPathComponent(name + "." + kPresetExtension).path())) {
        alertFileName2(_for, name);
        return;
    }
    // The file is written only while the name is still free: one made since the check above
    // (by another instance, say) is kept, and the name is asked for again.
    Error why;
    switch (audioUnit_->saveNewPreset(name, &why)) {
        case PresetSaveResult::saved: break;
        case PresetSaveResult::nameTaken: alertFileName2(_for, name); break;
        case PresetSaveResult::failed:
            // The unit has logged the cause; the user must not believe the preset is kept, and
            // hears why (a full disk, a folder that cannot be made).
            debugprint(kController + "::alertFileName() : ERROR: The preset '" + printableName(name) +
                       "' could not be saved.");
            alert("SAVE PRESET", withReason("Could not save this preset.", why));
            break;
    }
}

// ---- Alerts -------------------------------------------------------------------------------------

void AudioUnitViewController::alert(const std::string& caption, const std::string& message,
                                    std::function<void()> completion) {
    // One log line, whatever lines the message has on the card.
    std::string logged = message;
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    printItems("Alert: " + caption + " : " + logged);
    auto controller = UIAlertController::make(caption, message, UIAlertControllerStyle::alert);
    controller->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                              [](UIAlertAction&) { printItems("Alert was accepted."); }));
    present(controller, true, std::move(completion));
}

void AudioUnitViewController::alertQuestion(const std::string& caption, const std::string& question,
                                            std::function<void()> completion) {
    printItems("Alert: " + caption + " : " + question);
    auto controller = UIAlertController::make(caption, question, UIAlertControllerStyle::alert);
    controller->addAction(UIAlertAction::make("Yes", UIAlertAction::Style::defaultStyle,
                                              [](UIAlertAction&) { printItems("Answer was YES."); }));
    controller->addAction(UIAlertAction::make("No", UIAlertAction::Style::cancel,
                                              [](UIAlertAction&) { printItems("Answer was NO."); }));
    present(controller, true, std::move(completion));
}

// ---- Import and export --------------------------------------------------------------------------

void AudioUnitViewController::onPresetFileImport() {
    reasonForImport = "import";
    openFilePicker();
}

void AudioUnitViewController::onPresetFileExport(const std::string& file) {
    const auto url = presetFileInPresetFolders(file);
    if (!url) {
        debugprint(kController + "::onPresetFileExport() : ERROR: '" + printableName(file) +
                   "' is not a preset file of the preset folders.");
        return;
    }
    reasonForImport = "export";
    openFilePicker(std::vector<URL>{*url});
}

void AudioUnitViewController::openFilePicker() {
    auto picker = UIDocumentPickerViewController::make(std::vector<UTType>{UTType::data()}, true);
    picker->delegate = std::shared_ptr<UIDocumentPickerDelegate>(shared_from_this(), this);
    // Picked files arrive in this deliverable's own inbox, also inside another program.
    picker->deliverableName = deliverableBundle().name();
    picker->allowsMultipleSelection = false;
    present(picker, true, [] {});
}

void AudioUnitViewController::openFilePicker(const std::vector<URL>& urls) {
    auto picker = UIDocumentPickerViewController::make(urls, true);
    picker->delegate = std::shared_ptr<UIDocumentPickerDelegate>(shared_from_this(), this);
    picker->deliverableName = deliverableBundle().name();
    picker->shouldShowFileExtensions = true;
    present(picker, true, [] {});
}

void AudioUnitViewController::documentPicker(UIDocumentPickerViewController& controller, const std::vector<URL>& urls) {
    printItems("documentPicker: " + urlListText(urls));
    if (reasonForImport == "export") {
        tellExported(controller, urls);
        return;
    }
    if (reasonForImport != "import") return;
    if (!audioUnit_ || urls.empty()) return;
    const URL& url = urls.front();
    printItems(url.path());
    if (!FileManager::defaultManager()->fileExists(url.path())) {
        debugprint(kController + "::documentPicker() : ERROR: The source file does not exist.");
        return;
    }
    importPreset(url);
}

void AudioUnitViewController::tellExported(UIDocumentPickerViewController& controller, const std::vector<URL>& urls) {
    // The picker places each file under a free name of the chosen folder, never over one that
    // is there: the user hears where it went, and under which name when its own was taken.
    const auto& sources = controller.exportURLs();
    if (controller.mode() != UIDocumentPickerViewController::Mode::exportToService || urls.empty() || sources.empty())
        return;
    const std::string wanted = sources.front().lastPathComponent();
    const std::string placed = urls.front().lastPathComponent();
    const std::string folder = urls.front().deletingLastPathComponent().path();
    // The folder on a line of its own, where a path reads best.
    std::string message = "Saved \xE2\x80\x9C" + placed + "\xE2\x80\x9D in the folder\n" + folder;
    if (placed != wanted) {
        message += "\nA file named \xE2\x80\x9C" + wanted +
                   "\xE2\x80\x9D is already there and was left as it was; the copy took the next free name.";
    }
    alert("EXPORT PRESET", message);
}

void AudioUnitViewController::documentPicker(UIDocumentPickerViewController& controller, const URL& url) {
    printItems("documentPicker: " + url.absoluteString());
    documentPicker(controller, std::vector<URL>{url});
}

void AudioUnitViewController::documentPickerWasCancelled(UIDocumentPickerViewController&) {
    printItems("The document picker was canceled.");
}

void AudioUnitViewController::importPreset(const URL& sourceURL) {
    auto fm = FileManager::defaultManager();
    if (!fm->fileExists(sourceURL.path())) {
        debugprint(kController + "::importPreset() : ERROR: The source file does not exist.");
        return;
    }
    const std::string ext = sourceURL.pathExtension();
    const std::string base = sourceURL.deletingPathExtension().lastPathComponent();
    const std::string kind = uppercased(ext);
    // A hidden or nameless file would land where the browser never lists it.
    if ((kind != "AUPRESET" && kind != "PLIST") || !isAcceptablePresetName(base)) {
        showInfo("The file extension (" + shortened(ext, kMaxQuotedExtensionBytes) + ") is not supported for import.");
        return;
    }
    const auto folder = userPresetFolder();
    if (!folder) {
        debugprint(kController + "::importPreset() : ERROR: The file could not be imported : 'There is no Documents folder.'");
        alert("IMPORT PRESET", "Could not add this preset to your presets: there is no Documents folder to keep presets in.");
        return;
    }
    const std::string name = testForPresetName(base);
    const URL destination = folder->appendingPathComponent(name + "." + ext);
    printItems(destination.path());
    if (itemExists(destination.path())) {
        alert("FILE EXISTS", "A file with such name already exists. Please delete it first manually.");
        return;
    }
    printItems(sourceURL.absoluteString());
    printItems(destination.absoluteString());

    // Only a preset this unit can load joins the user's presets: another plug-in's preset, an
    // empty or damaged file is refused before anything is placed.
    if (!audioUnit_->canLoadPresetFile(sourceURL)) {
        alert("LOAD PRESET", "Could not load this preset. Are you sure that this preset belongs to this audio unit? "
                             "It was not added to your presets.");
        return;
    }
    Error why;
    std::expected<void, Error> placed;
    if (!ensureDirectoryExists(*folder, &why)) {
        placed = std::unexpected(why.localizedDescription.empty()
                                     ? Error{"NSCocoaErrorDomain", 4, "The user preset folder could not be created."}
                                     : why);
    } else if (isInside(sourceURL.path(), UIDocumentPickerViewController::inboxFolder(deliverableBundle().name()))) {
        // The picker's private copy: ours to move (never over an existing item).
        placed = fm->moveItem(sourceURL, destination);
    } else if (isRegularFileNoLink(sourceURL.path())) {
        // Anything else is the user's own file: it is copied and stays where it is.
        placed = fm->copyItem(sourceURL, destination);
    } else {
        placed = std::unexpected(Error{"NSCocoaErrorDomain", 256, "The file is not a regular file."});
    }
    if (!placed) {
        debugprint(kController + "::importPreset() : ERROR: The file could not be imported : '" +
                   placed.error().localizedDescription + "'");
        printItems(placed.error().localizedDescription);
        // Nothing was added or loaded; the user hears why (a full disk, say).
        alert("IMPORT PRESET", withReason("Could not add this preset to your presets.", placed.error()));
        return;
    }
    if (!fm->fileExists(destination.path())) {
        debugprint(kController + "::importPreset() : ERROR: The file could not be copied.");
        alert("IMPORT PRESET", "Could not add this preset to your presets: the file was gone after it was placed.");
        return;
    }
    const std::string fileName = destination.lastPathComponent();
    if (!audioUnit_->loadPreset(fileName)) {
        // It loaded a moment ago; whatever changed since, the user hears that it was kept.
        alert("LOAD PRESET", "Could not load this preset. Are you sure that this preset belongs to this audio unit? "
                             "It was kept in your presets as \xE2\x80\x9C" + fileName + "\xE2\x80\x9D.");
        return;
    }
    showInfo("Loaded imported file '" + fileName + "'.");
}

void AudioUnitViewController::shareFile(const URL& url) {
    auto sheet = UIActivityViewController::make({url});
    sheet->title = "Share Preset File";
    sheet->excludedActivityTypes = {};
    sheet->modalPresentationStyle = UIModalPresentationStyle::popover;
    if (auto* popover = sheet->popoverPresentationController()) {
        auto v = view();
        popover->sourceView = v;
        popover->sourceRect = v->frame();
    }
    present(sheet, true);
}
