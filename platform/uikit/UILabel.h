// A view that shows one text: wrapped to the label's width (or, with a truncating or clipping
// line-break mode, on one line, an ellipsis where it is cut), aligned, centred vertically in
// the bounds and cut at its edges. [main-thread]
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
    NSLineBreakMode lineBreakMode = NSLineBreakMode::byWordWrapping;

    // How the text lays out in the label's bounds as it is drawn (no lines without a text).
    NSTextLayoutFacts laidOutText() const;

    void draw(CGRect rect) override;

private:
    std::optional<std::string> text_;
};
