// The parameter panel control: the view that shows the plug-in's parameter rows. It draws
// nothing itself; its drawing model (`baseClass`, a QOVParametricViewBase) paints the panel into
// the whole bounds at every draw. The view controller sets the caption, the emphasis colour and
// the contrast, and delivers every parameter value through `setParameter(address:value:)`,
// which stores it normalised into the model. Edits made on the panel reach the delegate.
// The view controller and the delegate are held weakly (they own the panel).
// [main-thread] throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interface/QOVParametricViewBase.h"
#include "interface/QOVParametricViewSource.h"
#include "platform/uikit/UIControl.h"

// Receives the panel's edits. [main-thread]
class QOVParametricViewDelegate {
public:
    virtual ~QOVParametricViewDelegate() = default;
    // A writable parameter was set (value in its own units), or a MIDI-controller assignment
    // changed (address + 10000, controller number 0..127, or kNoController: none).
    virtual void onQOVParametricViewParameter(std::int64_t address, float value) = 0;
    // The row of a parameter that cannot be written was dragged; its value, unchanged.
    virtual void onQOVParametricViewParameterReadOnly(std::int64_t address, float value) = 0;
    // A view option: address 0 carries the display contrast; 1000 with 0 follows every scroll step.
    virtual void onQOVParametricViewOption(std::int64_t address, float value) = 0;
};

class QOVParametricView : public UIControl {
public:
    QOVParametricView();
    explicit QOVParametricView(CGRect frame);

    // The source of the parameter list; setting it also sets the drawing model's.
    std::shared_ptr<QOVParametricViewSource> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<QOVParametricViewSource>& viewController);
    std::weak_ptr<QOVParametricViewDelegate> delegate;

    // The drawing model, created with the control and never replaced.
    QOVParametricViewBase& baseClass() { return *baseClass_; }
    bool isLocked() const { return isLocked_; }
    // Touch editing marks the panel locked from touch down to touch up or cancel; while locked,
    // incoming values do not move the rows.
    void setLocked(bool locked) { isLocked_ = locked; }
    const std::string& currentEditingMode() const { return currentEditingMode_; }
    CGFloat scaler = 1.0;

    // Frame outline, banner and range texts in the grey 1 - contrast (not clamped).
    void setContrast(CGFloat contrast);
    void setCaption(const std::string& name);
    // The emphasis colour; the signal colour keeps the one it got at construction.
    void setColor(const UIColor& color);
    // The current value of one parameter, in its own units. Address 0 also reaches the
    // delegate as the contrast option. Values are normalised into the row; values that are not
    // a number store 0.
    void setParameter(std::int64_t address, float value);

    // Parameter units <-> row value 0..1 (32-bit).
    static float realValueToNormal(float realVal, float minVal, float maxVal);
    static float normalValueToReal(float normalVal, float minVal, float maxVal);

    void draw(CGRect rect) override;

    // The assignment value that names no controller (the unit drives a parameter only from
    // controllers 0..127). The MIDI field runs 0..127 and then, one step past 127, "no CC":
    // a drag past the top removes the assignment, and a drag from "no CC" down comes to 127.
    static constexpr float kNoController = 255;

    // Touch editing: a touch on a row's slider or switch drags its value, on its MIDI label
    // the assigned controller number, on the scroll bar the scroll position. Only the first
    // touch of a set is used. Points are taken into the design space of the last draw (the
    // centring offset subtracted, then divided by the scale).
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    CGPoint startLocationForTesting() const { return startLocation; }
    CGFloat valueParameterForTesting() const { return valueParameter; }

protected:
    std::weak_ptr<QOVParametricViewSource> viewController_;
    bool isLocked_ = false;
    std::string currentEditingMode_;
    std::unique_ptr<QOVParametricViewBase> baseClass_;
    CGPoint startLocation{0, 0};
    CGFloat valueParameter = 0;
    CGFloat valueOffset = 0;

private:
    void construct();
    // Classifies a design-space point into the editing mode.
    void setCurrentMode(CGPoint location);
    // The touch's point in the panel's design space.
    CGPoint designPoint(const UITouch& touch) const;
    // Both guards of the touch handlers; false (with the guard's line) when one is missing.
    bool guardsPass();
};
