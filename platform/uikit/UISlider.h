// A horizontal slider: a value between a minimum and a maximum (0 and 1 unless set), drawn as a
// track filled up to a round thumb. Dragging moves the value and sends value changed on every
// move while continuous, else once at the end. [main-thread]
#pragma once

#include "platform/uikit/UIControl.h"

class UISlider : public UIControl {
public:
    UISlider() = default;
    explicit UISlider(CGRect frame) : UIControl(frame) {}

    float value() const { return value_; }
    // Clamps to the range; a value that is not a number is ignored.
    void setValue(float value);
    float minimumValue() const { return minimumValue_; }
    float maximumValue() const { return maximumValue_; }
    // Sets the range (swapped when given the wrong way round) and clamps the value into it.
    void setRange(float minimumValue, float maximumValue);
    bool isContinuous = true;
    UIColor minimumTrackTintColor = UIColor(0.0, 0.478, 1.0, 1.0);
    UIColor maximumTrackTintColor = UIColor(0.5, 0.5, 0.5, 0.35);
    UIColor thumbTintColor = UIColor::white();

    void draw(CGRect rect) override;
    void touchDown(CGPoint location) override;
    void touchMoved(CGPoint location) override;
    void touchUp(CGPoint location) override;

private:
    void track(CGPoint location);
    float value_ = 0.5f;
    float minimumValue_ = 0.0f;
    float maximumValue_ = 1.0f;
};
