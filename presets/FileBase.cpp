/*
 * Gives each file-tree node a process-wide number when it is made, and writes its display flags as
 * one tab-indented diagnostic line.
 */
#include "presets/FileBase.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "common/NumberText.h"
#include "platform/foundation/LineSink.h"

namespace {
// Counts every node ever made; numbers are never reused.
std::atomic<std::int64_t> nodeCount{0};
}  // namespace

// fetch_add returns the count before adding, so the first node gets 1; relaxed order still gives
// each node a distinct number.
FileBase::FileBase() { _id = nodeCount.fetch_add(1, std::memory_order_relaxed) + 1; }

std::string FileBase::baseDumpLine() const {
    return "<item id=" + std::to_string(_id) + " _remote='" + boolText(_remote) + "' _expanded='" +
           boolText(_expanded) + "' _selected='" + boolText(_selected) + "' _indent='" + std::to_string(_indent) +
           "' />";
}

// A negative indent is clamped to no tabs; an indent of 2 puts two tabs before the flags line.
void FileBase::dumpout() { writeLine(std::string(static_cast<std::size_t>(std::max<std::int64_t>(_indent, 0)), '\t') + baseDumpLine()); }
