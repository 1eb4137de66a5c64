// The node tree of one browsed preset folder and the flat list of visible rows. The folder walk
// (FileEnumerator) installs a new root per walk and attaches each new node with findParent();
// the preset browser rebuilds the rows with makeExpandedList() and shows `filelist` row by row.
// Also: expansion by item identifier (file-system number text, or the two File Provider
// container names), search by file-system number, and diagnostic text forms.
// All calls [main-thread].
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "presets/File.h"
#include "presets/Folder.h"

class FileTree {
public:
    static constexpr const char* rootContainerIdentifier = "NSFileProviderRootContainerItemIdentifier";
    static constexpr const char* workingSetContainerIdentifier = "NSFileProviderWorkingSetContainerItemIdentifier";

    std::string basePath;                          // the walked folder
    std::shared_ptr<Folder> root;                  // the browsed folder's node; not a row
    std::vector<std::shared_ptr<File>> filelist;   // during a walk: new nodes; after: visible rows

    // [main-thread] Attaches `node` to the folder in `filelist` (searched from the end) whose
    // subpath is the node's parent path, else to the root. Without a root the node stays
    // unattached, one line is written and false is returned.
    bool findParent(const std::shared_ptr<File>& node);
    // [main-thread] Empties `filelist`.
    void clearList() { filelist.clear(); }
    // [main-thread] Rebuilds `filelist`: the root's entries and, below each expanded folder,
    // its visible entries.
    void makeExpandedList();
    // [main-thread] Sets every folder below the root to `value` (files to false).
    void setExpanded(bool value);
    // [main-thread] Drops every node below the root that cannot be opened as a real folder or
    // regular file: symbolic links (whatever they lead to), named pipes, sockets, devices,
    // items whose attributes could not be read, files the user cannot read and folders the
    // user cannot list or enter (by the access flags the walk set), each with everything
    // attached below it. Nothing on disk changes; `filelist` is left as it was.
    void keepOnlyOpenableFoldersAndFiles();
    // [main-thread] Orders the entries of every folder by name (isBeforeInNameOrder), so rows
    // follow the names and not the order the file system happens to give.
    void sortByName();
    // [any-thread] The browser's name order, as people sort names: the name before its
    // extension first ("Echo.aupreset" before "Echo 2.aupreset"), letter case and accents set
    // aside ("École" between "Echo" and "Fuzz"), runs of digits by their number ("9" before
    // "10"); names equal in that order keep a fixed order by their bytes.
    static bool isBeforeInNameOrder(std::string_view a, std::string_view b);
    // [main-thread] The node for an identifier: the root for the root container name, else the
    // first node below the root (pre-order) whose file-system number text equals it.
    std::shared_ptr<File> findFileWithUID(const std::string& uid);
    // [main-thread] Collapses everything and lists one folder with its entries.
    void makeExpandedPage(const std::string& identifier);
    // [main-thread] Like makeExpandedPage, and also expands every folder above the one shown.
    void makeExpandedPath(const std::string& identifier);

    // [main-thread] Diagnostic forms: dumps on standard output; texts returned.
    void dumpout();
    void dumpoutRoot();
    std::string xml();
    std::string list();

private:
    void expandOnly(const std::string& identifier, bool markPath);
};
