// A push button: a title drawn centred in the button's colour (dimmed while highlighted or
// disabled). Taps arrive as touch up inside. [main-thread]
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIControl.h"

class UIButton : public UIControl {
public:
    UIButton() = default;
    explicit UIButton(CGRect frame) : UIControl(frame) {}

    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> title) {
        title_ = std::move(title);
        setNeedsDisplay();
    }
    UIFont titleFont = UIFont::systemFont(15);
    UIColor tintColor = UIColor(0.0, 0.478, 1.0, 1.0);

    void draw(CGRect rect) override;

private:
    std::optional<std::string> title_;
};
