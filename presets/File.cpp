/*
 * Builds each file node's path texts from rootpath and subpath_, reads its attributes with
 * fallbacks, and writes its list, XML-like and diagnostic text forms. Subpath changes go through
 * setSubpath, so _indent always matches the component count. Every attribute getter checks
 * `attributes` first and falls back to -1, the current time or kInvalid. The tree hooks (expanded
 * list, expansion, search) act on this node alone here.
 */
#include "presets/File.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/NumberText.h"
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/LineSink.h"
#include "presets/Folder.h"

namespace {

// Fallback text for every formatted attribute reading. Because findFileWithUID compares number
// texts, a node without attributes matches only a search for this exact text.
constexpr const char* kInvalid = "(invalid attribute)";

// Path components as the platform's path rules give them: separated by "/", empty pieces
// (a leading, doubled or trailing "/") ignored.
std::vector<std::string> components(const std::string& path) {
    // Example: "/a//b/" skips the empty pieces at 0, 3 and 6 and yields {"a", "b"}; the `start <=
    // size` test lets the piece after the last slash be checked.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string lastComponent(const std::string& path) {
    auto parts = components(path);
    // Keeps an empty path empty, while a path made only of slashes ("/", "//") names the root as
    // "/".
    if (parts.empty()) return path.empty() ? "" : "/";
    return parts.back();
}

std::string dateText(std::chrono::system_clock::time_point t) {
    DateFormatter f;
    f.dateStyle = DateFormatter::Style::mediumStyle;
    f.timeStyle = DateFormatter::Style::mediumStyle;
    // A fixed locale keeps date texts the same whatever the user's settings.
    f.localeIdentifier = "en_US";
    return f.string(t);
}

std::string timeText(std::chrono::system_clock::time_point t) {
    // Seconds since the epoch as a double, in fmt's shortest round-trip form.
    return fmt::format("{}", std::chrono::duration<double>(t.time_since_epoch()).count());
}

}  // namespace

void File::setSubpath(std::string value) {
    subpath_ = std::move(value);
    setSubpathDepth();
}

void File::setSubpathDepth() {
    const auto n = static_cast<std::int64_t>(components(subpath_).size());
    // Example: "" and "a" give 0, and "a/b" gives 1; the check keeps an empty subpath from giving
    // -1.
    _indent = n == 0 ? 0 : n - 1;
}

// For the browsed folder (empty subpath) this ends in a trailing "/".
std::string File::getFilePath() const { return rootpath + "/" + subpath_; }

std::string File::getFileName() const {
    // The browsed folder has no subpath, so it is named after the last component of rootpath.
    return subpath_.empty() ? lastComponent(rootpath) : lastComponent(subpath_);
}

std::string File::getFileExtension() const {
    // Only the last "." counts: "archive.tar.gz" gives "gz" and ".hidden" gives "hidden". A dot in
    // a folder name ("a.d/file") does not count, because only the last component is searched.
    const std::string name = lastComponent(subpath_);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string File::getParentPath() const {
    auto parts = components(subpath_);
    // Example: "a/b/c" gives "a/b"; a leading "/" is dropped because components() ignores empty
    // pieces.
    if (parts.size() <= 1) return "";
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::int64_t File::getSystemFileNumber() const {
    return attributes ? static_cast<std::int64_t>(attributes->systemFileNumber) : -1;
}

std::string File::getSystemFileNumberFormatted() const {
    return attributes ? std::to_string(attributes->systemFileNumber) : kInvalid;
}

std::chrono::system_clock::time_point File::getModificationDate() const {
    // Without attributes, each call returns a fresh now(), so two calls differ.
    return attributes ? attributes->modificationDate : std::chrono::system_clock::now();
}

std::string File::getModifiedDateFormatted() const {
    return attributes ? dateText(attributes->modificationDate) : kInvalid;
}

std::chrono::system_clock::time_point File::getCreationDate() const {
    return attributes ? attributes->creationDate : std::chrono::system_clock::now();
}

std::string File::getCreationDateFormatted() const {
    return attributes ? dateText(attributes->creationDate) : kInvalid;
}

std::int64_t File::getFileSize() const { return attributes ? static_cast<std::int64_t>(attributes->size) : -1; }

std::string File::getFileSizeFormatted() const {
    // Reached only when attributes exist, so getFileSize never gives -1 here.
    return attributes ? ByteCountFormatter::string(getFileSize(), ByteCountFormatter::CountStyle::file) : kInvalid;
}

// self() needs the node to be owned by a shared_ptr, as the header's make_shared rule ensures.
void File::makeExpandedList(std::vector<std::shared_ptr<File>>& list) { list.push_back(self()); }

// A file ignores `value` and always stays collapsed.
void File::setExpanded(bool value) { _expanded = isDirectory ? value : false; }

void File::findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) {
    const std::string number = getSystemFileNumberFormatted();
    if (uid != number) return;
    found = self();
    writeLine(std::string(isDirectory ? "FileTree: The following folder was found: "
                                      : "FileTree: The following file was found: ") +
              " " + number + " " + getFileName());
}

// A negative count gives no tabs.
std::string File::tabs(std::int64_t n) const { return std::string(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), '\t'); }

void File::xml(std::string& result, std::int64_t indent) {
    // The tab count comes from the `indent` argument, but the depth attribute comes from _indent.
    result += "\n" + tabs(indent) + "<file name='" + getFileName() + "' size='" + getFileSizeFormatted() +
              "' created='" + getCreationDateFormatted() + "' modified='" + getModifiedDateFormatted() +
              "' depth='" + std::to_string(_indent) + "' />";
}

void File::list(std::string& result) {
    // Without attributes the id becomes "-1", not kInvalid.
    const std::string id = std::to_string(getSystemFileNumber());
    if (!isDirectory) {
        result += tabs(_indent) + "<file id='" + id + "' name='" + getFileName() + "' size='" +
                  getFileSizeFormatted() + "' created='" + getCreationDateFormatted() + "' modified='" +
                  getModifiedDateFormatted() + "' depth='" + std::to_string(_indent) + "' />";
    } else {
        // Folders carry their subpath in place of a size.
        result += tabs(_indent) + "<folder id='" + id + "' name='" + getFileName() + "' subpath='" + subpath_ +
                  "' created='" + getCreationDateFormatted() + "' modified='" + getModifiedDateFormatted() +
                  "' depth='" + std::to_string(_indent) + "' />";
    }
}

std::string File::describeParent() const {
    const auto p = parent.lock();
    // The text is "nil" both when there is no parent and when the parent has been released.
    if (!p) return "nil";
    return fmt::format("{}(id: {}, subpath: \"{}\")", p->isDirectory ? "Folder" : "File", p->getID(), p->subpath());
}

std::string File::describeAttributes() const {
    if (!attributes) return "[:]";
    const auto& a = *attributes;
    // Permissions are shown in octal (420 becomes "644"), and dates as epoch seconds.
    return fmt::format(
        "[NSFileType: {}, NSFileSize: {}, NSFileSystemFileNumber: {}, NSFileCreationDate: {}, "
        "NSFileModificationDate: {}, NSFilePosixPermissions: {:o}]",
        fileTypeName(a.type), a.size, a.systemFileNumber, timeText(a.creationDate), timeText(a.modificationDate),
        a.posixPermissions);
}

void File::fieldLine(const std::string& label, const std::string& type, const std::string& value) const {
    writeLine(tabs(_indent) + "<item id=" + getIDFormatted() + " label='" + label + "' type='" + type + "' value='" +
              value + "' />");
}

void File::dumpFields() {
    fieldLine("uid", "NSNumber", std::to_string(uid));
    fieldLine("parent", "Optional<File>", describeParent());
    fieldLine("rootpath", "String", rootpath);
    fieldLine("subpath", "String", subpath_);
    fieldLine("exists", "Bool", boolText(exists));
    fieldLine("isDirectory", "Bool", boolText(isDirectory));
    fieldLine("isWritable", "Bool", boolText(isWritable));
    fieldLine("isReadeble", "Bool", boolText(isReadeble));
    fieldLine("isExecutable", "Bool", boolText(isExecutable));
    fieldLine("isDeleteble", "Bool", boolText(isDeleteble));
    fieldLine("attributes", "Dictionary<NSFileAttributeKey, Any>", describeAttributes());
}

// Writes the filename line, the base class line and the combined field line, then the per-field
// lines from the virtual dumpFields.
void File::dumpout() {
    const std::string t = tabs(_indent);
    writeLine(t + "<item id=" + getIDFormatted() + " filename='" + getFileName() + "' />");
    writeLine(t + baseDumpLine());
    writeLine(t + "<item id=" + getIDFormatted() + " uid=" + std::to_string(uid) + " parent='" + describeParent() +
              "' rootpath='" + rootpath + "' subpath='" + subpath_ + "' exists=" + boolText(exists) +
              " isDirectory=" + boolText(isDirectory) + " isWritable=" + boolText(isWritable) +
              " isReadeble=" + boolText(isReadeble) + " isExecutable=" + boolText(isExecutable) +
              " isDeleteble=" + boolText(isDeleteble) + " attributes='" + describeAttributes() + "' />");
    dumpFields();
}
