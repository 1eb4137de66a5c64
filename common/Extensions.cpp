/*
 * Free helpers over platform types that share no state. A four-character code becomes text byte by
 * byte, with high bytes looked up in a read-only table. Colour components are read by building a
 * CIColor per call. A view is pinned to its superview with four edge constraints. Names are built
 * from the process's globally unique string.
 */
#include "common/Extensions.h"

#include "platform/foundation/ProcessInfo.h"

namespace {

// Upper half of Mac OS Roman (bytes 0x80-0xFF) in UTF-8; 0xF0 is the private-use U+F8FF.
constexpr const char* kMacRomanHigh[128] = {
    "\xC3\x84", "\xC3\x85", "\xC3\x87", "\xC3\x89", "\xC3\x91", "\xC3\x96", "\xC3\x9C", "\xC3\xA1",
    "\xC3\xA0", "\xC3\xA2", "\xC3\xA4", "\xC3\xA3", "\xC3\xA5", "\xC3\xA7", "\xC3\xA9", "\xC3\xA8",
    "\xC3\xAA", "\xC3\xAB", "\xC3\xAD", "\xC3\xAC", "\xC3\xAE", "\xC3\xAF", "\xC3\xB1", "\xC3\xB3",
    "\xC3\xB2", "\xC3\xB4", "\xC3\xB6", "\xC3\xB5", "\xC3\xBA", "\xC3\xB9", "\xC3\xBB", "\xC3\xBC",
    "\xE2\x80\xA0", "\xC2\xB0", "\xC2\xA2", "\xC2\xA3", "\xC2\xA7", "\xE2\x80\xA2", "\xC2\xB6", "\xC3\x9F",
    "\xC2\xAE", "\xC2\xA9", "\xE2\x84\xA2", "\xC2\xB4", "\xC2\xA8", "\xE2\x89\xA0", "\xC3\x86", "\xC3\x98",
    "\xE2\x88\x9E", "\xC2\xB1", "\xE2\x89\xA4", "\xE2\x89\xA5", "\xC2\xA5", "\xC2\xB5", "\xE2\x88\x82", "\xE2\x88\x91",
    "\xE2\x88\x8F", "\xCF\x80", "\xE2\x88\xAB", "\xC2\xAA", "\xC2\xBA", "\xCE\xA9", "\xC3\xA6", "\xC3\xB8",
    "\xC2\xBF", "\xC2\xA1", "\xC2\xAC", "\xE2\x88\x9A", "\xC6\x92", "\xE2\x89\x88", "\xE2\x88\x86", "\xC2\xAB",
    "\xC2\xBB", "\xE2\x80\xA6", "\xC2\xA0", "\xC3\x80", "\xC3\x83", "\xC3\x95", "\xC5\x92", "\xC5\x93",
    "\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98", "\xE2\x80\x99", "\xC3\xB7", "\xE2\x97\x8A",
    "\xC3\xBF", "\xC5\xB8", "\xE2\x81\x84", "\xE2\x82\xAC", "\xE2\x80\xB9", "\xE2\x80\xBA", "\xEF\xAC\x81", "\xEF\xAC\x82",
    "\xE2\x80\xA1", "\xC2\xB7", "\xE2\x80\x9A", "\xE2\x80\x9E", "\xE2\x80\xB0", "\xC3\x82", "\xC3\x8A", "\xC3\x81",
    "\xC3\x8B", "\xC3\x88", "\xC3\x8D", "\xC3\x8E", "\xC3\x8F", "\xC3\x8C", "\xC3\x93", "\xC3\x94",
    "\xEF\xA3\xBF", "\xC3\x92", "\xC3\x9A", "\xC3\x9B", "\xC3\x99", "\xC4\xB1", "\xCB\x86", "\xCB\x9C",
    "\xC2\xAF", "\xCB\x98", "\xCB\x99", "\xCB\x9A", "\xC2\xB8", "\xCB\x9D", "\xCB\x9B", "\xCB\x87",
};

}  // namespace

// Walks the code from its most significant byte down (shifts 24, 16, 8, 0), so 0x61756D66 yields
// 'a', 'u', 'm', 'f' in that order.
std::string stringValue(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        // Bytes below 0x80 are copied as single chars, a zero byte included, which lands as an
        // embedded NUL rather than ending the text.
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // A high byte indexes the table by its offset from 0x80, so byte 0x80 reads entry 0;
            // entries are multi-byte UTF-8, so the result can be longer than four bytes.
            text += kMacRomanHigh[byte - 0x80];
        }
    }
    return text.empty() ? "FAIL" : text;
}

// Each call builds a new CIColor from the colour and returns one component, so reading all four
// builds four.
double redValue(const UIColor& color) { return CIColor(color).red(); }
double greenValue(const UIColor& color) { return CIColor(color).green(); }
double blueValue(const UIColor& color) { return CIColor(color).blue(); }
double alphaValue(const UIColor& color) { return CIColor(color).alpha(); }

void pinToSuperviewEdges(UIView& view) {
    auto superview = view.superview();
    // Returns without touching the view when it has no superview, so autoresizing translation
    // stays on in that case.
    if (!superview) return;
    // Turned off before activating, so that constraints generated from the autoresizing mask
    // cannot conflict with the four edge constraints.
    view.translatesAutoresizingMaskIntoConstraints = false;
    // Activated as one batch; nothing removes earlier constraints, so calling twice leaves
    // duplicates.
    NSLayoutConstraint::activate({
        view.topAnchor().constraint(superview->topAnchor()),
        view.leadingAnchor().constraint(superview->leadingAnchor()),
        view.bottomAnchor().constraint(superview->bottomAnchor()),
        view.trailingAnchor().constraint(superview->trailingAnchor()),
    });
}

// Without a prefix the unique string is returned as is; with prefix "take" the result is "take-"
// followed by it, and an empty prefix still yields a leading hyphen.
std::string uniqueName(std::optional<std::string_view> withPrefix) {
    const std::string unique = ProcessInfo::processInfo().globallyUniqueString();
    if (!withPrefix) return unique;
    return std::string(*withPrefix) + "-" + unique;
}
