// The panel's drawing model, the panel control's value path and the plug-in frame's plate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/Extensions.h"
#include "interface/PluginFrameEx.h"
#include "interface/QOVParametricView.h"
#include "interface/QOVParametricViewBase.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/DrawingCanvas.h"
#include "support/PanelTrees.h"

using namespace testing_support;
using Resizing = QOVParametricViewBase::ResizingBehavior;

namespace {

// Compares the four parts of a rectangle within 1e-9, so rectangles computed by floating-point
// scaling can still be checked against exact expected values; the label names the failing case.
void expectRect(const CGRect& actual, const CGRect& expected, const char* what = "") {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

// A default-constructed model starts at unit scaling with a factor of 1, has no value rows, and
// every fixed hot-spot path is empty. The per-parameter arrays stay empty until initializeArrays
// reads a parameter list.
TEST(PanelModel, FreshObjectState) {
    QOVParametricViewBase model;
    EXPECT_EQ(model.scaling, (CGSize{1, 1}));
    EXPECT_EQ(model.getScalingFactor(), 1.0f);
    EXPECT_EQ(model.scrollviewContentHeight, 800);
    EXPECT_EQ(model.valueLabelName, "QOV EFFECT");
    EXPECT_EQ(model.colorEmphasize, QOVParametricViewBase::blue());
    EXPECT_TRUE(model.values.empty());
    EXPECT_TRUE(model.dynamicHotspotSliderPaths.empty());
    for (const auto* path : {&model.hotspotExpertPath, &model.hotspotScrollbarPath, &model.hotspotScrollviewPath,
                             &model.hotspotNamePath, &model.hotspotSeriesPath})
        EXPECT_TRUE(path->isEmpty());
}

// Twelve rows with assignments give 24 parameters, so each per-parameter array is sized 24 and
// even the last slider path starts empty. The second call sees a 40-parameter list, yet the size
// stays 24 and the stored 0.7 survives. The first sizing stands and is never redone from this
// call.
TEST(PanelModel, InitializeArraysSizesOnceFromTheList) {
    QOVParametricViewBase model;
    auto source = sourceOf(rowsWithAssignments(12));  // 24 parameters
    model.viewController = source;
    model.initializeArrays();
    ASSERT_EQ(model.values.size(), 24u);
    EXPECT_EQ(model.isParameterActive.size(), 24u);
    EXPECT_EQ(model.isMIDIActive.size(), 24u);
    EXPECT_EQ(model.dynamicHotspotMIDIPaths.size(), 24u);
    EXPECT_TRUE(model.dynamicHotspotSliderPaths[23].isEmpty());
    model.values[3] = 0.7;
    auto longer = sourceOf(rowsWithAssignments(20));
    model.viewController = longer;
    model.initializeArrays();  // a second call changes nothing
    EXPECT_EQ(model.values.size(), 24u);
    EXPECT_EQ(model.values[3], 0.7);
}

// Without a view controller both calls log an error and do nothing else: the arrays stay empty and
// findControllerFor answers 255, the same value it uses for "no controller".
TEST(PanelModel, WithoutViewControllerLogsAndAnswersNone) {
    drainMainQueue();  // lines posted by earlier tests
    CapturedOutput output;
    QOVParametricViewBase model;
    model.initializeArrays();
    EXPECT_EQ(model.findControllerFor(3), 255);
    // The two error lines are posted to the main queue, so the queue is drained before they are
    // compared.
    drainMainQueue();
    EXPECT_TRUE(model.values.empty());
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"initializeArrays() : ERROR: View controller is nil.",
                                                        "findController() : ERROR: View controller is nil."}));
}

// Row 3's assignment lives at address 10003 (10000 plus the row). A finite stored float is
// truncated toward zero and held to 0..255: 74.6 gives 74, -3 gives 0 and 300 gives 255. NaN and
// both infinities answer 255, so a non-finite assignment reads as no controller, even at minus
// infinity where a finite negative value would give 0.
TEST(PanelModel, FindControllerForTruncatesAndRefusesWhatIsNoController) {
    struct Case {
        float assignment;
        std::uint8_t expected;
    };
    const std::vector<Case> cases = {{74.0f, 74},  {74.6f, 74},     {0.0f, 0},     {255.0f, 255},
                                     {-3.0f, 0},   {300.0f, 255},   {NAN, 255},    {INFINITY, 255},
                                     {-INFINITY, 255}};
    for (const auto& c : cases) {
        QOVParametricViewBase model;
        auto tree = makeTree({{3}, {10003, kAudioUnitParameterUnit_MIDIController, 0, -1000, 1000}});
        tree->parameterWithAddress(10003)->setValue(c.assignment);
        auto source = std::make_shared<QOVParameterTreeSource>(tree);
        model.viewController = source;
        EXPECT_EQ(model.findControllerFor(3), c.expected) << c.assignment;
    }
    // Three more ways to get 255: the list has row 3 but no 10003 parameter, the address is the
    // largest uint64, or the source wraps a null tree.
    QOVParametricViewBase model;
    auto source = sourceOf({{3}});
    model.viewController = source;
    EXPECT_EQ(model.findControllerFor(3), 255);  // no assignment parameter
    EXPECT_EQ(model.findControllerFor(std::numeric_limits<std::uint64_t>::max()), 255);
    auto noTree = std::make_shared<QOVParameterTreeSource>(nullptr);
    model.viewController = noTree;
    EXPECT_EQ(model.findControllerFor(3), 255);
}

// formatDigits pads with leading zeros to at least three digits and never cuts a longer number, so
// 1000 stays four digits. formatFloat3 always prints three decimals, even for whole numbers.
TEST(PanelModel, TextFormatters) {
    QOVParametricViewBase model;
    const std::vector<std::pair<std::int64_t, std::string>> digits = {
        {0, "000"}, {7, "007"}, {9, "009"}, {10, "010"}, {42, "042"}, {99, "099"}, {100, "100"}, {255, "255"}, {1000, "1000"}};
    for (const auto& [v, text] : digits) EXPECT_EQ(model.formatDigits(v), text);
    EXPECT_EQ(model.formatFloat3(0.5), "0.500");
    EXPECT_EQ(model.formatFloat3(12), "12.000");
    EXPECT_EQ(model.formatFloat3(0.0005), "0.001");  // rounds half away as printf does
}

TEST(PanelModel, ApplyScalingTable) {
    QOVParametricViewBase model;
    const CGRect design(0, 0, 512, 512), target(0, 0, 1024, 768);
    struct Case {
        Resizing scale;
        CGRect expected;
    };
    for (const auto& c : {Case{Resizing::uniformMinimum, {128, 0, 768, 768}},
                          Case{Resizing::uniformMaximum, {0, -128, 1024, 1024}},
                          Case{Resizing::perAxis, {0, 0, 1024, 768}},
                          Case{Resizing::unscaled, {256, 128, 512, 512}}})
        expectRect(model.applyScaling(design, target, c.scale), c.expected);
    // A target equal to the design returns the design, and a zero target returns the design
    // rectangle unchanged. resizingBehavior turns the integer 2 into perAxis and gives no
    // behaviour for 4 or -1.
    expectRect(model.applyScaling(design, design), design);
    expectRect(model.applyScaling(CGRect(1, 2, 3, 4), CGRect::zero()), CGRect(1, 2, 3, 4));
    EXPECT_EQ(QOVParametricViewBase::resizingBehavior(2), Resizing::perAxis);
    EXPECT_FALSE(QOVParametricViewBase::resizingBehavior(4));
    EXPECT_FALSE(QOVParametricViewBase::resizingBehavior(-1));
}

// Into 256 x 300 the factor is min(0.5, 0.586) = 0.5. That gives a 256 square centred at y (300 -
// 256) / 2 = 22, and the model keeps 0.5 on both axes in scaling, which getScalingFactor then
// reports.
TEST(PanelModel, ApplyScalingGlobalRecordsFactorsAndResetsAtDesignSize) {
    QOVParametricViewBase model;
    expectRect(model.applyScalingGlobal(CGRect(0, 0, 512, 512), CGRect(0, 0, 256, 300)), CGRect(0, 22, 256, 256));
    EXPECT_EQ(model.scaling, (CGSize{0.5, 0.5}));
    EXPECT_EQ(model.getScalingFactor(), 0.5f);
    model.applyScalingGlobal(CGRect(0, 0, 512, 512), CGRect::zero());  // zero target: kept
    EXPECT_EQ(model.scaling, (CGSize{0.5, 0.5}));
    // Exactly the design size after another size: the factors are 1 again, so touches map.
    model.applyScalingGlobal(CGRect(0, 0, 512, 512), CGRect(0, 0, 512, 512));
    EXPECT_EQ(model.scaling, (CGSize{1, 1}));
}

// A delegate that records what the panel tells it.
struct RecordingDelegate : QOVParametricViewDelegate {
    // Keeps every option callback in arrival order as (address, value), so tests can count them
    // and inspect each one. The plain and read-only parameter callbacks are ignored.
    std::vector<std::pair<std::int64_t, float>> options;
    void onQOVParametricViewParameter(std::int64_t, float) override {}
    void onQOVParametricViewParameterReadOnly(std::int64_t, float) override {}
    void onQOVParametricViewOption(std::int64_t address, float value) override { options.emplace_back(address, value); }
};

// Each test gets a 512-point panel with a recording delegate and five parameters. Parameter 1 is a
// Boolean. Parameter 2 normalises value 10 to 0.5 over -10..30. Parameter 3 has the zero-width
// range 2..2. Address 10003 holds the MIDI assignment.
struct PanelFixture : ::testing::Test {
    std::shared_ptr<QOVParametricView> panel = std::make_shared<QOVParametricView>(CGRect(0, 0, 512, 512));
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QOVParametricViewSource> source =
        sourceOf({{0}, {1, kAudioUnitParameterUnit_Boolean}, {2, kAudioUnitParameterUnit_Generic, 0, -10, 30},
                  {3, kAudioUnitParameterUnit_Generic, 2, 2, 2}, {10003, kAudioUnitParameterUnit_MIDIController, 16, 0, 255}});
    void SetUp() override {
        panel->delegate = delegate;
        panel->setViewController(source);
    }
    // Reads a row through at(), so an index past the arrays throws, and gtest reports that as a
    // failure instead of reading past the end.
    CGFloat row(std::size_t i) { return panel->baseClass().values.at(i); }
};

// Address 2 maps v to (v + 10) / 40 held within 0..1. So 10 gives 0.5, 40 (1.25) gives 1, and -50
// gives 0. NaN gives 0 and the infinities give their ends. The zero-width range of address 3 gives
// 0 instead of dividing by zero.
TEST_F(PanelFixture, ValuesAreNormalisedIntoTheRows) {
    struct Case {
        std::int64_t address;
        float value;
        std::size_t index;
        CGFloat expected;
    };
    const std::vector<Case> cases = {
        {2, 10.0f, 2, 0.5},  {2, 40.0f, 2, 1.0},      {2, -50.0f, 2, 0.0},      {3, 2.0f, 3, 0.0},
        {1, 1.0f, 1, 1.0},   {2, NAN, 2, 0.0},        {2, INFINITY, 2, 1.0},    {2, -INFINITY, 2, 0.0},
    };
    for (const auto& c : cases) {
        panel->setParameter(c.address, c.value);
        EXPECT_DOUBLE_EQ(row(c.index), c.expected) << c.address << " " << c.value;
    }
    // The first value sized the arrays from the list (5 parameters).
    EXPECT_EQ(panel->baseClass().values.size(), 5u);
}

// normalValueToReal maps n to min + n(max - min), held to the range. So 0.5 over -10..30 gives 10,
// 2.0 gives 30, and NaN gives the minimum -10. The zero-width range 2..2 gives 0, not 2.
// realValueToNormal reverses the mapping, turning 10 back into 0.5.
TEST_F(PanelFixture, ConversionsBetweenUnitsAndRows) {
    EXPECT_EQ(QOVParametricView::normalValueToReal(0.5f, 2, 2), 0.0f);
    EXPECT_EQ(QOVParametricView::normalValueToReal(0.5f, -10, 30), 10.0f);
    EXPECT_EQ(QOVParametricView::normalValueToReal(2.0f, -10, 30), 30.0f);
    EXPECT_EQ(QOVParametricView::normalValueToReal(NAN, -10, 30), -10.0f);
    EXPECT_EQ(QOVParametricView::realValueToNormal(10, -10, 30), 0.5f);
}

// Each value for address 0 goes to the delegate as an option, so two options arrive even though
// the second one came while locked. The locked panel still keeps row 0 at its earlier 0.25.
TEST_F(PanelFixture, ContrastReachesTheDelegateEvenWhileLockedButTheRowStays) {
    panel->setParameter(0, 0.25f);
    panel->setLocked(true);
    panel->setParameter(0, 0.75f);
    EXPECT_DOUBLE_EQ(row(0), 0.25);
    ASSERT_EQ(delegate->options.size(), 2u);
    EXPECT_EQ(delegate->options[1], (std::pair<std::int64_t, float>{0, 0.75f}));
}

// A normal value and a value for the 10003 assignment log nothing. Addresses 14 and -1 are not in
// the list, so each one logs a single "not found" line. Row 2 keeps the 0.5 set by value 10
// throughout.
TEST_F(PanelFixture, AssignmentsAndUnknownAddressesChangeNoRow) {
    drainMainQueue();  // lines posted by earlier tests
    CapturedOutput output;
    panel->setParameter(2, 10.0f);
    panel->setParameter(10003, 99.0f);
    drainMainQueue();
    EXPECT_TRUE(output.lines().empty());
    panel->setParameter(14, 1.0f);
    panel->setParameter(-1, 1.0f);
    drainMainQueue();
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"QOVParametricView::ERROR: Parameter address not found.",
                                                        "QOVParametricView::ERROR: Parameter address not found."}));
    EXPECT_DOUBLE_EQ(row(2), 0.5);
}

// Each setParameter logs the first partner it lacks. First there is no view controller, then no
// delegate once a controller is set, then empty parameters once the source wraps a null tree.
// These lines are compared without draining the queue, so unlike the posted lines above they are
// written at once.
TEST_F(PanelFixture, MissingPartnersAreReported) {
    drainMainQueue();  // lines posted by earlier tests
    CapturedOutput output;
    auto lone = std::make_shared<QOVParametricView>();
    lone->setParameter(0, 1);
    lone->setViewController(source);
    lone->setParameter(0, 1);
    lone->delegate = delegate;
    auto noUnit = std::make_shared<QOVParameterTreeSource>(nullptr);
    lone->setViewController(noUnit);
    lone->setParameter(1, 1);
    EXPECT_EQ(output.lines(),
              (std::vector<std::string>{"View controller is nil!", "Delegate is nil!", "Parameters are empty!"}));
}

// The first value sized the arrays to the five-parameter list. After switching to a 60-parameter
// source, the next setParameter grows the arrays to 60 and then stores the value, so row 29 holds
// 1.0.
TEST_F(PanelFixture, ArraysFollowALongerListBeforeAValueIsStored) {
    panel->setParameter(2, 10.0f);
    // The view controller now lists more parameters (another unit): the new row gets its value.
    auto bigger = sourceOf(rowsWithAssignments(30));
    panel->setViewController(bigger);
    panel->setParameter(29, 1.0f);
    ASSERT_EQ(panel->baseClass().values.size(), 60u);
    EXPECT_DOUBLE_EQ(row(29), 1.0);
}

// The signal colour is set at construction, so setColor changes the emphasis to pink while the
// signal's red part stays 0.892. setContrast(0.25) gives a grey of 1 - 0.25 = 0.75. After these
// setters the panel needs display.
TEST_F(PanelFixture, ColoursAndCaption) {
    // The signal colour is the complement of the initial emphasis colour.
    const UIColor& signal = panel->baseClass().colorSignal;
    EXPECT_NEAR(redValue(signal), 0.892, 1e-9);
    EXPECT_NEAR(greenValue(signal), 0.408, 1e-9);
    EXPECT_NEAR(blueValue(signal), 0.222, 1e-9);
    panel->setColor(QOVParametricViewBase::pink());
    EXPECT_EQ(panel->baseClass().colorEmphasize, QOVParametricViewBase::pink());
    EXPECT_NEAR(redValue(panel->baseClass().colorSignal), 0.892, 1e-9);
    panel->setContrast(0.25);
    EXPECT_EQ(panel->baseClass().colorContrast, UIColor(0.75, 0.75, 0.75, 1.0));
    panel->setCaption("QOV DUDUROD");
    EXPECT_EQ(panel->baseClass().valueLabelName, "QOV DUDUROD");
    EXPECT_TRUE(panel->needsDisplay());
}

// A hidden panel draws nothing, so a sample of pixels on a 16-point grid all stay at the canvas's
// black.
TEST_F(PanelFixture, HiddenPanelDrawsNothing) {
    DrawingCanvas canvas(512, 512);
    panel->isHidden = true;
    panel->draw(panel->bounds());
    for (int y = 0; y < 512; y += 16)
        for (int x = 0; x < 512; x += 16) ASSERT_TRUE(near(canvas.pixel(x, y), 0x000000)) << x << "," << y;
}

// The plug-in frame's plate.
TEST(PluginFrame, ApplyTable) {
    // The design is 512 x 384 and the target 256 x 384. uniformMinimum uses 0.5, giving 256 x 192
    // centred at y 96. uniformMaximum uses 1, keeping 512 x 384 centred at x -128. perAxis scales
    // x by 0.5 and y by 1. unscaled matches uniformMaximum here. viewScale is reset to 7 before
    // each case, which shows that apply overwrites it with the factors.
    PluginFrameBaseEx base;
    using R = PluginFrameBaseEx::ResizingBehavior;
    struct Case {
        R behavior;
        CGRect expected;
        CGSize scale;
    };
    for (const auto& c : {Case{R::uniformMinimum, {0, 96, 256, 192}, {0.5, 0.5}},
                          Case{R::uniformMaximum, {-128, 0, 512, 384}, {1, 1}},
                          Case{R::perAxis, {0, 0, 256, 384}, {0.5, 1}},
                          Case{R::unscaled, {-128, 0, 512, 384}, {1, 1}}}) {
        base.viewScale = {7, 7};
        expectRect(PluginFrameBaseEx::apply(c.behavior, CGRect(0, 0, 512, 384), CGRect(0, 0, 256, 384), base),
                   c.expected);
        EXPECT_EQ(base.viewScale, c.scale);
    }
    // A target equal to the design, or a zero target, returns the design rectangle and leaves
    // viewScale at 7, so neither case records factors.
    base.viewScale = {7, 7};
    expectRect(PluginFrameBaseEx::apply(R::perAxis, CGRect(1, 2, 3, 4), CGRect(1, 2, 3, 4), base), CGRect(1, 2, 3, 4));
    expectRect(PluginFrameBaseEx::apply(R::perAxis, CGRect(1, 2, 3, 4), CGRect::zero(), base), CGRect(1, 2, 3, 4));
    EXPECT_EQ(base.viewScale, (CGSize{7, 7}));
    EXPECT_FALSE(PluginFrameBaseEx::resizingBehavior(4));
    EXPECT_FALSE(PluginFrameBaseEx::resizingBehavior(-1));
}

// The plate is drawn 2 points inside the draw rectangle (10, 20, 200, 100). Its left column is x
// 12, its right column x 12 + 196 - 1 = 207, its top row y 22 and its last row y 20 + 100 - 2 - 1
// = 117. The grey byte is the contrast times 255, so 0.15 gives 38 and 0.5 gives 128. A save depth
// of 0 afterwards shows that draw restores every state it saves.
TEST(PluginFrame, PlateIsTheContrastGreyInsetByTwo) {
    struct Case {
        float contrast;  // none: a new frame
        unsigned grey;
    };
    for (const auto& c : {Case{-1, 38}, Case{0, 0}, Case{0.5f, 128}, Case{1, 255}}) {
        PluginFrameEx frame(CGRect(0, 0, 200, 100));
        if (c.contrast >= 0) frame.setContrast(c.contrast);
        DrawingCanvas canvas(240, 140, 1.0, 0x0000FF);
        frame.baseClass().draw(CGRect(10, 20, 200, 100));
        // Multiplying by 0x010101 copies the grey byte into red, green and blue, so 38 becomes
        // 0x262626.
        const unsigned g = c.grey * 0x010101;
        EXPECT_TRUE(near(canvas.pixel(12, 60), g)) << c.contrast;    // left edge of the plate
        EXPECT_TRUE(near(canvas.pixel(11, 60), 0x0000FF)) << c.contrast;
        EXPECT_TRUE(near(canvas.pixel(207, 60), g)) << c.contrast;   // right edge (12 + 196 - 1)
        EXPECT_TRUE(near(canvas.pixel(208, 60), 0x0000FF)) << c.contrast;
        EXPECT_TRUE(near(canvas.pixel(110, 22), g)) << c.contrast;
        EXPECT_TRUE(near(canvas.pixel(110, 117), g)) << c.contrast;
        EXPECT_TRUE(near(canvas.pixel(110, 118), 0x0000FF)) << c.contrast;
        EXPECT_TRUE(near(canvas.pixel(12, 22), 0x0000FF, 60)) << c.contrast;  // rounded corner
        EXPECT_EQ(canvas.context().gStateDepth(), 0);
    }
}

// setColor only marks the frame for redraw. The plate still shows the default contrast 0.15 as
// grey 38, and that contrast is kept as the float 0.15 widened to double.
TEST(PluginFrame, ColourChangesNoPixelButAsksForARedraw) {
    PluginFrameEx frame(CGRect(0, 0, 50, 50));
    frame.clearNeedsDisplay();
    frame.setColor(UIColor(1, 0, 0, 1));
    EXPECT_TRUE(frame.needsDisplay());
    DrawingCanvas canvas(50, 50);
    frame.draw(frame.bounds());
    EXPECT_TRUE(near(canvas.pixel(25, 25), 0x262626));
    EXPECT_FLOAT_EQ(static_cast<float>(frame.baseClass().contrast), 0.15f);
    EXPECT_EQ(frame.baseClass().contrast, static_cast<double>(0.15f));  // widened, not rounded to 0.15
}

}  // namespace
