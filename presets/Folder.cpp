/*
 * Gives folder nodes their recursive behaviour: each operation first handles the folder through
 * File's version, then passes on to the entries in their attached order.
 */
#include "presets/Folder.h"

#include "platform/foundation/LineSink.h"

void Folder::makeExpandedList(std::vector<std::shared_ptr<File>>& list) {
    // The folder is a row even when collapsed; only its entries depend on the flag, so a collapsed
    // folder with three entries adds one row.
    list.push_back(self());
    if (!_expanded) return;
    for (const auto& child : children) child->makeExpandedList(list);
}

void Folder::setExpanded(bool value) {
    File::setExpanded(value);
    // The flag spreads to every node below this folder.
    for (const auto& child : children) child->setExpanded(value);
}

void Folder::findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) {
    // The folder itself is checked first, making the search pre-order; testing `found` before each
    // entry stops it at the first match.
    File::findFileWithUID(uid, found);
    for (const auto& child : children) {
        if (found) return;
        child->findFileWithUID(uid, found);
    }
}

void Folder::xml(std::string& result, std::int64_t indent) {
    const std::string t = tabs(indent);
    // Depth 0 is the outermost folder, which shows its full path; deeper folders show their
    // subpath.
    result += "\n" + t + (indent == 0 ? "<folder path='" + rootpath : "<folder subpath='" + subpath()) +
              "' expanded='" + (_expanded ? "true" : "false") + "' created='" + getCreationDateFormatted() +
              "' modified='" + getModifiedDateFormatted() + "' depth='" + std::to_string(_indent) + "' >";
    for (const auto& child : children) child->xml(result, indent + 1);
    result += "\n" + t + "</folder>";
}

void Folder::dumpFields() {
    std::string ids = "[";
    for (std::size_t i = 0; i < children.size(); ++i) ids += (i ? ", " : "") + children[i]->getIDFormatted();
    ids += "]";
    fieldLine("children", "Array<File>", ids);
}

void Folder::dumpout() {
    File::dumpout();
    writeLine(tabs(_indent) + "<item id=" + getIDFormatted() + " label='children' type='Array<File>' />");
    for (const auto& child : children) child->dumpout();
}
