// One file-system item below the browsed preset folder, as a node of the file tree: its paths,
// kind, access flags and attributes, their text forms, and its part in the visible row list,
// the expansion flags and the search by file-system number. Folder extends it with children.
// The folder walk fills the fields; the preset browser reads name, path, size, kind, indent
// and the expansion flag. Create with std::make_shared. All calls [main-thread].
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "presets/FileBase.h"

class File : public FileBase {
public:
    File() = default;

    std::int64_t uid = -1;       // the item's file-system number (inode), -1 when unknown
    std::weak_ptr<File> parent;  // the folder holding this node; empty for the browsed folder
    std::string rootpath;        // the browsed folder, as the walk was given it
    bool exists = false;
    bool isDirectory = false;    // true exactly for Folder nodes
    bool isWritable = false;
    bool isReadeble = false;
    bool isExecutable = false;
    bool isDeleteble = false;
    // The item's attributes; empty when they could not be read.
    std::optional<FileAttributes> attributes;

    // [main-thread] Path relative to `rootpath` ("" for the browsed folder). Setting it sets
    // `_indent` to its number of components minus one.
    const std::string& subpath() const { return subpath_; }
    void setSubpath(std::string value);

    // [main-thread] Path texts.
    std::string getFilePath() const;       // rootpath + "/" + subpath
    std::string getFileName() const;       // last component of subpath, else of rootpath
    std::string getFileExtension() const;  // text after the last "." of the name, or ""
    std::string getParentPath() const;     // subpath without its last component

    // [main-thread] Attribute readings; without attributes -1, the current time or
    // "(invalid attribute)".
    std::int64_t getSystemFileNumber() const;
    std::string getSystemFileNumberFormatted() const;
    std::chrono::system_clock::time_point getModificationDate() const;
    std::string getModifiedDateFormatted() const;
    std::chrono::system_clock::time_point getCreationDate() const;
    std::string getCreationDateFormatted() const;
    std::int64_t getFileSize() const;
    std::string getFileSizeFormatted() const;

    // [main-thread] Appends this node and, for an expanded folder, its visible descendants.
    virtual void makeExpandedList(std::vector<std::shared_ptr<File>>& list);
    // [main-thread] Sets the expansion flag (folders only; files stay false), for a folder on
    // its whole subtree.
    virtual void setExpanded(bool value);
    // [main-thread] Sets `found` to the first node in pre-order whose number text is `uid`.
    virtual void findFileWithUID(const std::string& uid, std::shared_ptr<File>& found);
    // [main-thread] Appends the XML-like form (a folder with its whole subtree).
    virtual void xml(std::string& result, std::int64_t indent = 0);
    // [main-thread] Appends the one-line list form.
    void list(std::string& result);
    // [main-thread] Diagnostic lines on standard output.
    void dumpout() override;

protected:
    std::shared_ptr<File> self() { return std::static_pointer_cast<File>(shared_from_this()); }
    std::string tabs(std::int64_t n) const;
    std::string describeParent() const;
    std::string describeAttributes() const;
    // The field lines of dumpout() for the fields the node's own class declares.
    virtual void dumpFields();
    void fieldLine(const std::string& label, const std::string& type, const std::string& value) const;

private:
    void setSubpathDepth();
    std::string subpath_;
};
