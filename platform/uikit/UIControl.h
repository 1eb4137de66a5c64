// Controls: views that send actions for control events (touch up inside, value changed) to the
// targets added for them, in the order they were added. Subclasses that handle touches
// themselves override the touch entries; the base class only tracks highlighting.
// [main-thread]
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/uikit/UIView.h"

enum class UIControlEvents : std::uint32_t {
    touchDown = 1u << 0,
    touchUpInside = 1u << 6,
    touchUpOutside = 1u << 7,
    touchCancel = 1u << 8,
    valueChanged = 1u << 12,
    primaryActionTriggered = 1u << 13,
};

class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender)>;

    UIControl() = default;
    explicit UIControl(CGRect frame) : UIView(frame) {}

    bool isEnabled = true;
    bool isHighlighted = false;
    bool isSelected = false;

    // Adds `action` for every event set in `events` (a mask of UIControlEvents bits).
    void addTarget(Action action, std::uint32_t events);
    void addTarget(Action action, UIControlEvents event) { addTarget(std::move(action), static_cast<std::uint32_t>(event)); }
    // Calls every action registered for `event`, in order. Disabled controls send nothing.
    void sendActions(UIControlEvents event);

    // Touch entries with the touch location in the control's bounds space. The base class
    // highlights between down and up and sends touch up inside when the touch ends inside.
    virtual void touchDown(CGPoint location);
    virtual void touchMoved(CGPoint location);
    virtual void touchUp(CGPoint location);
    virtual void touchCancelled();

    // Window touches, mapped onto the entries above with the first touch's location.
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

private:
    struct Target {
        Action action;
        std::uint32_t events;
    };
    std::vector<Target> targets_;
};
