// The panel's layout: content height, scroll bar, hot areas and the rows the canvas hands to
// the row drawings, with their texts and flags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interface/QOVParametricViewBase.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/DrawingCanvas.h"
#include "support/PanelTrees.h"

using namespace testing_support;
using Resizing = QOVParametricViewBase::ResizingBehavior;

namespace {

// Each of the four bound values must match within 1e-9, and any failure is tagged with `what`.
void expectBounds(const UIBezierPath& path, const CGRect& expected, const std::string& what) {
    const CGRect b = path.bounds();
    EXPECT_NEAR(b.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(b.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(b.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(b.size.height, expected.size.height, 1e-9) << what;
}

// The plug-in's shape: rows 0..13, assignments 10003..10013.
std::vector<PanelParameter> unitShape() {
    std::vector<PanelParameter> parameters;
    // Rows 0 to 13 use the default fields, so they have no unit, no value and no range of their
    // own.
    for (int i = 0; i < 14; ++i) parameters.push_back({AUParameterAddress(i)});
    // Assignments 10003 to 10013 carry controller numbers 16 to 26 in a 0 to 255 range. For
    // example, address 10003 holds 16, which row 3 shows as "CC 016". Rows 0 to 2 have no
    // assignment.
    for (int i = 3; i < 14; ++i)
        parameters.push_back({AUParameterAddress(10000 + i), kAudioUnitParameterUnit_MIDIController, AUValue(13 + i), 0, 255});
    return parameters;
}

struct HotAreaCase {
    const char* what;
    int rows;  // -1: the unit's shape (14 rows among 25)
    CGFloat offset;
    CGFloat contentHeight;
    // Pairs of an index into dynamicHotspotSliderPaths and its expected bounds. `midi` does the
    // same for dynamicHotspotMIDIPaths.
    std::vector<std::pair<std::size_t, CGRect>> sliders;
    std::vector<std::pair<std::size_t, CGRect>> midi;
    // The scroll-bar hot area is set only when the content is taller than the 400-point view.
    bool scrollbarAssigned;
};

// The content height is 90 per row (14 × 90 = 1260, 4 × 90 = 360), but 400 with no rows. A slider
// sits at y = 89 + 90 × index − offset × (1260 − 400). At the end: 89 + 1170 − 860 = 399 for index
// 13. MIDI fields sit 44 lower.
TEST(PanelLayout, ContentHeightAndHotAreas) {
    const std::vector<HotAreaCase> cases = {
        {"14 of 25 at the top", -1, 0, 1260,
         {{0, {72, 89, 339, 41}}, {4, {72, 449, 339, 41}}},
         {{0, {330, 133, 81, 17}}},
         true},
        {"14 of 25 at the end", -1, 1, 1260,
         {{13, {72, 399, 339, 41}}, {14, {72, 489, 339, 41}}},
         {{13, {330, 443, 81, 17}}},
         true},
        {"4 rows", 4, 0, 360, {{3, {72, 359, 339, 41}}}, {}, false},
        {"no rows", 0, 0, 400, {}, {}, false},
    };
    for (const auto& c : cases) {
        QOVParametricViewBase model;
        auto source = sourceOf(c.rows < 0 ? unitShape() : rowsWithAssignments(c.rows));
        model.viewController = source;
        model.valueOffset = c.offset;
        DrawingCanvas canvas(512, 512);
        model.draw();
        // A depth of zero means every graphics-state save was matched by a restore.
        EXPECT_EQ(canvas.context().gStateDepth(), 0) << c.what;
        EXPECT_EQ(model.scrollviewContentHeight, c.contentHeight) << c.what;
        for (const auto& [i, r] : c.sliders) expectBounds(model.dynamicHotspotSliderPaths.at(i), r, c.what);
        for (const auto& [i, r] : c.midi) expectBounds(model.dynamicHotspotMIDIPaths.at(i), r, c.what);
        // The scroll view's hot area stays the same whatever the row count or offset.
        expectBounds(model.hotspotScrollviewPath, {40, 71, 400, 400}, c.what);
        if (c.scrollbarAssigned) {
            expectBounds(model.hotspotScrollbarPath, {429, 71, 50, 400}, c.what);
        } else {
            EXPECT_TRUE(model.hotspotScrollbarPath.isEmpty()) << c.what;
        }
        // The expert button is hidden by default, so it has no hot area.
        EXPECT_TRUE(model.hotspotExpertPath.isEmpty()) << c.what;
    }
}

TEST(PanelLayout, ScrollBarMovesWithTheScrollPosition) {
    // Bar length 346 * 400 / 1260 = 109.8; at the top it spans design y 99..208.8, at the end
    // the symbol sits at 411 - 109.8 = 301.2 and the bar spans 329.2..439.
    QOVParametricViewBase model;
    auto source = sourceOf(unitShape());
    model.viewController = source;
    const unsigned grey = 0xC5C5C5;  // the initial contrast colour, 0.772
    {
        DrawingCanvas canvas(512, 512);
        model.draw();
        // The canvas is 512 square, so pixels equal design units. Column 456 lies within the bar's
        // hot area (429 to 479). Rows 101 and 206 fall inside 99 to 208.8, and row 230 falls below
        // it.
        EXPECT_TRUE(near(canvas.pixel(456, 101), grey));
        EXPECT_TRUE(near(canvas.pixel(456, 206), grey));
        EXPECT_TRUE(near(canvas.pixel(456, 230), 0x000000));
    }
    model.valueOffset = 1;
    model.isScrollbarActive = true;  // dragged: drawn in the emphasis colour
    {
        DrawingCanvas canvas(512, 512);
        model.draw();
        // Row 150 now lies above the bar, while rows 332 and 436 lie inside 329.2 to 439 in the
        // emphasis colour.
        EXPECT_TRUE(near(canvas.pixel(456, 150), 0x000000));
        EXPECT_TRUE(near(canvas.pixel(456, 332), 0x1C97C6));
        EXPECT_TRUE(near(canvas.pixel(456, 436), 0x1C97C6));
    }
}

TEST(PanelLayout, ShortContentIgnoresTheDragFlagButEmptyContentFollowsIt) {
    // With 4 rows (360) the content fits and the drag flag is ignored. With 0 rows the height is
    // 400, and the dragged bar takes the emphasis colour.
    for (const int rows : {4, 0}) {
        QOVParametricViewBase model;
        auto source = sourceOf(rowsWithAssignments(rows));
        model.viewController = source;
        model.isScrollbarActive = true;
        DrawingCanvas canvas(512, 512);
        model.draw();
        // Bar of full length 346 from design y 99.
        EXPECT_TRUE(near(canvas.pixel(456, 400), rows == 4 ? 0xC5C5C5 : 0x1C97C6)) << rows;
    }
}

TEST(PanelLayout, WithoutViewControllerThePanelStillDrawsAndSaysSo) {
    // The errors arrive through the main queue, so the queue is drained before capturing and again
    // after drawing. Two draws give exactly two lines.
    drainMainQueue();  // lines posted by earlier tests
    CapturedOutput output;
    QOVParametricViewBase model;
    DrawingCanvas canvas(512, 512);
    model.draw();
    model.draw();
    drainMainQueue();
    EXPECT_EQ(output.lines(), (std::vector<std::string>(2, "WrappedViewBase::ERROR: View controller is nil.")));
    // Without a view controller the content height falls back to 800 and no slider hot areas are
    // made.
    EXPECT_EQ(model.scrollviewContentHeight, 800);
    EXPECT_TRUE(near(canvas.pixel(31, 300), 0xC5C5C5));  // frame outline
    EXPECT_TRUE(model.dynamicHotspotSliderPaths.empty());
}

TEST(PanelLayout, ExpertButtonWhenVisible) {
    QOVParametricViewBase model;
    model.isExpertButtonVisible = true;
    DrawingCanvas canvas(512, 512);
    model.draw();
    // The expert button's hot area appears only when the button is shown.
    expectBounds(model.hotspotExpertPath, {207, 22, 84, 24}, "expert");
}

// Each draw replaces the starting 3 × 3 scaling. The numbers fit a uniformly scaled 512-square
// design centred in the frame. For example, 1024 × 512 gives min(2, 1) = 1 and an x origin of
// (1024 − 512) / 2 = 256, while 256 × 256 gives 0.5 at origin 0.
TEST(PanelLayout, ScalingOfTheLastDraw) {
    struct Case {
        CGRect frame;
        CGSize scaling;
        CGPoint origin;
    };
    for (const auto& c : {Case{{0, 0, 1024, 512}, {1, 1}, {256, 0}}, Case{{0, 0, 256, 256}, {0.5, 0.5}, {0, 0}},
                          Case{{0, 0, 512, 512}, {1, 1}, {0, 0}}}) {
        QOVParametricViewBase model;
        model.scaling = {3, 3};
        DrawingCanvas canvas(1024, 512);
        model.draw(c.frame);
        EXPECT_EQ(model.scaling, c.scaling) << c.frame.size.width;
        EXPECT_EQ(model.scalingOrigin, c.origin) << c.frame.size.width;
    }
}

// Records the rows the canvas hands over instead of painting them.
struct RecordingModel : QOVParametricViewBase {
    // Everything handed to one row drawing. Switch rows leave the three texts empty and the slider
    // value 0, and slider rows leave switchValue false.
    struct Row {
        bool isSwitch;
        CGFloat y;
        std::string min, max, value, parameter, midi;
        bool active, midiVisible, midiActive, disabled;
        CGFloat sliderValue;
        bool switchValue;
    };
    std::vector<Row> rows;
    // The canvas moves the context for each row before calling a row drawing, so the translation's
    // ty is that row's top.
    CGFloat y() { return UIGraphicsGetCurrentContext()->currentTransform().ty; }
    void drawParameterSliderSymbol(CGRect, Resizing, const std::string& mn, const std::string& mx,
                                   const std::string& value, const std::string& parameter, const std::string& midi,
                                   bool isActive, bool isMidiVisible, bool isMidiActive, CGFloat v,
                                   bool disabled) override {
        rows.push_back({false, y(), mn, mx, value, parameter, midi, isActive, isMidiVisible, isMidiActive, disabled, v,
                        false});
    }
    void drawParameterSwitchSymbol(CGRect, Resizing, const std::string& parameter, const std::string& midi,
                                   bool isActive, bool isMidiVisible, bool isMidiActive, bool value,
                                   bool disabled) override {
        rows.push_back({true, y(), "", "", "", parameter, midi, isActive, isMidiVisible, isMidiActive, disabled, 0, value});
    }
};

// Each parameter gets 90 points of content height so every row fits. The whole content rectangle
// is drawn once, and the rows come back in the order the canvas handed them over.
std::vector<RecordingModel::Row> canvasRows(const std::vector<PanelParameter>& parameters, std::vector<CGFloat> values = {},
                                            std::vector<bool> active = {}, std::vector<bool> midiActive = {}) {
    RecordingModel model;
    auto source = sourceOf(parameters);
    model.viewController = source;
    model.values = std::move(values);
    model.isParameterActive = std::move(active);
    model.isMIDIActive = std::move(midiActive);
    model.scrollviewContentHeight = 90.0 * parameters.size();
    DrawingCanvas canvas(400, 100);
    model.drawParametersCanvasSymbol(CGRect(0, 0, 400, model.scrollviewContentHeight), Resizing::perAxis);
    EXPECT_EQ(canvas.context().gStateDepth(), 0);
    return model.rows;
}

// Only addresses below 10000 become rows: 14 of the 25, one every 90 points. Row 0 has no
// assignment, so its field reads "CC 255" and stays hidden.
TEST(PanelCanvas, OneRowPerParameterBelowTenThousandStackedByAddress) {
    const auto rows = canvasRows(unitShape());
    ASSERT_EQ(rows.size(), 14u);
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].y, 90.0 * k) << k;
    EXPECT_EQ(rows[3].parameter, "3 : Param 3");
    EXPECT_EQ(rows[3].midi, "MIDI : CC 016");
    EXPECT_TRUE(rows[3].midiVisible);
    EXPECT_EQ(rows[0].midi, "MIDI : CC 255");
    EXPECT_FALSE(rows[0].midiVisible);
}

// A row whose assignment names no controller (any number above 127, as the unit reads it, or
// one that is not a number) keeps its MIDI field, saying "no CC", so it can be dragged back to
// a number; a row without an assignment parameter has no field.
TEST(PanelCanvas, AnAssignmentAbove127ShowsNoControllerAndKeepsTheField) {
    using U = AudioUnitParameterUnit;
    struct Case {
        float assignment;
        std::string midi;
    };
    // 127 is the highest number shown as a controller, and 0 prints with three digits. 128 and
    // above, or NaN, read "no CC".
    const Case cases[] = {{127, "MIDI : CC 127"}, {128, "MIDI : no CC"}, {200, "MIDI : no CC"}, {255, "MIDI : no CC"},
                          {NAN, "MIDI : no CC"}, {0, "MIDI : CC 000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        // Row 4 has no 10004 assignment, which gives the second-row check.
        const auto rows = canvasRows({{3, U::Generic, 0.5f}, {4, U::Generic, 0.5f}, {10003, U::MIDIController, c.assignment, 0, 255}});
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].midi, c.midi);
        EXPECT_TRUE(rows[0].midiVisible);
        EXPECT_EQ(rows[1].midi, "MIDI : CC 255") << "no assignment parameter";
        EXPECT_FALSE(rows[1].midiVisible);
    }
}

// Plain values print min and max with one decimal and the value with three, each followed by the
// unit. An indexed value prints with one decimal. Its string is chosen by the index truncated
// toward zero, so −0.5 picks "Sine" and 2.9 picks "Square". An index beyond the strings falls back
// to the unit.
TEST(PanelCanvas, RowTextsByKind) {
    using U = AudioUnitParameterUnit;
    const std::vector<std::string> shapes = {"Sine", "Triangle", "Square"};
    struct Case {
        const char* what;
        PanelParameter parameter;
        bool isSwitch;
        std::string min, max, value;
    };
    const std::vector<Case> cases = {
        {"plain with unit", {0, U::Hertz, 0.5f, 0, 1, "Hz"}, false, "(min) 0.0 Hz", "1.0 Hz (max)", "0.500 Hz"},
        {"plain whole value", {0, U::Generic, 1.0f, 0, 1}, false, "(min) 0.0 ", "1.0  (max)", "1.000 "},
        {"indexed with string", {0, U::Indexed, 1.0f, 0, 2, "x", shapes}, false, "(min) 0.0 x", "2.0 x (max)",
         "1.0 (Triangle)"},
        {"indexed truncates", {0, U::Indexed, 2.9f, 0, 3, std::nullopt, shapes}, false, "(min) 0.0 ", "3.0  (max)",
         "2.9 (Square)"},
        {"indexed past the strings", {0, U::Indexed, 3.0f, 0, 3, "st", shapes}, false, "(min) 0.0 st", "3.0 st (max)",
         "3.0 st"},
        {"indexed without strings", {0, U::Indexed, 1.0f, 0, 3}, false, "(min) 0.0 ", "3.0  (max)", "1.0 "},
        {"indexed negative", {0, U::Indexed, -0.5f, -1, 3, std::nullopt, shapes}, false, "(min) -1.0 ", "3.0  (max)",
         "-0.5 (Sine)"},
        {"indexed not a number", {0, U::Indexed, NAN, 0, 3, std::nullopt, shapes}, false, "(min) 0.0 ", "3.0  (max)",
         "nan "},
        {"switch", {0, U::Boolean, 1.0f}, true, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto rows = canvasRows({c.parameter});
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].isSwitch, c.isSwitch) << c.what;
        EXPECT_EQ(rows[0].min, c.min) << c.what;
        EXPECT_EQ(rows[0].max, c.max) << c.what;
        EXPECT_EQ(rows[0].value, c.value) << c.what;
    }
}

TEST(PanelCanvas, RowFlagsAndValuesComeFromTheModelArrays) {
    using U = AudioUnitParameterUnit;
    // The fourth parameter, built with its last field false, is drawn disabled. 10002 and 10003
    // give rows 2 and 3 their controller numbers 7 and 120.
    const auto rows = canvasRows({{0, U::Boolean, 0}, {1, U::Boolean, 0}, {2, U::Generic, 0.9f}, {3, U::Generic, 0, 0, 1, {}, {}, false},
                                  {10002, U::MIDIController, 7, 0, 255}, {10003, U::MIDIController, 120, 0, 255}},
                                 {0.5, 0, 0.25, 0}, {false, true, false, false}, {false, false, true, false});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].switchValue);   // 0.5 is on
    EXPECT_FALSE(rows[1].switchValue);  // 0 is off
    EXPECT_TRUE(rows[1].active);
    EXPECT_EQ(rows[2].sliderValue, 0.25);  // the stored row value, not the parameter's own
    EXPECT_EQ(rows[2].value, "0.900 ");
    EXPECT_TRUE(rows[2].midiActive);
    EXPECT_EQ(rows[2].midi, "MIDI : CC 007");
    EXPECT_EQ(rows[3].midi, "MIDI : CC 120");
    EXPECT_TRUE(rows[3].disabled);
    EXPECT_FALSE(rows[2].disabled);
}

TEST(PanelCanvas, ArraysShorterThanTheListReadAsResting) {
    // Entries missing from the value and flag arrays read as 0 and false.
    const auto rows = canvasRows(rowsWithAssignments(3), {1.0}, {true}, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sliderValue, 1.0);
    EXPECT_TRUE(rows[0].active);
    EXPECT_EQ(rows[2].sliderValue, 0.0);
    EXPECT_FALSE(rows[2].active);
}

}  // namespace
