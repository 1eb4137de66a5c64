// Touch editing of the parameter panel: editing modes, the value, Boolean, indexed, MIDI and
// scroll tables, read-only rows, locks, centring, cancellation; and the closed loop through
// the real unit.
#include <gtest/gtest.h>

#include <cmath>

#include "interface/QOVParametricView.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/PanelTrees.h"
#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

// A parameter source that records the touch lock, and a delegate that records every call and
// writes parameter edits into the tree, as the plug-in's controller does through its unit.
struct Source final : QOVParametricViewSource {
    std::shared_ptr<AUParameterTree> tree;
    std::vector<bool> locks;
    std::vector<std::shared_ptr<AUParameter>> getParameters() override {
        return QOVParameterTreeSource(tree).getParameters();
    }
    std::shared_ptr<AUParameterTree> getParameterTree() override { return tree; }
    void setTouchesLocked(bool locked) override { locks.push_back(locked); }
};

struct Call {
    std::string kind;
    std::int64_t address;
    float value;
};

struct Recorder final : QOVParametricViewDelegate {
    std::vector<Call> calls;
    std::shared_ptr<AUParameterTree> tree;
    void onQOVParametricViewParameter(std::int64_t a, float v) override {
        calls.push_back({"parameter", a, v});
        if (auto p = tree->parameterWithAddress(static_cast<AUParameterAddress>(a))) p->setValue(v);
    }
    void onQOVParametricViewParameterReadOnly(std::int64_t a, float v) override { calls.push_back({"readonly", a, v}); }
    void onQOVParametricViewOption(std::int64_t a, float v) override {
        if (a != 0) calls.push_back({"option", a, v});
    }
    std::vector<Call> take() { return std::exchange(calls, {}); }
};

struct PanelTouch : PluginViewFixture {
    void make(const std::vector<PanelParameter>& parameters, CGSize size = {512, 512}) {
        source = std::make_shared<Source>();
        source->tree = makeTree(parameters);
        recorder = std::make_shared<Recorder>();
        recorder->tree = source->tree;
        panel = std::make_shared<QOVParametricView>(CGRect(0, 0, size.width, size.height));
        panel->setViewController(source);
        panel->delegate = recorder;
        for (const auto& p : source->getParameters())
            panel->setParameter(static_cast<std::int64_t>(p->address()), p->value());
        draw();
        recorder->take();
    }
    void draw() { (void)ViewRenderer::render(*panel); }
    void touch(void (QOVParametricView::*handler)(const UITouchSet&, UIEvent*), CGPoint point) {
        auto t = std::make_shared<UITouch>();
        t->windowLocation = point;
        (panel.get()->*handler)({t}, nullptr);
    }
    void down(CGPoint p) { touch(&QOVParametricView::touchesBegan, p); }
    void move(CGPoint p) { touch(&QOVParametricView::touchesMoved, p); }
    void up(CGPoint p) { touch(&QOVParametricView::touchesEnded, p); }
    // Centre of row i's slider (or MIDI) hot area, in the control's points.
    CGPoint hotCentre(std::size_t i, bool midi = false) {
        const auto& m = panel->baseClass();
        const CGRect r = (midi ? m.dynamicHotspotMIDIPaths : m.dynamicHotspotSliderPaths).at(i).bounds();
        return {m.scalingOrigin.x + r.midX() * m.scaling.width, m.scalingOrigin.y + r.midY() * m.scaling.height};
    }
    void setRow(std::size_t i, double v) { panel->baseClass().values.at(i) = v; }

    std::shared_ptr<Source> source;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<QOVParametricView> panel;
};

CGPoint plus(CGPoint p, double dx, double dy) { return {p.x + dx, p.y + dy}; }

TEST_F(PanelTouch, ContinuousRowTable) {
    make({{0}, {1}, {2, kAudioUnitParameterUnit_Generic, 0, -10, 10}});
    struct Case {
        std::size_t row;
        double start, dx, dy;
        std::int64_t address;
        float reported;
    };
    const std::vector<Case> cases{
        {0, 0.5, 0, -80, 0, 0.6f},   {0, 0.5, 80, 0, 0, 0.6f},     {0, 0.5, 80, -80, 0, 0.7f},
        {0, 0.5, 0, 80, 0, 0.4f},    {0, 0.5, 0, -900, 0, 1.0f},   {0, 0.5, -900, 0, 0, 0.0f},
        {2, 0.5, 0, -80, 2, 2.0f},   {2, 0.0, 0, 2000, 2, -10.0f}, {1, 0.25, 400, 0, 1, 0.75f},
    };
    for (const auto& k : cases) {
        setRow(k.row, k.start);
        const CGPoint at = hotCentre(k.row);
        down(at);
        EXPECT_EQ(panel->currentEditingMode(), "value" + std::to_string(k.row));
        move(plus(at, k.dx, k.dy));
        up(plus(at, k.dx, k.dy));
        const auto calls = recorder->take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "parameter");
        EXPECT_EQ(calls[0].address, k.address);
        EXPECT_NEAR(calls[0].value, k.reported, 1e-5) << "row " << k.row << " dx " << k.dx << " dy " << k.dy;
    }
}

TEST_F(PanelTouch, EveryMoveMeasuresFromTouchDown) {
    make({{0}});
    setRow(0, 0.5);
    const CGPoint at = hotCentre(0);
    down(at);
    for (double dy : {-80.0, -900.0, -40.0}) move(plus(at, 0, dy));
    const auto calls = recorder->take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NEAR(calls[0].value, 0.6f, 1e-6);
    EXPECT_NEAR(calls[1].value, 1.0f, 1e-6);
    EXPECT_NEAR(calls[2].value, 0.55f, 1e-6);
    EXPECT_NEAR(panel->baseClass().values[0], 0.55, 1e-6);
}

TEST_F(PanelTouch, BooleanRowsSendOffOrOn) {
    make({{0, kAudioUnitParameterUnit_Boolean}});
    struct Case {
        double start, dy;
        float reported;
    };
    // 20 points cover the whole range; half of it and more is on.
    const std::vector<Case> cases{{0, -10, 1}, {0, -4, 0}, {0, -20, 1}, {1, 9, 1}, {1, 10, 1}, {1, 11, 0}};
    for (const auto& k : cases) {
        setRow(0, k.start);
        const CGPoint at = hotCentre(0);
        down(at);
        move(plus(at, 0, k.dy));
        up(plus(at, 0, k.dy));
        const auto calls = recorder->take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value, k.reported) << "from " << k.start << " by " << k.dy;
        EXPECT_EQ(panel->baseClass().values[0], k.reported);
    }
}

TEST_F(PanelTouch, IndexedRowsSendWholeNumbers) {
    make({{0, kAudioUnitParameterUnit_Indexed, 0, 0, 4}});
    for (const auto& [start, expected] : std::vector<std::pair<double, float>>{{0.5, 2}, {0.6, 2}, {0.74, 2}, {1.0, 4}}) {
        setRow(0, start);
        const CGPoint at = hotCentre(0);
        down(at);
        move(plus(at, 0, 0));
        up(at);
        const auto calls = recorder->take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value, expected) << start;
    }
}

// The MIDI field runs through the controller numbers 0..127 and, one step past 127, "no
// controller" (reported as 255, which the unit reads as none, as it reads every number above
// 127): a drag past the top removes an assignment, and a drag down from none comes to 127.
// One number is 1600 / 127 points of drag at scale 1.
TEST_F(PanelTouch, MidiAssignmentDrag) {
    auto parameters = rowsWithAssignments(4);  // row i assigned to 16 + i at 10000 + i
    parameters[5].value = 255;                 // row 1: no assignment
    parameters[6].value = 200;                 // row 2: out of the controller range, so none
    make(parameters);
    struct Case {
        std::size_t row;
        double dy;
        float reported;
    };
    const double step = 1600.0 / 127;
    const std::vector<Case> cases{
        {0, -16, 16 + 16.0f / 1600 * 127},   // 16, up a little
        {0, 16 * 127, 0},                    // 16, down past 0: holds at 0
        {1, 0, 255},                         // none stays none
        {1, step, 127},                      // none, one step down: 127
        {1, -1600, 255},                     // none, up: still none
        {2, 0, 255},                         // 200 is none
        {2, 1600, 1},                        // a whole range down from none
        {3, -108 * step, 127},               // 19, up 108 numbers: 127
        {3, -109 * step, 255},               // and one more: the assignment is removed
    };
    for (const auto& k : cases) {
        const CGPoint at = hotCentre(k.row, true);
        down(at);
        EXPECT_EQ(panel->currentEditingMode(), "midi" + std::to_string(k.row));
        EXPECT_TRUE(panel->baseClass().isMIDIActive[k.row]);
        move(plus(at, 0, k.dy));
        up(plus(at, 0, k.dy));
        EXPECT_FALSE(panel->baseClass().isMIDIActive[k.row]);
        const auto calls = recorder->take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].address, static_cast<std::int64_t>(10000 + k.row));
        EXPECT_NEAR(calls[0].value, k.reported, 1e-3) << "row " << k.row;
    }
}

TEST_F(PanelTouch, ReadOnlyRowsReportTheirValueUnchanged) {
    make({{0, kAudioUnitParameterUnit_Generic, 0.3f, 0, 1, {}, {}, false}});
    const CGPoint at = hotCentre(0);
    down(at);
    move(plus(at, 0, -100));
    move(plus(at, 0, -200));
    up(at);
    const auto calls = recorder->take();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, "readonly");
        EXPECT_FLOAT_EQ(call.value, 0.3f);
    }
    EXPECT_NEAR(panel->baseClass().values[0], 0.3, 1e-6);
}

TEST_F(PanelTouch, ScrollBarDrag) {
    make(rowsWithAssignments(12));  // rows do not fit: the scroll bar is there
    auto& m = panel->baseClass();
    ASSERT_FALSE(m.hotspotScrollbarPath.isEmpty());
    m.valueOffset = 0.2;
    const CGRect bar = m.hotspotScrollbarPath.bounds();
    const CGPoint at{bar.midX(), bar.minY() + 10};
    down(at);
    EXPECT_EQ(panel->currentEditingMode(), "scroll");
    EXPECT_TRUE(m.isScrollbarActive);
    move(plus(at, 0, 200));
    move(plus(at, 0, 400));
    EXPECT_NEAR(m.valueOffset, 0.7, 1e-6);
    up(plus(at, 0, 400));
    EXPECT_FALSE(m.isScrollbarActive);
    const auto calls = recorder->take();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, "option");
        EXPECT_EQ(call.address, 1000);
    }
}

TEST_F(PanelTouch, ModesLocksAndLogLines) {
    make({{0}, {1}});
    // Between rows, inside the scroll view: "view", two lines, gestures held off.
    const CGRect row0 = panel->baseClass().dynamicHotspotSliderPaths[0].bounds();
    const CGPoint between{row0.midX(), row0.maxY() + 2};
    output.clear();
    down(between);
    drainMainQueue();
    EXPECT_EQ(panel->currentEditingMode(), "view");
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"Current editing mode is 'view'.",
                                                         "QOVParametricView: Current editing mode is 'view'."}));
    EXPECT_TRUE(panel->isLocked());
    EXPECT_EQ(source->locks, (std::vector<bool>{true}));
    up(between);
    EXPECT_FALSE(panel->isLocked());
    EXPECT_EQ(source->locks.back(), false);

    // Outside every hot area: no line, the lock of the owner released, the panel still locked.
    output.clear();
    source->locks.clear();
    down({2, 2});
    drainMainQueue();
    EXPECT_EQ(panel->currentEditingMode(), "");
    EXPECT_TRUE(output.lines().empty());
    EXPECT_EQ(source->locks, (std::vector<bool>{false}));
    EXPECT_TRUE(panel->isLocked());
    // While the panel is locked, incoming values leave the rows alone.
    source->tree->parameterWithAddress(1)->setValue(0.9f);
    panel->setParameter(1, 0.9f);
    EXPECT_NE(panel->baseClass().values[1], 0.9f);
    // Cancellation behaves as an end, and the rows then show what the parameters hold.
    touch(&QOVParametricView::touchesCancelled, {2, 2});
    EXPECT_FALSE(panel->isLocked());
    EXPECT_NEAR(panel->baseClass().values[1], 0.9, 1e-6);
}

TEST_F(PanelTouch, TouchBeforeTheFirstDrawFindsNoMode) {
    source = std::make_shared<Source>();
    source->tree = makeTree({{0}});
    recorder = std::make_shared<Recorder>();
    recorder->tree = source->tree;
    panel = std::make_shared<QOVParametricView>(CGRect(0, 0, 512, 512));
    panel->setViewController(source);
    panel->delegate = recorder;
    down({256, 150});
    EXPECT_EQ(panel->currentEditingMode(), "");
    move({256, 100});
    up({256, 100});
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(PanelTouch, MissingDelegateOrSourceStopsEveryHandler) {
    make({{0}});
    panel->delegate.reset();
    output.clear();
    down(hotCentre(0));
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"Delegate is nil!"}));
    EXPECT_FALSE(panel->isLocked());
    panel->setViewController(nullptr);
    output.clear();
    move(hotCentre(0));
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"View controller is nil!"}));
}

TEST_F(PanelTouch, CentredPanelsTakeTheOffsetOffTouches) {
    // A 712 x 512 panel draws the 512 design square 100 points in from the left.
    make({{0}, {1}}, {712, 512});
    EXPECT_NEAR(panel->baseClass().scalingOrigin.x, 100, 1e-9);
    setRow(0, 0.5);
    const CGRect r = panel->baseClass().dynamicHotspotSliderPaths[0].bounds();
    const CGPoint at{100 + r.midX(), r.midY()};
    down(at);
    EXPECT_EQ(panel->currentEditingMode(), "value0");
    move(plus(at, 0, -80));
    const auto calls = recorder->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].value, 0.6f, 1e-6);
}

TEST_F(PanelTouch, SensitivityIsInViewPointsAtEverySize) {
    // 800 view points cover the whole range, whatever the panel's scale.
    make({{0}}, {1024, 1024});
    setRow(0, 0.5);
    const CGPoint at = hotCentre(0);
    down(at);
    move(plus(at, 0, -80));
    const auto calls = recorder->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].value, 0.6f, 1e-6);
}

// ---- the closed loop through the real unit ----

using ClosedLoop = PluginViewFixture;

TEST_F(ClosedLoop, DragOnRowThreeMovesTheUnitAndTheKnob) {
    auto& h = open();
    auto& c = h.controller();
    auto delay = c.getParameterTree()->parameterWithAddress(3);
    const float before = delay->value();
    const auto& m = c.mainView->baseClass();
    const CGRect r = m.dynamicHotspotSliderPaths[3].bounds();
    const CGPoint at = h.panelPoint({r.midX(), r.midY()});
    auto pictureBefore = h.render();
    h.drag(at, {at.x, at.y - 80});
    EXPECT_NEAR(delay->value(), before + 0.1f, 1e-6);
    EXPECT_NEAR(m.values[3], before + 0.1f, 1e-6) << "the observer echoed the value into the row";
    EXPECT_FALSE(c.touchesLocked);
    auto pictureAfter = h.render();

    // The same picture as a panel that got the value from elsewhere.
    auto other = PluginWindowHost::open();
    ASSERT_TRUE(other);
    (*other)->controller().getParameterTree()->parameterWithAddress(3)->setValue(before + 0.1f);
    (*other)->runUntilIdle();
    auto reference = (*other)->render();
    ASSERT_TRUE(pictureBefore && pictureAfter && reference);
    int changed = 0, different = 0;
    for (int y = 0; y < pictureAfter->height(); ++y)
        for (int x = 0; x < pictureAfter->width(); ++x) {
            if (pictureAfter->pixel(x, y) != pictureBefore->pixel(x, y)) ++changed;
            if (pictureAfter->pixel(x, y) != reference->pixel(x, y)) ++different;
        }
    EXPECT_GT(changed, 100) << "the knob moved";
    EXPECT_EQ(different, 0);
}

}  // namespace
