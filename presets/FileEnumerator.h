// The folder walk behind the preset browser: turns one preset folder into the shared file tree
// (a root Folder and one File or Folder node per item, with kind, access flags, attributes,
// file-system number and depth), and cleans the folder of archive debris as it goes: a path
// component exactly "__MACOSX" (with everything below it) and items named exactly ".DS_Store"
// are deleted and get no node; temporary files and folders of saves and installs (our own
// naming) get no node either and are left to the start-up clean-up. Links are listed but
// never followed, and the walk never changes the process's current directory (its own file
// manager keeps one of its own).
// `shared()` is one instance for the process; each preset browser table walks with one of its
// own (so two browsers never share a list), calls enumerate(), then the tree's
// makeExpandedList(). Diagnostic lines go straight to standard output. All calls [main-thread].
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/FileManager.h"
#include "presets/FileTree.h"

class FileEnumerator : public FileManagerDelegate, public std::enable_shared_from_this<FileEnumerator> {
public:
    // [any-thread] The process-wide instance, made on first use (it is its file manager's
    // delegate).
    static std::shared_ptr<FileEnumerator> shared();

    // [main-thread] A walker with the shared default file manager, a file manager of its own
    // and an empty tree. Call `adoptAsDelegate()` once it is held by a shared_ptr.
    FileEnumerator();
    // [main-thread] Makes this walker its own file manager's delegate.
    void adoptAsDelegate();

    std::shared_ptr<FileManager> defaultFileManager;  // deletions go through it
    std::shared_ptr<FileManager> fileManager;         // every query of the walk goes through it
    std::shared_ptr<FileTree> fileTree;               // rebuilt by every walk, never replaced

    // [main-thread] Walks the folder at `path` (absolute; a relative path is taken against the
    // file manager's current folder) into `fileTree`. A folder that cannot be entered leaves
    // the tree as it was (one error line). Afterwards `filelist` is empty and the file
    // manager's current folder is the walked folder.
    virtual void enumerate(const std::string& path);
    // [main-thread] Makes and installs the root node for the folder; false (the former root
    // kept) when the path is no folder or its attributes cannot be read.
    virtual bool createRootNode(const std::string& path);
    // [main-thread] Makes one node for `subpath` below `path`, attaches it and appends it to
    // the tree's `filelist`.
    virtual void createChildNode(const std::string& subpath, const std::string& path);

    // [any-thread] True for the relative paths the walk deletes: one with a component exactly
    // "__MACOSX", or whose last component is exactly ".DS_Store".
    static bool isArchiveDebris(std::string_view relativePath);
    // [any-thread] True for the relative paths the walk skips without a node: one whose last
    // component is a temporary file of a save (also one a save has not locked yet) or a hidden
    // install folder of our own naming.
    static bool isLeftover(std::string_view relativePath);
};
