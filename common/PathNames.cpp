/*
 * Validates outside names as single path components and builds an item URL only when it stays
 * directly inside its folder. Also offers ASCII upper-casing and control-character escaping for
 * names.
 */
#include "common/PathNames.h"

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Bytes are tested as unsigned, so UTF-8 bytes of 0x80 and above pass.
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::optional<URL> itemURL(const URL& folder, std::string_view name) {
    if (!isSafePathComponent(name)) return std::nullopt;
    const URL item = folder.appendingPathComponent(name, false);
    const std::string base = folder.standardized().path();
    // Second check after the name test: once standardized, the item's parent must equal the
    // standardized folder path.
    if (item.standardized().deletingLastPathComponent().path() != base) return std::nullopt;
    return item;
}

std::string uppercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string printableName(std::string_view name) {
    std::string text;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            text += "\\x";
            // Each control byte becomes four characters; a tab (0x09) becomes \x09.
            text += hex[c >> 4];
            text += hex[c & 0xF];
        } else {
            text += char(c);
        }
    }
    return text;
}
