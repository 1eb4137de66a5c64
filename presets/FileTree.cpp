#include "presets/FileTree.h"

#include <algorithm>

#include "platform/foundation/LineSink.h"

bool FileTree::findParent(const std::shared_ptr<File>& node) {
    if (!root) {
        writeLine("FileTree::findParent() : ERROR: There is no root node to attach '" + node->subpath() + "' to.");
        return false;
    }
    root->parent.reset();
    auto attachTo = [&](const std::shared_ptr<Folder>& folder) {
        node->parent = folder;
        folder->children.push_back(node);
    };
    if (node->_indent < 1) {
        attachTo(root);
        return true;
    }
    const std::string parentPath = node->getParentPath();
    if (parentPath.empty()) {
        attachTo(root);
        return true;
    }
    for (auto it = filelist.rbegin(); it != filelist.rend(); ++it) {
        if (!(*it)->isDirectory || (*it)->subpath() != parentPath) continue;
        if (auto folder = std::dynamic_pointer_cast<Folder>(*it)) {
            attachTo(folder);
            return true;
        }
    }
    attachTo(root);
    return true;
}

void FileTree::makeExpandedList() {
    filelist.clear();
    if (!root) return;
    for (const auto& child : root->children) child->makeExpandedList(filelist);
}

namespace {

bool isFolderOrRegularFile(const File& node) {
    return node.attributes &&
           (node.attributes->type == FileType::directory || node.attributes->type == FileType::regular);
}

void prune(Folder& folder) {
    std::erase_if(folder.children, [](const std::shared_ptr<File>& child) { return !isFolderOrRegularFile(*child); });
    for (const auto& child : folder.children) {
        if (auto sub = std::dynamic_pointer_cast<Folder>(child)) prune(*sub);
    }
}

// Letter case folded for ASCII; other bytes compare as they are.
bool nameBefore(const std::string& a, const std::string& b) {
    const auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    const auto folded = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                     [&](char x, char y) { return fold(x) < fold(y); });
    if (folded) return true;
    const auto reverse = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](char x, char y) { return fold(x) < fold(y); });
    return !reverse && a < b;
}

void sortFolder(Folder& folder) {
    std::stable_sort(folder.children.begin(), folder.children.end(),
                     [](const std::shared_ptr<File>& a, const std::shared_ptr<File>& b) {
                         return nameBefore(a->getFileName(), b->getFileName());
                     });
    for (const auto& child : folder.children) {
        if (auto sub = std::dynamic_pointer_cast<Folder>(child)) sortFolder(*sub);
    }
}

}  // namespace

void FileTree::keepOnlyFoldersAndRegularFiles() {
    if (root) prune(*root);
}

void FileTree::sortByName() {
    if (root) sortFolder(*root);
}

void FileTree::setExpanded(bool value) {
    if (!root) return;
    for (const auto& child : root->children) child->setExpanded(value);
}

std::shared_ptr<File> FileTree::findFileWithUID(const std::string& uid) {
    if (uid == rootContainerIdentifier) {
        writeLine("FileTree: The file (root) was found :  " + uid);
        return root;
    }
    if (!root) return nullptr;
    std::shared_ptr<File> found;
    for (const auto& child : root->children) {
        child->findFileWithUID(uid, found);
        if (found) break;
    }
    return found;
}

void FileTree::expandOnly(const std::string& identifier, bool markPath) {
    setExpanded(false);
    filelist.clear();
    const bool rootName = identifier == rootContainerIdentifier;
    const bool workingSet = markPath && identifier == workingSetContainerIdentifier;
    if (rootName || workingSet) {
        if (!root) {
            writeLine("Warning: The file was not found.");
            return;
        }
        root->_expanded = true;
        makeExpandedList();
        writeLine(markPath ? "FileTree: (" + identifier + ") Root node was expanded."
                           : std::string("FileTree: Root node was expanded."));
        return;
    }
    auto node = findFileWithUID(identifier);
    if (!node) {
        writeLine("Warning: The file was not found.");
        return;
    }
    auto folder = std::dynamic_pointer_cast<Folder>(node);
    if (!folder) {
        node->_expanded = false;
        writeLine("Warning: The file cannot become expanded.");
        return;
    }
    folder->_expanded = true;
    folder->makeExpandedList(filelist);
    if (!markPath) return;
    for (auto up = folder->parent.lock(); up; up = up->parent.lock()) up->_expanded = true;
}

void FileTree::makeExpandedPage(const std::string& identifier) {
    if (!root) return;
    expandOnly(identifier, false);
}

void FileTree::makeExpandedPath(const std::string& identifier) { expandOnly(identifier, true); }

void FileTree::dumpout() {
    for (const auto& node : filelist) node->dumpout();
}

void FileTree::dumpoutRoot() {
    if (root) root->dumpout();
}

std::string FileTree::xml() {
    std::string result;
    if (root) root->xml(result, 0);
    return result;
}

std::string FileTree::list() {
    std::string result = "\n<!-- file list -->\n<files basepath='" + basePath + "'>";
    for (const auto& node : filelist) {
        result += "\n\t";
        node->list(result);
    }
    result += "\n</files>";
    return result;
}
