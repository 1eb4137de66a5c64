// The pictures of one parameter: the slider row, the slider, the switch row and the switch.
#include <algorithm>
#include <cmath>

#include "interface/QOVParametricViewBase.h"
#include "platform/uikit/CGContext.h"

namespace {
// Font of every text in a row.
constexpr std::string_view kRowFont = "HelveticaNeue";
// The switch and its row test legibility at this one size, so exactly one of them draws the ON /
// OFF word.
constexpr CGFloat kSwitchLabelSize = 11;

void strokeOutline(const UIColor& color) {
    // Row outline: a 388 by 80 box inset 7, 5 in the 400-wide row, centred horizontally at 201.
    UIBezierPath outline(CGRect(7, 5, 388, 80), 5);
    color.setStroke();
    outline.lineWidth = 2;
    outline.lineCapStyle = CGLineCap::round;
    outline.lineJoinStyle = CGLineJoin::round;
    outline.stroke();
}

// Filled and stroked in the same colour; the 2-point round stroke enlarges and rounds the small
// triangle.
void arrow(CGPoint tip, CGPoint b, CGPoint c, const UIColor& color) {
    UIBezierPath p;
    p.move(tip);
    p.addLine(b);
    p.addLine(c);
    p.close();
    color.setFill();
    p.fill();
    color.setStroke();
    p.lineWidth = 2;
    p.lineCapStyle = CGLineCap::round;
    p.lineJoinStyle = CGLineJoin::round;
    p.stroke();
}

// The two up/down pairs either side of the MIDI label; the left pair moves left of a label
// drawn larger than its design (`labelStart`).
void leftArrows(const UIColor& faint, CGFloat labelStart = 297) {
    // dx is never positive, so the arrows only move left. For example, a drawn label starting at
    // 290 gives dx -7 and dy 2; at 297 or more, both are 0.
    const CGFloat dx = std::min<CGFloat>(0, labelStart - 297), dy = labelStart < 297 ? 2 : 0;
    // The lower triangle points down (tip at 73, base at 70) and the upper one points up.
    arrow({291 + dx, 73 + dy}, {293.17 + dx, 70 + dy}, {288.83 + dx, 70 + dy}, faint);
    arrow({291 + dx, 63.5 + dy}, {293.17 + dx, 66.5 + dy}, {288.83 + dx, 66.5 + dy}, faint);
}
void rightArrows(const UIColor& faint) {
    // The label is right-aligned, so its right edge and this pair stay at their design places.
    arrow({375, 72}, {377.17, 69}, {372.83, 69}, faint);
    arrow({375, 62.5}, {377.17, 65.5}, {372.83, 65.5}, faint);
}
}  // namespace

void QOVParametricViewBase::drawParameterSliderSymbol(CGRect frame, ResizingBehavior,
                                                      const std::string& valueLabelMin,
                                                      const std::string& valueLabelMax,
                                                      const std::string& valueLabelValue,
                                                      const std::string& valueLabelParameter,
                                                      const std::string& valueLabelMIDI, bool isActive,
                                                      bool isMidiVisible, bool isMidiActive, CGFloat value,
                                                      bool disabled) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 400, itemHeight)) {
        // 30% emphasis, used for the track, its filled part and the MIDI arrows.
        const UIColor faint = colorEmphasize.withAlphaComponent(0.3);
        // Active takes precedence over disabled, and disabled over the normal emphasis outline.
        strokeOutline(isActive ? colorSignal : disabled ? colorContrast : colorEmphasize);
        const UIFont small = panelFont(kRowFont, 11);
        // Texts above the slider grow upward, texts below it downward, when a small panel
        // draws them larger than their design.
        constexpr auto up = VerticalPlacement::center;
        // Min on the left and max on the right; the centred value text at 101..301 shares their
        // band.
        drawLabel(valueLabelMin, CGRect(33, 18, 120, 11), small, colorContrast, NSTextAlignment::left, up, Growth::upward);
        drawLabel(valueLabelMax, CGRect(248, 18, 120, 11), small, colorContrast, NSTextAlignment::right, up,
                  Growth::upward);
        drawLabel(valueLabelParameter, CGRect(33, 63, 254, 13), panelFont(kRowFont, 13), colorEmphasize,
                  NSTextAlignment::left, up, Growth::downward);
        drawLabel(valueLabelValue, CGRect(101, 18, 200, 11), small, colorEmphasize, NSTextAlignment::center, up,
                  Growth::upward);
        // The MIDI label and arrows need both the model's useMIDI and the caller's visibility
        // flag.
        if (useMIDI && isMidiVisible) {
            const CGRect drawn = drawLabel(valueLabelMIDI, CGRect(208, 63, 160, 11), small,
                                           isMidiActive ? colorSignal : colorEmphasize, NSTextAlignment::right, up,
                                           Growth::downward);
            // A label enlarged below its minimum size starts further left, so its drawn edge, not
            // the design edge 297, places the left arrows.
            leftArrows(faint, textBelowMinimum(11) ? drawn.minX() : 297);
            rightArrows(faint);
        }
        context->saveGState();
        // Anything the knob draws outside this 339 by 30 area, for values beyond 0..1, is cut off.
        context->clip(CGRect(33, 30, 339, 30));
        context->translateBy(33, 30);
        drawSliderSymbol(CGRect(0, 0, 339, 30), ResizingBehavior::perAxis, value);
        context->restoreGState();
    }
    context->restoreGState();
}

void QOVParametricViewBase::drawSliderSymbol(CGRect frame, ResizingBehavior, CGFloat valueSlider) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 339, 30)) {
        const UIColor faint = colorEmphasize.withAlphaComponent(0.3);
        // Knob position; not clamped to the track (the row's clip cuts what leaves the slider),
        // but a value that is not a number sits at the start and huge ones stay drawable.
        const CGFloat v = std::isfinite(valueSlider) ? std::clamp(valueSlider, -16.0, 16.0)
                                                     : (std::isnan(valueSlider) ? 0.0 : (valueSlider > 0 ? 16.0 : -16.0));
        // The knob is 14 wide, and 321 is the travel of its left edge. For example, 0.5 gives k =
        // 162.5, and 1 gives 323, putting the knob's right edge at 337, just past the track end at
        // 336.
        const CGFloat k = 2 + 321 * v;
        UIBezierPath track(CGRect(1, 10, 335, 8), 4);
        faint.setStroke();
        track.lineWidth = 2;
        track.stroke();
        UIBezierPath knob(CGRect(k, 1, 14, 27), 5);
        colorEmphasize.setFill();
        knob.fill();
        faint.setStroke();
        knob.lineWidth = 2;
        knob.stroke();
        // Drawn after the knob, so the faint fill reaches the knob's left edge and overlaps it by
        // a point.
        UIBezierPath filled(CGRect(1, 10, k, 8), 4);
        faint.setFill();
        filled.fill();
    }
    context->restoreGState();
}

void QOVParametricViewBase::drawParameterSwitchSymbol(CGRect frame, ResizingBehavior,
                                                      const std::string& valueLabelParameter,
                                                      const std::string& valueLabelMIDI, bool isActive,
                                                      bool isMidiVisible, bool isMidiActive, bool value,
                                                      bool disabled) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 400, itemHeight)) {
        // Unlike the slider row, the switch row's arrows are faded from the contrast colour.
        const UIColor faint = colorContrast.withAlphaComponent(0.3);
        strokeOutline(isActive ? colorSignal : disabled ? colorContrast : colorEmphasize);
        // Without a value line, the name sits 5 higher than in the slider row.
        drawLabel(valueLabelParameter, CGRect(33, 58, 254, 13), panelFont(kRowFont, 13), colorEmphasize,
                  NSTextAlignment::left, VerticalPlacement::center, Growth::downward);
        if (useMIDI && isMidiVisible) {
            const CGRect drawn = drawLabel(valueLabelMIDI, CGRect(208, 63, 160, 11), panelFont(kRowFont, 11),
                                           isMidiActive ? colorSignal : colorEmphasize, NSTextAlignment::right,
                                           VerticalPlacement::center, Growth::downward);
            leftArrows(faint, textBelowMinimum(11) ? drawn.minX() : 297);
            rightArrows(faint);
        }
        context->saveGState();
        // 168 + 66 / 2 = 201 centres the switch on the row outline.
        context->clip(CGRect(168, 30, 66, 30));
        context->translateBy(168, 30);
        drawSwitchSymbol(CGRect(0, 0, 66, 30), ResizingBehavior::perAxis, value);
        context->restoreGState();
        // A panel drawn small has no room for a legible ON / OFF inside the switch: the word
        // stands beside it instead.
        if (textBelowMinimum(kSwitchLabelSize)) {
            // Drawn to the right of the switch, in the emphasis colour when on and the contrast
            // colour when off.
            drawLabel(value ? "ON" : "OFF", CGRect(240, 34, 46, 20), UIFont::systemFont(kSwitchLabelSize),
                      value ? colorEmphasize : colorContrast, NSTextAlignment::left);
        }
    }
    context->restoreGState();
}

void QOVParametricViewBase::drawSwitchSymbol(CGRect frame, ResizingBehavior, bool isSwitchOn) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 66, 30)) {
        // The track and the knob's outline fade this state colour to 30%.
        const UIColor& state = isSwitchOn ? colorEmphasize : colorContrast;
        const UIColor faint = state.withAlphaComponent(0.3);
        UIBezierPath track(CGRect(6, 4, 56, 20), 5);
        faint.setStroke();
        track.lineWidth = 2;
        track.stroke();
        // On puts the knob at the right (42..61) and off at the left (7..26); the word fills the
        // free side, ON at 16 and OFF at 32.
        UIBezierPath knob(isSwitchOn ? CGRect(42, 4, 19, 20) : CGRect(7, 4, 19, 20), 5);
        state.setFill();
        knob.fill();
        faint.setStroke();
        knob.lineWidth = 2;
        knob.stroke();
        // Too small to read here, the word is drawn beside the switch by its row.
        if (!textBelowMinimum(kSwitchLabelSize)) {
            drawLabel(isSwitchOn ? "ON" : "OFF", isSwitchOn ? CGRect(16, 8, 24, 11) : CGRect(32, 8, 24, 11),
                      UIFont::systemFont(kSwitchLabelSize), state, NSTextAlignment::left);
        }
    }
    context->restoreGState();
}
