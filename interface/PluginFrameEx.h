// The background plate of the plug-in's interface: one rounded rectangle, inset 2 points from
// the view's edges with corners of radius 4, filled with the grey of the display contrast.
// `PluginFrameEx` is the view; `PluginFrameBaseEx` holds the drawing state and draws into the
// current graphics context. [main-thread]
#pragma once

#include <optional>

#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIControl.h"

class PluginFrameBaseEx {
public:
    // How a rectangle is fitted into a target, always centred.
    enum class ResizingBehavior : int { uniformMinimum = 0, uniformMaximum = 1, perAxis = 2, unscaled = 3 };
    // None for raw values outside 0..3.
    static std::optional<ResizingBehavior> resizingBehavior(int rawValue);
    // The fitted rectangle; records the factors in `instance.viewScale` (not when `rect` equals
    // `target` or the target is the zero rectangle: then `rect` comes back unchanged).
    static CGRect apply(ResizingBehavior behavior, CGRect rect, CGRect target, PluginFrameBaseEx& instance);

    CGFloat contrast = 0.25;  // grey level of the plate
    UIColor mainColor = UIColor::lightGray();
    CGSize viewScale{1.0, 1.0};

    // Fills the plate for `frame` (default 0, 0, 512, 384).
    virtual void draw(CGRect frame = CGRect(0, 0, 512, 384), ResizingBehavior resizing = ResizingBehavior::uniformMinimum);
    virtual ~PluginFrameBaseEx() = default;
};

class PluginFrameEx : public UIControl {
public:
    PluginFrameEx();
    explicit PluginFrameEx(CGRect frame);

    float contrast() const { return contrast_; }
    const UIColor& mainColor() const { return mainColor_; }
    PluginFrameBaseEx& baseClass() { return baseClass_; }

    // The plate's grey level (0 black, 1 white; not clamped).
    virtual void setContrast(float value);
    // Stored in the drawing object; the plate does not use it.
    virtual void setColor(const UIColor& value);

    void draw(CGRect rect) override;

private:
    void construct();
    float contrast_ = 0.15f;
    UIColor mainColor_ = UIColor::lightGray();
    PluginFrameBaseEx baseClass_;
};
