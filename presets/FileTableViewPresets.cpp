/*
 * Serves as data source and delegate of the preset browser table. It owns one FileEnumerator,
 * built lazily, and shows the rows of that walker's filelist. loadSet walks
 * Documents/Presets/Factory or Documents/Presets/User, keeps openable items and sorts them by
 * name. mode records which set is shown, and every reload after a deletion uses it. Selecting a
 * folder toggles it. Selecting a preset passes the file to the screen's delegate, then closes the
 * screen. Export buttons find their row through the tag they were last given. Deleting is
 * two-step: commitEditingStyle records pendingFile and asks the screen to confirm, and deleteFile
 * later checks it with refusalFor, removes it and reloads. currentFile and pendingFile are shared
 * between these steps.
 */
#include "presets/FileTableViewPresets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/Folders.h"
#include "common/Logging.h"
#include "common/PathNames.h"
#include "common/Utf8Text.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "presets/FileEnumerator.h"
#include "presets/FileViewControllerPresets.h"

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
    // The comparison is case-sensitive, so callers uppercase the name first.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isPresetName(const std::string& name) {
    const std::string u = uppercased(name);
    // Only the ending counts, no dot is required: "Bass.aupreset" and "pad.FullState" match, and
    // so does "myaupreset".
    return endsWith(u, "AUPRESET") || endsWith(u, "FULLSTATE");
}

bool isExportableName(const std::string& name) { return endsWith(uppercased(name), "AUPRESET"); }

// Reads at most `limit` bytes of the regular file at `path` (a final link is refused).
std::expected<std::string, std::string> readDescription(const std::string& path, std::size_t limit) {
    auto fm = FileManager::defaultManager();
    auto attributes = fm->attributesOfItem(path);
    if (!attributes) return std::unexpected(attributes.error().localizedDescription);
    // The attributes are those of the path itself, so a link, a folder or any other non-regular
    // item is refused before it is opened.
    if (attributes->type != FileType::regular)
        return std::unexpected("The item '" + path + "' is not a regular file.");
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("The file '" + path + "' could not be opened.");
    // The buffer starts at the full limit and shrinks to what was read: a 10-byte file read with a
    // limit of 4096 leaves 10 bytes.
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Only a hard read error fails. Hitting end-of-file early, as any file shorter than the limit
    // does, is expected.
    if (in.bad()) return std::unexpected("The file '" + path + "' could not be read.");
    return validUtf8(bytes);
}

template <class T>
std::shared_ptr<T> subview(const std::shared_ptr<UIView>& content, std::size_t index) {
    const auto& children = content->subviews();
    // Returns null when the index is past the content view's children or the child has another
    // type, so callers check every subview they use.
    return index < children.size() ? std::dynamic_pointer_cast<T>(children[index]) : nullptr;
}

}  // namespace

std::shared_ptr<FileTableViewPresets> FileTableViewPresets::self() {
    // shared_from_this only works once a shared_ptr owns the table.
    return std::static_pointer_cast<FileTableViewPresets>(shared_from_this());
}

FileEnumerator& FileTableViewPresets::enumerator() {
    // Each table makes its own walker on first use, so two browsers never share a list.
    if (!enumerator_) {
        enumerator_ = std::make_shared<FileEnumerator>();
        enumerator_->adoptAsDelegate();
    }
    return *enumerator_;
}

std::shared_ptr<FileTree> FileTableViewPresets::fileTree() { return enumerator().fileTree; }

// This is the tree's flat list, which the row count, cells, selection, export and deletion all
// index.
const std::vector<std::shared_ptr<File>>& FileTableViewPresets::rows() { return enumerator().fileTree->filelist; }

// self() must work here, so initialize is only valid once a shared_ptr owns the table; it ends by
// showing the factory set.
void FileTableViewPresets::initialize(const std::shared_ptr<FileViewControllerPresets>& controller) {
    viewController = controller;
    auto me = self();
    delegate = std::static_pointer_cast<UITableViewDelegate>(me);
    dataSource = std::static_pointer_cast<UITableViewDataSource>(me);
    loadFactorySet();
}

// ---- loading a set ----

void FileTableViewPresets::loadFactorySet() {
    loadSet("Presets/Factory", "factory", "loadFactorySet()",
            "FileTableViewPresets::loadFactorySet() : ERROR: The factory preset directory could not be created.");
}

void FileTableViewPresets::loadUserSet() {
    loadSet("Presets/User", "user", "loadUserSet()",
            "FileTableViewPresets::loadUserSet() : ERROR: The user preset directory could not be created.");
}

void FileTableViewPresets::loadSet(const std::string& relativePath, const std::string& newMode,
                                   const std::string& method, const std::string& creationFailure) {
    // The Documents folder of the deliverable this code is built into (the plug-in's own
    // when it runs inside a host program).
    const auto documents = deliverableDocumentsURL();
    if (!documents) {
        debugprint("FileTableViewPresets::" + method + " : ERROR: Documents directory is nil.");
        return;
    }
    const URL folder = documents->appendingPathComponent(relativePath);
    // The factory folder is the installer's to make: one made here, empty, would pass at the
    // next start for an installation the user emptied. Without it the set has no rows.
    struct stat st {};
    // Only a factory folder that is definitely absent (ENOENT) leads to an empty table. Other
    // lstat failures go on to the directory check below.
    if (newMode == "factory" && ::lstat(folder.path().c_str(), &st) != 0 && errno == ENOENT) {
        mode = newMode;
        // The root and the list are both cleared so that no rows of a previously shown set survive
        // the reload.
        fileTree()->root.reset();
        fileTree()->clearList();
        reloadData();
        return;
    }
    // Reached for the user folder, and for a factory folder that exists or could not be checked.
    if (!::ensureDirectoryExists(folder)) {
        debugprint(creationFailure);
        return;
    }
    mode = newMode;
    // The walk also moves the walker's file manager into this folder.
    enumerator().enumerate(folder.path());
    auto tree = fileTree();
    // Only what can be picked, exported or opened is listed, in name order.
    tree->keepOnlyOpenableFoldersAndFiles();
    tree->sortByName();
    // Without a root (the folder could not be entered and none was built before) the tree
    // lists no rows.
    tree->makeExpandedList();
    reloadData();
}

// ---- checks on paths ----

std::string FileTableViewPresets::refusalFor(const std::string& path, bool folderAllowed) const {
    namespace fs = std::filesystem;
    const std::string refused = "The item '" + path + "' is not a file inside the preset folders.";
    const auto documents = deliverableDocumentsURL();
    if (!documents || path.empty()) return refused;
    // Both paths are normalized lexically, so ".../User/a/../b.aupreset" is judged as
    // ".../User/b.aupreset". No links are resolved at this step.
    const fs::path item = fs::path(path).lexically_normal();
    const fs::path presets = fs::path(documents->path()).lexically_normal() / "Presets";
    for (const char* set : {"Factory", "User"}) {
        const fs::path base = presets / set;
        const fs::path relative = item.lexically_relative(base);
        // A relative path starting with ".." lies outside this set: ".../Presets/Userx/a" against
        // User gives "../Userx/a". An empty or "." result means the set folder itself, which is
        // never accepted.
        if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
        auto fm = FileManager::defaultManager();
        // Every step from the set folder down must be a real folder, the item itself no link.
        fs::path walk = base;
        // Each component is checked from the set folder downward by its own attributes, so a link
        // anywhere along the path is refused.
        for (auto it = relative.begin(); it != relative.end(); ++it) {
            walk /= *it;
            auto attributes = fm->attributesOfItem(walk.string());
            if (!attributes) return attributes.error().localizedDescription;
            const bool last = std::next(it) == relative.end();
            if (attributes->type == FileType::symbolicLink)
                return "The item '" + walk.string() + "' is a symbolic link.";
            if (!last && attributes->type != FileType::directory) return refused;
            if (last && attributes->type != FileType::regular &&
                !(folderAllowed && attributes->type == FileType::directory))
                return "The item '" + path + "' is not a regular file" + (folderAllowed ? " or folder." : ".");
        }
        // The first set that contains the path decides; the other set is not tried.
        return "";
    }
    return refused;
}

// ---- data source ----

long FileTableViewPresets::numberOfSections(UITableView&) { return 1; }

long FileTableViewPresets::numberOfRowsInSection(UITableView&, long) {
    return static_cast<long>(rows().size());
}

std::shared_ptr<UITableViewCell> FileTableViewPresets::cellForRowAt(UITableView& tableView, const IndexPath& indexPath) {
    const auto& list = rows();
    // An out-of-range row gets a blank cell rather than an index into the list.
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(list.size())) {
        debugprint("FileTableViewPresets::cellForRowAt : Error: The row exceeds the count of items.");
        return std::make_shared<UITableViewCell>();
    }
    const auto node = list[static_cast<std::size_t>(indexPath.row)];
    const double indent = kIndentStep * static_cast<double>(node->_indent);
    const std::string name = node->getFileName();

    std::string identifier;
    bool exportable = false;
    // Folders are chosen by flag, "info.txt" only by exact name, and preset endings by
    // isPresetName. For example, "Lead.AUPRESET" is an exportable sound and "Pad.fullstate" a
    // sound without export.
    if (node->isDirectory) identifier = kFolderItem;
    else if (name == "info.txt") identifier = kFolderInfoItem;
    else if (isPresetName(name)) {
        identifier = kSoundItem;
        exportable = isExportableName(name);
    } else identifier = kItem;

    auto cell = tableView.dequeueReusableCell(identifier, indexPath);
    auto content = cell->contentView();
    auto reference = subview<UIImageView>(content, 0);
    // The icon sits `indent` right of the reference; labels start 54 points further and end
    // where the prototype's end, so a long name on a deep level never runs under the export
    // button (its right edge never moves, so reused cells do not drift).
    auto iconFrame = [&]() { return reference->frame().offsetBy(indent, 0); };
    // With the reference at x 16, an indent of 30 and the 54-point offset, x is 100. A label
    // ending at 250 keeps that end and gets width 150; the width never goes below 0.
    auto labelFrame = [&](const UIView& label) {
        const CGRect r = reference->frame(), own = label.frame();
        const double x = r.minX() + indent + kLabelOffset;
        return CGRect(x, own.minY(), std::max(0.0, own.maxX() - x), own.height());
    };
    // The size text is built for every kind of row but used only by folder and sound rows.
    const std::string sizeText = std::to_string(node->getFileSize()) + " bytes";

    if (identifier == kFolderInfoItem) {
        // In info cells subview 0 is the label, not the reference image. Its text is cleared
        // first, so a reused cell shows nothing when reading fails.
        if (auto label = subview<UILabel>(content, 0)) {
            label->setText("");
            auto text = readDescription(node->getFilePath(), kMaxDescriptionBytes);
            if (text) label->setText("Info: " + *text);
            else debugprint("FileTableViewPresets::cellForRowAt : ERROR: Could not load folder description: " + text.error());
        }
        return cell;
    }
    if (reference) {
        if (auto icon = subview<UIImageView>(content, 1)) icon->setFrame(iconFrame());
    }
    auto first = subview<UILabel>(content, 2);
    auto second = subview<UILabel>(content, 3);
    if (identifier == kFolderItem) {
        if (first) {
            // Only the root has an empty name; it is labelled by the set shown, or left unchanged
            // when mode is neither set.
            if (!name.empty()) first->setText(name);
            else if (mode == "factory") first->setText("Factory Files");
            else if (mode == "user") first->setText("User Files");
            if (reference) first->setFrame(labelFrame(*first));
        }
        if (second) {
            second->setText(sizeText);
            if (reference) second->setFrame(labelFrame(*second));
        }
    } else if (identifier == kSoundItem) {
        if (first) {
            first->setText(name);
            if (reference) first->setFrame(labelFrame(*first));
        }
        // The size stays under the name on every level, clear of the indented icon.
        if (second) {
            second->setText(sizeText);
            if (reference) second->setFrame(labelFrame(*second));
        }
        if (auto button = subview<UIButton>(content, 4)) {
            // Only ".aupreset" rows can be exported; other preset rows show no export button.
            if (exportable) button->tag = static_cast<int>(std::min<long>(indexPath.row, INT32_MAX));
            button->isHidden = !exportable;
        }
    } else {
        if (first) {
            first->setText("Unsupported File ( '" + name + "' )");
            if (reference) first->setFrame(labelFrame(*first));
        }
        if (second) {
            second->setText("This file type is not supported.");
            if (reference) second->setFrame(labelFrame(*second));
        }
    }
    return cell;
}

bool FileTableViewPresets::canEditRowAt(UITableView&, const IndexPath&) { return true; }

void FileTableViewPresets::commitEditingStyle(UITableView&, UITableViewCellEditingStyle editingStyle,
                                              const IndexPath& indexPath) {
    // Only the delete style starts the confirmation; every other editing style is ignored.
    if (editingStyle != UITableViewCellEditingStyle::delete_) return;
    const auto& list = rows();
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(list.size())) {
        debugprint("FileTableViewPresets::commitEditingStyle : Error: The row exceeds the count of items.");
        return;
    }
    const std::string path = list[static_cast<std::size_t>(indexPath.row)]->getFilePath();
    auto controller = viewController.lock();
    // Without a live screen nothing is recorded and no confirmation is asked for.
    if (!controller) return;
    // The confirmation is answered later; the item is recorded before it is asked for, so the
    // confirmation can name it.
    pendingFile = path;
    controller->alertFileDelete();
}

// ---- delegate ----

bool FileTableViewPresets::shouldHighlightRowAt(UITableView&, const IndexPath&) { return true; }
bool FileTableViewPresets::canFocusRowAt(UITableView&, const IndexPath&) { return true; }
void FileTableViewPresets::didHighlightRowAt(UITableView&, const IndexPath&) {}
void FileTableViewPresets::didUnhighlightRowAt(UITableView&, const IndexPath&) {}
void FileTableViewPresets::didDeselectRowAt(UITableView&, const IndexPath&) {}

void FileTableViewPresets::didSelectRowAt(UITableView&, const IndexPath& indexPath) {
    auto tree = fileTree();
    const long count = static_cast<long>(tree->filelist.size());
    debugprint("row: " + std::to_string(indexPath.row));
    debugprint("count: " + std::to_string(count));
    if (indexPath.row < 0 || indexPath.row >= count) {
        debugprint("FileTableViewPresets::didSelectRowAt : Error: The row exceeds the count of items.");
        return;
    }
    const auto node = tree->filelist[static_cast<std::size_t>(indexPath.row)];
    // The node's kind decides, not its isDirectory flag: only Folder nodes are toggled.
    if (std::dynamic_pointer_cast<Folder>(node)) {
        // Only this folder's flag: its subfolders show as they were when it opens again.
        node->_expanded = !node->_expanded;
        // The visible list is rebuilt from the tree, so the row count changes with the toggle.
        tree->makeExpandedList();
        debugprint("new count: " + std::to_string(tree->filelist.size()));
        reloadData();
        return;
    }
    debugprint(std::to_string(indexPath.row));
    currentFile = node->getFilePath();
    if (!FileManager::defaultManager()->fileExists(currentFile)) {
        debugprint("FileTableViewPresets::didSelectRowAt : ERROR: The file '" + currentFile + "' does not exist.");
        return;
    }
    // Presets are recognised by the ending of the full path, with the same rule as the names in
    // cells.
    if (!isPresetName(currentFile)) {
        debugprint("FileTableViewPresets::didSelectRowAt : WARNING: The file format is not supported.");
        return;
    }
    if (const std::string why = refusalFor(currentFile, false); !why.empty()) {
        debugprint("FileTableViewPresets::didSelectRowAt : ERROR: " + why);
        return;
    }
    auto controller = viewController.lock();
    if (!controller) return;
    // The delegate hears of the file before the screen starts to close.
    if (controller->delegate) controller->delegate->onPresetFileSelect(indexPath.row, currentFile);
    // When the screen has a close button, it closes through that button's own handler; otherwise
    // it is dismissed directly.
    if (controller->closeButton) controller->onCloseButton(*controller->closeButton);
    else controller->dismiss(true);
}

// ---- exporting ----

void FileTableViewPresets::onButtonExport(UIButton& sender) {
    debugprint(std::to_string(sender.tag));
    const auto& list = rows();
    // The tag is the row the button was last configured for; a stale one names no row.
    if (sender.tag < 0 || static_cast<std::size_t>(sender.tag) >= list.size()) {
        debugprint("FileTableViewPresets::onButtonExport() : Error: The row exceeds the count of items.");
        return;
    }
    currentFile = list[static_cast<std::size_t>(sender.tag)]->getFilePath();
    // Non-".aupreset" files return silently, without a message.
    if (!isExportableName(currentFile)) return;
    if (const std::string why = refusalFor(currentFile, false); !why.empty()) {
        debugprint("FileTableViewPresets::onButtonExport() : ERROR: " + why);
        return;
    }
    auto controller = viewController.lock();
    if (!controller) return;
    auto me = self();
    // The callback holds a shared_ptr to the table, so the table is still alive when the screen
    // has gone.
    controller->dismissThen([me](FileViewControllerPresets& screen) {
        // The file as it stands once the screen has gone.
        if (screen.delegate) screen.delegate->onPresetFileExport(me->currentFile);
    });
}

// ---- deleting ----

std::string FileTableViewPresets::itemText(const std::string& path, bool withContents) const {
    namespace fs = std::filesystem;
    // Any mode other than "user", the empty one included, is named as the factory set.
    const std::string set = mode == "user" ? "User" : "Factory";
    std::string shown = fs::path(path).filename().string();
    if (const auto documents = deliverableDocumentsURL()) {
        const fs::path base = fs::path(documents->path()).lexically_normal() / "Presets" / set;
        const fs::path relative = fs::path(path).lexically_normal().lexically_relative(base);
        // Inside the current set's folder the path relative to it is shown, for example
        // "Drums/Kick.aupreset" for .../Presets/User/Drums/Kick.aupreset in user mode; otherwise
        // only the file name is shown.
        if (!relative.empty() && relative != "." && *relative.begin() != "..") shown = relative.string();
    }
    shown = "\xE2\x80\x9C" + printableName(shown) + "\xE2\x80\x9D in " + set + " Files";
    struct stat st {};
    // lstat does not follow a final link, so only a real folder is described as a folder.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "The folder " + shown + (withContents ? ", with everything in it" : "");
    return shown;
}

void FileTableViewPresets::deleteFile() {
    debugprint("FileTableViewPresets::deleteFile() : The file '" + pendingFile + "' is asked to be removed.");
    auto fm = FileManager::defaultManager();
    auto controller = viewController.lock();
    // The text is built before anything is removed, so it can still tell a folder from a file.
    const std::string item = itemText(pendingFile);
    bool isDirectory = false;
    // A link is tested as itself, not by what it points to.
    const bool present = fm->fileExists(pendingFile, isDirectory) || fm->attributesOfItem(pendingFile).has_value();
    if (!present) {
        debugprint("FileTableViewPresets::deleteFile() : ERROR: The file for deletion (" + pendingFile +
                   ") does not exist.");
        if (controller) {
            controller->alertFileDeleteFailed(item + " is no longer there: another program may have moved or removed it.");
        }
        return;
    }
    // Folders are allowed here, unlike for selection and export, so a whole folder can be deleted.
    if (const std::string why = refusalFor(pendingFile, true); !why.empty()) {
        debugprint("FileTableViewPresets::deleteFile() : ERROR: " + why);
        pendingFile.clear();
        if (controller) controller->alertFileDeleteFailed(item + " was not deleted. " + why);
        return;
    }
    if (auto removed = fm->removeItem(URL::fileURL(pendingFile)); removed) {
        debugprint("FileTableViewPresets::deleteFile() : The file was removed.");
        // The set that was shown is walked again, so the removed item's row disappears.
        if (mode == "user") loadUserSet();
        else loadFactorySet();
    } else {
        debugprint("FileTableViewPresets::deleteFile() : ERROR: " + removed.error().localizedDescription);
        // The user hears why (no permission, a read-only disk).
        if (controller) {
            controller->alertFileDeleteFailed(item + " could not be deleted. " + removed.error().localizedDescription);
        }
    }
    // Cleared after both removal outcomes, so a later confirmation cannot act on this path again.
    pendingFile.clear();
}
