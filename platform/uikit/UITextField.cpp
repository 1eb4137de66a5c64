/*
 * Implements the one-line field's editing. A single process-wide weak pointer names the field that
 * receives typed text, and `allSelected_` marks its whole text as selected. becomeFirstResponder
 * moves that pointer and clears the previous field's flag. insertText keeps only valid,
 * non-control UTF-8 and then replaces or appends; deleteBackward clears the selection or drops the
 * last sequence; both send valueChanged. `isTextSelected` also needs text and focus, so a flag
 * left on an unfocused field changes nothing.
 */
#include "platform/uikit/UITextField.h"

#include <algorithm>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIBezierPath.h"

namespace {
// Created on first use; being weak, a destroyed field stops being the responder, because lock()
// then gives null.
std::weak_ptr<UITextField>& responder() {
    static std::weak_ptr<UITextField> field;
    return field;
}

// Length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    // Continuation bytes 0x80–0xBF, 0xC0, 0xC1 and anything above 0xF4 give 0 and cannot start a
    // sequence; 0xE2, for example, gives 3.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}
}  // namespace

UITextField::~UITextField() = default;

void UITextField::becomeFirstResponder() {
    auto self = std::static_pointer_cast<UITextField>(shared_from_this());
    // Only a change of responder selects the text; calling this again on the current responder
    // leaves allSelected_ as it is.
    if (auto old = responder().lock(); old != self) {
        if (old) {
            old->allSelected_ = false;
            old->setNeedsDisplay();
        }
        // Taking the keyboard selects what the field holds: typing replaces a proposed text.
        allSelected_ = true;
    }
    responder() = self;
    setNeedsDisplay();
}

void UITextField::resignFirstResponder() {
    // Clears the shared pointer only when this field holds it, so resigning another field leaves
    // the current responder in place.
    if (isFirstResponder()) responder().reset();
    allSelected_ = false;
    setNeedsDisplay();
}

void UITextField::selectAll() {
    allSelected_ = true;
    setNeedsDisplay();
}

void UITextField::placeCaretAtEnd() {
    allSelected_ = false;
    setNeedsDisplay();
}

bool UITextField::isTextSelected() const { return allSelected_ && text && !text->empty() && isFirstResponder(); }

bool UITextField::isFirstResponder() const { return responder().lock().get() == this; }

std::shared_ptr<UITextField> UITextField::firstResponder() { return responder().lock(); }

void UITextField::insertText(std::string_view typed) {
    std::string accepted;
    for (std::size_t i = 0; i < typed.size();) {
        const auto lead = static_cast<unsigned char>(typed[i]);
        const std::size_t n = sequenceLength(lead);
        // The sequence must fit in the remaining bytes, and each byte after the lead must have the
        // form 10xxxxxx.
        bool valid = n != 0 && i + n <= typed.size();
        for (std::size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(typed[i + k]) & 0xC0) == 0x80;
        // A bad byte is skipped on its own and decoding resumes at the next byte; a stray 0xFF
        // between two letters is dropped and both letters are kept.
        if (!valid) {
            ++i;
            continue;
        }
        // ASCII control bytes, newline and tab among them, and DEL are dropped, which keeps the
        // text on one line.
        if (n == 1 && (lead < 0x20 || lead == 0x7F)) {
            ++i;
            continue;
        }
        accepted.append(typed.substr(i, n));
        i += n;
    }
    // When nothing is accepted, the text and selection stay unchanged and no valueChanged is sent.
    if (accepted.empty()) return;
    // A selected text is replaced whole; otherwise the input is appended at the end, the caret's
    // only position.
    text = (isTextSelected() ? std::string() : text.value_or("")) + accepted;
    allSelected_ = false;
    setNeedsDisplay();
    sendActions(UIControlEvents::valueChanged);
}

void UITextField::deleteBackward() {
    if (!text || text->empty()) return;
    if (isTextSelected()) {
        text->clear();
    } else {
        // Steps back over continuation bytes to the lead byte. For example, "a" plus a 3-byte
        // sequence has size 4: end starts at 3, stops at 1, and erase(1) leaves "a".
        std::size_t end = text->size() - 1;
        while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
        text->erase(end);
    }
    allSelected_ = false;
    setNeedsDisplay();
    sendActions(UIControlEvents::valueChanged);
}

void UITextField::touchUp(CGPoint location) {
    // A touch that ends outside the bounds does not focus the field, but the base touchUp runs in
    // every case.
    if (isEnabled && bounds().contains(location)) {
        // A click into the field being edited puts the caret at the end instead.
        if (isFirstResponder()) {
            placeCaretAtEnd();
        } else {
            becomeFirstResponder();
        }
    }
    UIControl::touchUp(location);
}

void UITextField::draw(CGRect rect) {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    UIBezierPath box(rect.insetBy(0.5, 0.5), 5);
    UIColor::white().setFill();
    box.fill();
    (isFirstResponder() ? UIColor(0.0, 0.478, 1.0, 1.0) : UIColor(0.75, 1.0)).setStroke();
    // The stroke colour was chosen above by focus: blue while this field is the responder, grey
    // otherwise.
    box.lineWidth = 1;
    box.stroke();

    const bool empty = !text || text->empty();
    const std::string& shown = empty ? placeholder.value_or("") : *text;
    if (!shown.empty()) {
        const NSStringAttributes attributes{font, empty ? UIColor(0.6, 1.0) : textColor, NSTextAlignment::left};
        const CGRect inner = rect.insetBy(6, 0);
        const CGFloat h = font.lineHeight();
        context->clip(inner);
        // One line: a long text keeps its end in view, as an entry field scrolls while typing.
        const CGFloat w = boundingRect(shown, {0, 0}, attributes).width();
        // A placeholder always starts at the left. A text wider than the box is shifted so its end
        // meets the right edge: inner from 6 to 106 and text 150 wide give x = 106 - 150 = -44.
        const CGFloat x = (!empty && w > inner.width()) ? inner.maxX() - w : inner.minX();
        // The highlight is clamped to the visible part of the text, plus one point on each side.
        if (isTextSelected()) {
            // The selection highlight, as desktop fields draw it, just around the text.
            UIColor(0.70, 0.84, 1.0, 1.0).setFill();
            const CGFloat top = inner.minY() + (inner.height() - h) / 2;
            context->fill(CGRect(std::max(x, inner.minX()) - 1, top, std::min(w, inner.width()) + 2, h));
        }
        ::draw(shown, CGRect(x, inner.minY() + (inner.height() - h) / 2, std::max(w, inner.width()) + 1, h),
               attributes);
    }
    context->restoreGState();
}
