// Base of the file-tree nodes the preset browser shows: a process-wide node number and the
// display flags (expanded, selected, indent). File and Folder build on it; the folder walk
// creates the nodes and FileTree links them. Nodes are created with std::make_shared (a folder
// hands itself out as a row). All calls [main-thread].
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FileBase : public std::enable_shared_from_this<FileBase> {
public:
    // [main-thread] Takes the next node number (the first node of the process gets 1).
    FileBase();
    virtual ~FileBase() = default;
    FileBase(const FileBase&) = delete;
    FileBase& operator=(const FileBase&) = delete;

    bool _remote = false;    // shown by dumpout() only
    bool _expanded = false;  // a folder's children are listed below it
    bool _selected = false;  // shown by dumpout() only
    std::int64_t _indent = 0;  // depth below the browsed folder (0 for its direct entries)

    // [main-thread] The node's number and its decimal text.
    std::int64_t getID() const { return _id; }
    std::string getIDFormatted() const { return std::to_string(_id); }

    // [main-thread] Writes the node's diagnostic lines to standard output.
    virtual void dumpout();

protected:
    // The flags line of dumpout(), without indentation.
    std::string baseDumpLine() const;

private:
    std::int64_t _id = -1;
};
