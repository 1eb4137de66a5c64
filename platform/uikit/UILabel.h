// A view that shows one text: wrapped to the label's width, aligned, centred vertically in the
// bounds and cut at its edges. [main-thread]
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIView.h"

class UILabel : public UIView {
public:
    UILabel() = default;
    explicit UILabel(CGRect frame) : UIView(frame) {}

    std::optional<std::string> text() const { return text_; }
    void setText(std::optional<std::string> text) {
        text_ = std::move(text);
        setNeedsDisplay();
    }
    UIFont font = UIFont::systemFont(17);
    UIColor textColor = UIColor::black();
    NSTextAlignment textAlignment = NSTextAlignment::natural;

    void draw(CGRect rect) override;

private:
    std::optional<std::string> text_;
};
