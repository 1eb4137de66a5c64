#include "presets/FileTree.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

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

// A folder the user can list and enter, or a regular file the user can read (as the walk
// found them).
bool isOpenableFolderOrFile(const File& node) {
    if (!node.attributes) return false;
    if (node.attributes->type == FileType::directory) return node.isReadeble && node.isExecutable;
    return node.attributes->type == FileType::regular && node.isReadeble;
}

void prune(Folder& folder) {
    std::erase_if(folder.children, [](const std::shared_ptr<File>& child) { return !isOpenableFolderOrFile(*child); });
    for (const auto& child : folder.children) {
        if (auto sub = std::dynamic_pointer_cast<Folder>(child)) prune(*sub);
    }
}

// One step of a name in the browser's order: a run of digits counts as its number, a letter
// as its base letter in lower case (accents and case set aside), any other character as
// itself. Number runs sort where the digit '0' sorts among the characters.
struct OrderStep {
    char32_t character = 0;      // folded; '0' for a number run
    std::string_view digits;     // the run without leading zeros (number runs only)
};

// Decodes the UTF-8 character at `pos` and advances; an invalid byte stands for itself.
char32_t nextCharacter(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || pos + length > text.size()) {
        ++pos;
        return lead;
    }
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return c;
}

// Base letters of U+00C0-U+00FF ('\0': no letter, sorts as itself); the ligatures and the
// sharp s give their first letter here, their second comes from secondLetter().
constexpr char kLatin1Base[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuytsaaaaaaaceeeeiiiidnooooo\0ouuuuyty";
// Base letters of U+0100-U+017F, in order.
constexpr char kLatinExtendedABase[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkklllllll"
    "lllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";

static_assert(sizeof kLatin1Base == 0x40 + 1 && sizeof kLatinExtendedABase == 0x80 + 1);

// The character with case and accents set aside: ASCII, Latin-1 and Latin Extended-A letters
// give their base letter, Greek and Cyrillic capitals their small letter.
char32_t folded(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    if (c >= 0xC0 && c <= 0xFF && kLatin1Base[c - 0xC0] != '\0') return static_cast<unsigned char>(kLatin1Base[c - 0xC0]);
    if (c >= 0x100 && c <= 0x17F) return static_cast<unsigned char>(kLatinExtendedABase[c - 0x100]);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;   // Greek capitals
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                   // Cyrillic capitals
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;                   // Cyrillic capitals with marks
    return c;
}

// The second letter of a character that sorts as two (æ as "ae", ß as "ss"), else 0.
char32_t secondLetter(char32_t c) {
    switch (c) {
        case 0xC6: case 0xE6: return 'e';                  // Æ æ
        case 0xDE: case 0xFE: return 'h';                  // Þ þ
        case 0xDF: return 's';                             // ß
        case 0x132: case 0x133: return 'j';                // Ĳ ĳ
        case 0x152: case 0x153: return 'e';                // Œ œ
        default: return 0;
    }
}

// Combining accents (as names written in decomposed form carry them) are set aside.
bool isCombiningMark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

// Walks a name step by step.
struct StepCursor {
    std::string_view text;
    std::size_t pos = 0;
    char32_t pending = 0;  // the second letter of the character before
};

// The next step of the cursor's name, or nullopt at the end.
std::optional<OrderStep> nextStep(StepCursor& cursor) {
    if (cursor.pending != 0) return OrderStep{std::exchange(cursor.pending, 0), {}};
    const std::string_view text = cursor.text;
    std::size_t& pos = cursor.pos;
    while (pos < text.size()) {
        if (text[pos] >= '0' && text[pos] <= '9') {
            std::size_t end = pos;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            std::size_t start = pos;
            while (start + 1 < end && text[start] == '0') ++start;
            pos = end;
            return OrderStep{U'0', text.substr(start, end - start)};
        }
        const char32_t c = nextCharacter(text, pos);
        if (isCombiningMark(c)) continue;
        cursor.pending = secondLetter(c);
        return OrderStep{folded(c), {}};
    }
    return std::nullopt;
}

// <0, 0, >0 as step `a` sorts before, with or after step `b`.
int compareSteps(const OrderStep& a, const OrderStep& b) {
    if (a.character != b.character) return a.character < b.character ? -1 : 1;
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
    return a.digits.compare(b.digits);
}

void sortFolder(Folder& folder) {
    std::stable_sort(folder.children.begin(), folder.children.end(),
                     [](const std::shared_ptr<File>& a, const std::shared_ptr<File>& b) {
                         return FileTree::isBeforeInNameOrder(a->getFileName(), b->getFileName());
                     });
    for (const auto& child : folder.children) {
        if (auto sub = std::dynamic_pointer_cast<Folder>(child)) sortFolder(*sub);
    }
}

}  // namespace

namespace {

// <0, 0, >0 as `a` sorts before, with or after `b`, step by step.
int compareNames(std::string_view a, std::string_view b) {
    StepCursor left{a}, right{b};
    for (;;) {
        const auto x = nextStep(left);
        const auto y = nextStep(right);
        if (!x || !y) return x ? 1 : y ? -1 : 0;  // a name that starts the other comes first
        if (const int order = compareSteps(*x, *y); order != 0) return order;
    }
}

// The name without its extension (a leading dot starts no extension), and the extension.
std::pair<std::string_view, std::string_view> stemAndExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

bool FileTree::isBeforeInNameOrder(std::string_view a, std::string_view b) {
    // The name first, then its kind: "Echo.aupreset" before "Echo 2.aupreset".
    const auto [stemA, extensionA] = stemAndExtension(a);
    const auto [stemB, extensionB] = stemAndExtension(b);
    if (const int order = compareNames(stemA, stemB); order != 0) return order < 0;
    if (const int order = compareNames(extensionA, extensionB); order != 0) return order < 0;
    // Equal but for case, accents or leading zeros: a fixed order by the bytes.
    return a < b;
}

void FileTree::keepOnlyOpenableFoldersAndFiles() {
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
