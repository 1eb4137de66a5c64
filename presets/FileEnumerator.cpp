/*
 * Builds the shared file tree from one folder. enumerate fixes an absolute base, enters it with
 * the walker's own file manager, makes the root node, then takes each item the file manager's
 * walker yields. Archive debris is deleted through the default file manager and its subtree
 * skipped, and leftovers are skipped. Every other item becomes a child node through
 * createChildNode, which appends it to the tree's filelist; its depth is then set from the
 * walker's level. The printed items and the emptied filelist close each walk. The process-wide
 * instance and any other walker must become their file manager's delegate once a shared_ptr owns
 * them.
 */
#include "presets/FileEnumerator.h"

#include <fmt/format.h>

#include "platform/foundation/LineSink.h"
#include "presets/FileDistributor.h"

namespace {

std::string fullDescription(const Error& e) {
    // Produces one line of the form: Error Domain=<domain> Code=<code> "<description>".
    return fmt::format("Error Domain={} Code={} \"{}\"", e.domain, e.code, e.localizedDescription);
}

}  // namespace

std::shared_ptr<FileEnumerator> FileEnumerator::shared() {
    // A function-local static is built once, even under concurrent first calls, and kept for the
    // life of the process.
    static const std::shared_ptr<FileEnumerator> instance = [] {
        auto e = std::make_shared<FileEnumerator>();
        // Done after make_shared, because the walker can only hand out a weak reference to itself
        // once a shared_ptr owns it.
        e->adoptAsDelegate();
        return e;
    }();
    return instance;
}

FileEnumerator::FileEnumerator()
    : defaultFileManager(FileManager::defaultManager()),
      fileManager(std::make_shared<FileManager>()),
      fileTree(std::make_shared<FileTree>()) {}

// weak_from_this is empty unless a shared_ptr owns this object, which is why this is not done in
// the constructor.
void FileEnumerator::adoptAsDelegate() { fileManager->setDelegate(weak_from_this()); }

bool FileEnumerator::isArchiveDebris(std::string_view relativePath) {
    std::size_t start = 0;
    std::string_view last;
    // The <= lets the loop see the empty component after a trailing slash. Empty components never
    // replace `last`, so "x/.DS_Store/" still ends in ".DS_Store".
    while (start <= relativePath.size()) {
        const auto slash = relativePath.find('/', start);
        const auto end = slash == std::string_view::npos ? relativePath.size() : slash;
        const auto component = relativePath.substr(start, end - start);
        // Matches whole components only. "a/__MACOSX/b" is debris at its second component, while
        // "a/__MACOSXold" is not.
        if (component == "__MACOSX") return true;
        if (!component.empty()) last = component;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return last == ".DS_Store";
}

bool FileEnumerator::isLeftover(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    // Only the last component is tested: for "a/b", only "b" is checked against the temporary and
    // install naming rules.
    const auto last = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    return FileManager::isTemporaryWriteName(last) || FileManager::isPrivateTemporaryWriteName(last) ||
           FileDistributor::isInstallLeftoverName(last);
}

void FileEnumerator::enumerate(const std::string& path) {
    // Every item path below is built from one absolute folder path, so entering the folder
    // cannot change what a relative path names halfway through the walk.
    const std::string base = path.starts_with('/') ? path : fileManager->absolutePath(path);
    if (!fileManager->changeCurrentDirectoryPath(base)) {
        writeLine("Error: Could not set current path '" + path + "' for the file manager.");
        return;
    }
    // The tree's base is the folder as the file manager reports it after entering it.
    fileTree->basePath = fileManager->currentDirectoryPath();
    auto walker = fileManager->enumerator(base);
    if (!walker) {
        writeLine("Error: Could not enumerate the folder '" + path + "'.");
        return;
    }
    // Without a root of this walk there is nothing to attach nodes to; never attach them to
    // the tree of an earlier walk.
    if (!createRootNode(base)) return;
    // When the walker supplies the folder's attributes, they replace those createRootNode read.
    if (walker->directoryAttributes()) fileTree->root->attributes = *walker->directoryAttributes();

    while (auto item = walker->nextObject()) {
        const std::string& relative = *item;
        if (isArchiveDebris(relative)) {
            // Nothing below a deleted item gets a node; links are removed, never followed.
            walker->skipDescendants();
            // The item is addressed as base + "/" + relative. A failed removal is only printed,
            // and the walk goes on.
            if (auto removed = defaultFileManager->removeItem(base + "/" + relative); !removed) {
                writeLine(removed.error().localizedDescription);
            }
            continue;
        }
        if (isLeftover(relative)) {
            // Work of a save or install under way (or one killed midway, removed at the next
            // start-up): never a row of the browser, never deleted here.
            walker->skipDescendants();
            continue;
        }
        createChildNode(relative, base);
        // createChildNode has just appended this item's node, so it is the list's last entry.
        const auto& node = fileTree->filelist.back();
        // The walker counts direct children as level 1, so they get indent 0; for example, "a/b"
        // at level 2 gets indent 1.
        const std::int64_t level = walker->level() - 1;
        if (node->_indent != level) {
            writeLine(fmt::format("WARNUNG: Die Verschachtelungstiefe unterscheidet sich! ( indent: {} / level: {} )",
                                  node->_indent, level));
        }
        // The walker's depth always wins; a differing indent from setSubpath is only reported.
        node->_indent = level;
    }
    printItems("WARNUNG: ", "Unbekannter Typ des Dateiobjektes oder <nil>.");
    // The flat list the walk appended to is emptied; the rows shown are built later from the tree.
    fileTree->filelist.clear();
}

bool FileEnumerator::createRootNode(const std::string& path) {
    bool isDirectory = false;
    const bool exists = fileManager->fileExists(path, isDirectory);
    // A missing path also leaves isDirectory false, so it is refused with the same line.
    if (!isDirectory) {
        writeLine("Root muss ein Ordner sein.");
        return false;
    }
    auto node = std::make_shared<Folder>();
    node->_indent = 0;
    node->_expanded = true;
    // The root has no parent, which marks it as the top of the tree.
    node->parent.reset();
    node->rootpath = path;
    node->exists = exists;
    node->isDirectory = isDirectory;
    node->isReadeble = fileManager->isReadableFile(path);
    node->isWritable = fileManager->isWritableFile(path);
    node->isExecutable = fileManager->isExecutableFile(path);
    node->isDeleteble = fileManager->isDeletableFile(path);
    auto attributes = fileManager->attributesOfItem(path);
    // Failing here returns before the tree's root is replaced, so the former root stays.
    if (!attributes) {
        writeLine(attributes.error().localizedDescription);
        return false;
    }
    node->attributes = *attributes;
    node->uid = node->getSystemFileNumber();
    fileTree->root = node;
    return true;
}

void FileEnumerator::createChildNode(const std::string& subpath, const std::string& path) {
    const std::string itemPath = path + "/" + subpath;
    bool isDirectory = false;
    const bool exists = fileManager->fileExists(itemPath, isDirectory);
    // A missing item is built as a plain File with exists false.
    std::shared_ptr<File> node = isDirectory ? std::make_shared<Folder>() : std::make_shared<File>();
    node->exists = exists;
    node->isDirectory = isDirectory;
    node->rootpath = path;
    node->setSubpath(subpath);
    // findParent is called only after the node's root path and subpath are set.
    fileTree->findParent(node);
    node->isReadeble = fileManager->isReadableFile(itemPath);
    node->isWritable = fileManager->isWritableFile(itemPath);
    node->isExecutable = fileManager->isExecutableFile(itemPath);
    node->isDeleteble = fileManager->isDeletableFile(itemPath);
    // If the attributes cannot be read, the error is printed in full form and the node is still
    // appended with its default attributes.
    if (auto attributes = fileManager->attributesOfItem(itemPath)) {
        node->attributes = *attributes;
    } else {
        writeLine(fullDescription(attributes.error()));
    }
    node->uid = node->getSystemFileNumber();
    fileTree->filelist.push_back(node);
}
