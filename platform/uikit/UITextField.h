// A one-line text entry: its text (or, while that is empty, a grey placeholder) drawn in a
// bordered box. A tap makes it the first responder, the one field that receives typed text
// (`insertText`, `deleteBackward`), which the window backends feed from the keyboard.
// Editing sends valueChanged. [main-thread]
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

    // Makes this field (or none) the one that receives typed text.
    void becomeFirstResponder();
    void resignFirstResponder();
    bool isFirstResponder() const;
    // The field that receives typed text, or null.
    static std::shared_ptr<UITextField> firstResponder();

    // Appends typed text (invalid UTF-8 and control characters are dropped).
    void insertText(std::string_view typed);
    // Removes the last character (a whole UTF-8 sequence).
    void deleteBackward();

    void touchUp(CGPoint location) override;
    void draw(CGRect rect) override;
};
