// The table inside the preset browser screen: shows the factory set ("Presets/Factory") or the
// user set ("Presets/User") of the Documents folder as an indented tree of folders and files,
// one row per visible node of its own file tree, walked by a folder walker of its own: two
// browsers (of two plug-in instances in one host, say) never show, pick or delete from each
// other's list. Rows are the folders and regular files of the set that the user can open
// (links, other special items, files without read permission and folders that cannot be
// entered are not listed), in the order people sort names (FileTree::isBeforeInNameOrder). It is
// its own data source and delegate. A folder row expands or collapses; a preset row is handed to the
// screen's delegate, then the screen closes; a preset row's export button closes the screen and
// then hands the file to the delegate; a swipe-delete asks the screen for confirmation (naming
// the item) and the confirmed item is removed, then the set is shown again.
//
// Only regular files and folders inside the two preset folders are handed out or removed, never
// anything reached through a symbolic link. A folder description ("info.txt") is shown up to
// its first 64 KiB, with invalid UTF-8 replaced. Every failure is one debugprint line; a
// confirmed deletion that does not happen is also told to the user, with why, by the screen.
// Created with std::make_shared by the screen's storyboard; [main-thread] throughout.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITableView.h"
#include "presets/FileEnumerator.h"

class FileViewControllerPresets;

class FileTableViewPresets : public UITableView, public UITableViewDataSource, public UITableViewDelegate {
public:
    // Reuse identifiers of the four row prototypes.
    static constexpr const char* kFolderItem = "FolderItem";
    static constexpr const char* kFolderInfoItem = "FolderInfoItem";
    static constexpr const char* kSoundItem = "SoundItem";
    static constexpr const char* kItem = "Item";
    // Points of indentation per folder level, and from the icon to the labels.
    static constexpr double kIndentStep = 20;
    static constexpr double kLabelOffset = 54;
    // The most of a folder description that is read.
    static constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;

    FileTableViewPresets() = default;
    explicit FileTableViewPresets(CGRect frame, UITableViewStyle style = UITableViewStyle::plain)
        : UITableView(frame, style) {}

    // The browser screen (held weakly: the screen holds the table).
    std::weak_ptr<FileViewControllerPresets> viewController;
    std::string currentFile;         // full path of the file last picked or offered for export
    std::string mode = "factory";    // the set shown: "factory" or "user"
    std::string pendingFile;         // the item waiting for the delete confirmation; "" when none

    // Stores the screen, makes the table its own data source and delegate, shows the factory set.
    void initialize(const std::shared_ptr<FileViewControllerPresets>& controller);
    void loadFactorySet();
    void loadUserSet();
    // Removes the item named by `pendingFile` (after the user confirmed), then shows the set
    // again. An item that is gone, refused or cannot be removed is logged and the screen tells
    // the user why (alertFileDeleteFailed).
    void deleteFile();
    // The item at `path` as the user knows it: its path below the set shown, quoted, and the
    // set ("“Old/Jet.aupreset” in Factory Files"); a folder says so ("The folder “Old” in User
    // Files", with `withContents` followed by ", with everything in it").
    std::string itemText(const std::string& path, bool withContents = false) const;
    // The export button of a preset row; its tag is the row.
    void onButtonExport(UIButton& sender);
    // The tree whose visible list the rows show (made with the table's walker on first use).
    std::shared_ptr<FileTree> fileTree();

    // ---- data source ----
    long numberOfSections(UITableView& tableView) override;
    long numberOfRowsInSection(UITableView& tableView, long section) override;
    std::shared_ptr<UITableViewCell> cellForRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    bool canEditRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    void commitEditingStyle(UITableView& tableView, UITableViewCellEditingStyle editingStyle,
                            const IndexPath& indexPath) override;

    // ---- delegate ----
    bool shouldHighlightRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    bool canFocusRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    void didHighlightRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    void didUnhighlightRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    void didSelectRowAt(UITableView& tableView, const IndexPath& indexPath) override;
    void didDeselectRowAt(UITableView& tableView, const IndexPath& indexPath) override;

private:
    // Shows the set in `relativePath` below Documents (made when missing, the factory set's
    // folder excepted: without it the set has no rows); `method` names the caller in log lines.
    void loadSet(const std::string& relativePath, const std::string& newMode, const std::string& method,
                 const std::string& creationFailure);
    // Why `path` may not be handed out or removed ("" when it may): it must lie strictly inside
    // one of the preset folders, be reached through no symbolic link, and be a regular file
    // (or, with `folderAllowed`, a folder).
    std::string refusalFor(const std::string& path, bool folderAllowed) const;
    std::shared_ptr<FileTableViewPresets> self();
    // This table's folder walker, made on first use.
    FileEnumerator& enumerator();
    // The visible rows.
    const std::vector<std::shared_ptr<File>>& rows();

    std::shared_ptr<FileEnumerator> enumerator_;
};
