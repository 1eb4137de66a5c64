// The row pictures on their own: slider knob positions, switch states, fitting into frames of
// other shapes, outline colours and the MIDI group.
#include <gtest/gtest.h>

#include <cmath>

#include "interface/QOVParametricViewBase.h"
#include "support/DrawingCanvas.h"

using namespace testing_support;
using Resizing = QOVParametricViewBase::ResizingBehavior;

namespace {

constexpr unsigned kBlue = 0x1C97C6;      // initial emphasis colour
constexpr unsigned kContrast = 0xC5C5C5;  // initial contrast colour
constexpr unsigned kSignal = 0xFF4D4D;    // initial signal colour (1, 0.3, 0.3)

// Counts canvas pixels within tolerance 3 of rgb in the half-open box from (x0, y0) to (x1, y1).
int countNear(const DrawingCanvas& canvas, int x0, int y0, int x1, int y1, unsigned rgb) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += near(canvas.pixel(x, y), rgb, 3) ? 1 : 0;
    return n;
}

// The 339 x 30 frame is the slider's design size, so points are pixels. v 0.5 gives 2 + 160.5 + 7
// = 169.5, which is drawn over pixel 170. A pixel 10 to the right must not be blue, and the save
// depth returns to 0.
TEST(PanelSymbols, SliderKnobSitsAtTwoPlus321TimesTheValue) {
    struct Case {
        CGFloat value;
        int knobCentre;  // 2 + 321 v + 7
    };
    for (const auto& c : {Case{0, 9}, Case{0.5, 170}, Case{1, 330}}) {
        QOVParametricViewBase model;
        DrawingCanvas canvas(339, 30);
        model.drawSliderSymbol(CGRect(0, 0, 339, 30), Resizing::uniformMinimum, c.value);
        EXPECT_TRUE(near(canvas.pixel(c.knobCentre, 15), kBlue)) << c.value;
        EXPECT_FALSE(near(canvas.pixel(c.knobCentre + 10, 15), kBlue)) << c.value;
        EXPECT_EQ(canvas.context().gStateDepth(), 0);
    }
}

TEST(PanelSymbols, SliderValuesBeyondTheTrackAreCutByTheRow) {
    // Value 2 puts the knob at 644, outside the row's 339-point slider clip: no knob pixels.
    QOVParametricViewBase model;
    DrawingCanvas canvas(800, 90);
    model.drawParameterSliderSymbol(CGRect(0, 0, 400, 90), Resizing::uniformMinimum, "", "", "", "", "", false, false,
                                    false, 2.0, false);
    EXPECT_EQ(countNear(canvas, 398, 0, 800, 90, kBlue), 0);  // beyond the outline
    // NaN, infinity and -1e300 must each draw without leaving a saved state behind.
    for (const CGFloat hostile : {CGFloat(NAN), CGFloat(INFINITY), CGFloat(-1e300)}) {
        DrawingCanvas other(400, 90);
        model.drawParameterSliderSymbol(CGRect(0, 0, 400, 90), Resizing::uniformMinimum, "", "", "", "", "", false,
                                        false, false, hostile, false);
        EXPECT_EQ(other.context().gStateDepth(), 0);
    }
}

// The 66 x 30 switch puts its knob at x 42 when on and x 7 when off. 132 x 60 doubles everything.
// 132 x 30 under perAxis still scales by the smaller ratio, min(2, 1) = 1, and centres the symbol
// with an offset of 33.
TEST(PanelSymbols, SwitchStatesAndFitting) {
    struct Case {
        CGRect frame;
        bool on;
        int knobX, knobY;  // a pixel inside the knob
        unsigned colour;
    };
    const std::vector<Case> cases = {
        {{0, 0, 66, 30}, true, 51, 14, kBlue},        // knob (42, 4, 19, 20)
        {{0, 0, 66, 30}, false, 16, 14, kContrast},   // knob (7, 4, 19, 20)
        {{0, 0, 132, 60}, true, 102, 28, kBlue},      // twice as large
        {{0, 0, 132, 30}, true, 33 + 51, 14, kBlue},  // smaller ratio 1, centred: offset 33
    };
    for (const auto& c : cases) {
        QOVParametricViewBase model;
        DrawingCanvas canvas(140, 64);
        model.drawSwitchSymbol(c.frame, Resizing::perAxis, c.on);
        EXPECT_TRUE(near(canvas.pixel(c.knobX, c.knobY), c.colour)) << c.frame.size.width << " " << c.on;
    }
}

// The outline pixel at (200, 5) uses signal whenever the row is active, even when disabled.
// Otherwise disabled gives contrast and neither gives blue. Slider and switch rows follow the same
// rule.
TEST(PanelSymbols, OutlineColourByState) {
    struct Case {
        bool active, disabled;
        unsigned colour;
    };
    for (const auto& c : {Case{false, false, kBlue}, Case{false, true, kContrast}, Case{true, true, kSignal},
                          Case{true, false, kSignal}}) {
        QOVParametricViewBase model;
        DrawingCanvas slider(400, 90);
        model.drawParameterSliderSymbol(CGRect(0, 0, 400, 90), Resizing::perAxis, "", "", "", "", "", c.active, false,
                                        false, 0.5, c.disabled);
        EXPECT_TRUE(near(slider.pixel(200, 5), c.colour)) << c.active << c.disabled;
        DrawingCanvas toggle(400, 90);
        model.drawParameterSwitchSymbol(CGRect(0, 0, 400, 90), Resizing::perAxis, "x", "y", c.active, false, false,
                                        false, c.disabled);
        EXPECT_TRUE(near(toggle.pixel(200, 5), c.colour)) << c.active << c.disabled;
    }
}

// The MIDI label needs both useMIDI and a visible controller, and being active turns it from blue
// to signal. When the label is hidden, the box must hold no blue ink.
TEST(PanelSymbols, MidiGroupNeedsBothMidiInUseAndAVisibleController) {
    struct Case {
        bool useMIDI, visible, active;
        bool textShown;
        unsigned colour;
    };
    for (const auto& c : {Case{true, true, false, true, kBlue}, Case{true, true, true, true, kSignal},
                          Case{false, true, true, false, 0}, Case{true, false, false, false, 0}}) {
        QOVParametricViewBase model;
        model.useMIDI = c.useMIDI;
        DrawingCanvas canvas(400, 90);
        model.drawParameterSliderSymbol(CGRect(0, 0, 400, 90), Resizing::perAxis, "", "", "", "", "MIDI : CC 016",
                                        false, c.visible, c.active, 0, false);
        // The label's ink lies right-aligned in (208, 63, 160, 11), left of the right arrows.
        const int ink = countNear(canvas, 300, 63, 368, 74, c.textShown ? c.colour : kBlue);
        if (c.textShown) {
            EXPECT_GT(ink, 20) << c.useMIDI << c.visible << c.active;
        } else {
            EXPECT_EQ(ink, 0) << c.useMIDI << c.visible << c.active;
        }
    }
}

TEST(PanelSymbols, RowsFitOtherShapesUniformlyAndCentred) {
    // A 800 x 90 frame: the smaller ratio is 1, so the 400 x 90 row is centred at x 200.
    QOVParametricViewBase model;
    DrawingCanvas canvas(800, 90);
    model.drawParameterSwitchSymbol(CGRect(0, 0, 800, 90), Resizing::uniformMaximum, "x", "y", false, false, false,
                                    true, false);
    // The 400 x 90 row starts at x 200, and x 100 stays black because nothing is drawn left of it.
    // The switch knob sits 168 + 51 points in and 30 + 14 down from the row's corner.
    EXPECT_TRUE(near(canvas.pixel(207, 45), kBlue));  // outline's left edge at 200 + 7
    EXPECT_TRUE(near(canvas.pixel(100, 45), 0x000000));
    EXPECT_TRUE(near(canvas.pixel(200 + 168 + 51, 30 + 14), kBlue));  // switch knob, on
}

}  // namespace
