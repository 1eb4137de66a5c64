// A one-line text entry: its text (or, while that is empty, a grey placeholder) drawn in a
// bordered box. A tap makes it the first responder, the one field that receives typed text
// (`insertText`, `deleteBackward`), which the window backends feed from the keyboard.
// Editing sends valueChanged. As in desktop dialogs, a field that takes the keyboard with text
// in it has that text selected (drawn on a highlight), so typing replaces it and Backspace
// clears it; `selectAll` (Ctrl+A) selects it again, and a click into the field being edited
// drops the selection, leaving the caret at the end. [main-thread]
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIControl.h"

class UITextField : public UIControl {
public:
    UITextField() = default;
    explicit UITextField(CGRect frame) : UIControl(frame) {}
    ~UITextField() override;

    std::optional<std::string> text;
    std::optional<std::string> placeholder;
    UIFont font = UIFont::systemFont(13);
    UIColor textColor = UIColor::black();

    // Makes this field the one that receives typed text; a field that was not already so
    // selects all of its text.
    void becomeFirstResponder();
    void resignFirstResponder();
    bool isFirstResponder() const;
    // The field that receives typed text, or null.
    static std::shared_ptr<UITextField> firstResponder();

    // Appends typed text, or replaces the selected text with it (invalid UTF-8 and control
    // characters are dropped).
    void insertText(std::string_view typed);
    // Removes the last character (a whole UTF-8 sequence), or the selected text.
    void deleteBackward();
    // Selects the whole text (nothing when it is empty).
    void selectAll();
    // Drops the selection, leaving the caret at the end: typing adds to the text and Backspace
    // takes its last character (a text kept to be mended, not replaced).
    void placeCaretAtEnd();
    // Whether the field's text is selected (it is then being edited and not empty).
    bool isTextSelected() const;

    void touchUp(CGPoint location) override;
    void draw(CGRect rect) override;

private:
    bool allSelected_ = false;
};
