// The panel of the real parameter tree as pictures: pixel probes of the default render, knob
// positions, the touched row, centring at a wide size, 1x against 2x, repeatable bytes, and
// hostile values and trees that must still draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <memory>
#include <vector>

#include "interface/PanelPreview.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/DrawingCanvas.h"

using testing_support::near;

namespace {

// 0x26 is 38, which is 0.15 times 255 rounded down.
constexpr unsigned kPlate = 0x262626;     // contrast 0.15
// 0xD9 is 217, which is 0.85 times 255 rounded.
constexpr unsigned kContrast = 0xD9D9D9;  // 1 - 0.15
constexpr unsigned kPink = 0xC6358D;      // the emphasis colour the view controller sets
constexpr unsigned kSignal = 0xE36839;    // complement of the initial blue

// quiet is built before the preview, so the parameter tree's set-up lines are captured. The
// destructor body runs before the members are destroyed, so lines posted during a test are drained
// while quiet still captures them.
struct Scene {
    testing_support::CapturedOutput quiet;  // the parameter tree's set-up lines
    std::shared_ptr<PanelPreview> preview = PanelPreview::withUnitParameters();
    ~Scene() { testing_support::drainMainQueue(); }
};

// Renders at the given size, scale and optional touched row. The scene, with its drain, is torn
// down only after render has produced the image.
std::unique_ptr<RenderedImage> renderDefault(CGSize size = {512, 512}, CGFloat scale = 1.0,
                                             std::optional<std::size_t> touched = std::nullopt) {
    Scene scene;
    scene.preview->setSize(size);
    scene.preview->setTouchedRow(touched);
    return scene.preview->render(scale);
}

// Counts pixels within tolerance 3 of rgb in the half-open box from (x0, y0) to (x1, y1).
int count(const RenderedImage& image, int x0, int y0, int x1, int y1, unsigned rgb) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += near(image.pixel(x, y), rgb, 3) ? 1 : 0;
    return n;
}

// Each probe states whether its pixel should or should not match, so row 4's knob, clipped below
// the scroll view, is checked as absent. Text is checked by ink counts instead of single pixels. A
// zero count above y 20 keeps the banner inside its rectangle.
TEST(PanelPicture, ProbesOfTheDefaultPanel) {
    auto image = renderDefault();
    ASSERT_TRUE(image);
    struct Probe {
        int x, y;
        unsigned rgb;
        bool equal;
        const char* why;
    };
    const std::vector<Probe> probes = {
        {10, 256, kPlate, true, "plate inside the 2-point inset"},
        {31, 300, kContrast, true, "frame outline at x 31.5"},
        {130, 115, kPink, true, "row 0 knob (contrast 0.15)"},
        {224, 205, kContrast, true, "row 1 switch knob, off"},
        {114, 385, kPink, true, "row 3 knob (delay 0.1)"},
        {146, 480, kPink, false, "row 4 knob clipped below the scroll view"},
        {456, 150, kContrast, true, "scroll bar"},
        {240, 76, kPink, true, "row 0 outline"},
        {1, 256, 0x000000, true, "outside the plate"},
    };
    for (const auto& p : probes) EXPECT_EQ(near(image->pixel(p.x, p.y), p.rgb), p.equal) << p.why;
    EXPECT_GT(count(*image, 400, 28, 480, 45, kPink), 60) << "caption";
    EXPECT_GT(count(*image, 31, 27, 195, 45, kContrast), 60) << "banner";
    EXPECT_EQ(count(*image, 31, 0, 195, 20, kContrast), 0) << "banner stays in its rectangle";
}

TEST(PanelPicture, KnobFollowsTheValue) {
    // Row 3 (delay): knob centre at design x 40 + 33 + 2 + 321 v + 7, y 71 + 270 + 30 + 14.5.
    for (const float v : {0.0f, 0.25f, 0.5f, 1.0f}) {
        Scene scene;
        scene.preview->setValue(3, v);
        auto image = scene.preview->render();
        ASSERT_TRUE(image);
        // 40 + 33 + 2 + 7 = 82, so v 0.5 gives 82 + 160.5 = 242.5, which lround takes to 243.
        // Pixels 12 to either side must not be pink.
        const int centre = static_cast<int>(std::lround(82 + 321 * v));
        EXPECT_TRUE(near(image->pixel(centre, 385), kPink)) << v;
        EXPECT_FALSE(near(image->pixel(centre - 12, 385), kPink)) << v;
        if (v < 1) {
            EXPECT_FALSE(near(image->pixel(centre + 12, 385), kPink)) << v;
        }
    }
}

// Touching row 0 turns its outline at (240, 76) from pink to the signal colour, while row 1's
// outline stays pink.
TEST(PanelPicture, TouchedRowIsOutlinedInTheSignalColour) {
    auto image = renderDefault({512, 512}, 1.0, 0);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(image->pixel(240, 76), kSignal));
    EXPECT_TRUE(near(image->pixel(240, 166), kPink));  // row 1 untouched
}

// A finger put down on the panel (the real touch handling) and the preview told to show the
// same touch draw the same picture, at 1x and 2x.
TEST(PanelPicture, TouchesShownByThePreviewMatchRealTouches) {
    // One scene is touched for real through touchesBegan. A second scene is told the same state
    // through the preview. Both renders must give identical PNG bytes, at 1x and at 2x.
    struct Case {
        const char* name;
        std::function<CGRect(const QOVParametricViewBase&)> area;  // where the finger goes, design space
        std::function<void(PanelPreview&)> show;
    };
    const std::vector<Case> cases = {
        {"slider of row 2", [](const auto& m) { return m.dynamicHotspotSliderPaths.at(2).bounds(); },
         [](PanelPreview& p) { p.setTouchedRow(2); }},
        {"MIDI field of row 2", [](const auto& m) { return m.dynamicHotspotMIDIPaths.at(2).bounds(); },
         [](PanelPreview& p) { p.setTouchedRow(2, true); }},
        {"scroll bar", [](const auto& m) { return m.hotspotScrollbarPath.bounds(); },
         [](PanelPreview& p) { p.setScrollbarDragged(true); }},
    };
    for (const auto& c : cases) {
        for (const CGFloat scale : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << scale << "x");
            Scene touched, shown;
            ASSERT_TRUE(touched.preview->render(scale));  // lays out the hot areas
            auto& panel = touched.preview->panel();
            const auto& m = panel.baseClass();
            const CGRect r = c.area(m);
            ASSERT_FALSE(r.isEmpty());
            auto finger = std::make_shared<UITouch>();
            // Maps the hot area's design midpoint to the window: scaling origin plus midpoint
            // times the scaling of each axis.
            finger->windowLocation = {m.scalingOrigin.x + r.midX() * m.scaling.width,
                                      m.scalingOrigin.y + r.midY() * m.scaling.height};
            panel.touchesBegan({finger}, nullptr);
            auto real = touched.preview->render(scale);
            c.show(*shown.preview);
            auto preview = shown.preview->render(scale);
            ASSERT_TRUE(real && preview);
            EXPECT_EQ(real->pngData(), preview->pngData());
            // Keeps each preview picture for inspection, with spaces replaced by dashes, for
            // example panel-touched-scroll-bar-2x.png.
            const std::string outDir = std::string(QOV_CONTAINER_BUNDLE_DIR) + "/../test-output";
            std::filesystem::create_directories(outDir);
            std::string name = c.name;
            std::replace(name.begin(), name.end(), ' ', '-');
            EXPECT_TRUE(preview->writePNG(outDir + "/panel-touched-" + name + "-" + std::to_string(int(scale)) + "x.png"));
        }
    }
}

// At 1024 x 512 the square panel sits centred with an offset of (1024 - 512) / 2 = 256. Both side
// margins are plate grey, and each inner pixel matches the square render shifted by 256, within 1
// per channel.
TEST(PanelPicture, WideViewKeepsThePanelSquareAndCentred) {
    auto square = renderDefault();
    auto wide = renderDefault({1024, 512});
    ASSERT_TRUE(square && wide);
    ASSERT_EQ(wide->width(), 1024);
    for (int y = 4; y < 508; y += 2) {
        for (int x = 4; x < 256; x += 2) ASSERT_TRUE(near(wide->pixel(x, y), kPlate)) << x << "," << y;
        for (int x = 768; x < 1020; x += 2) ASSERT_TRUE(near(wide->pixel(x, y), kPlate)) << x << "," << y;
    }
    int worst = 0;
    for (int y = 8; y < 504; ++y) {
        for (int x = 8; x < 504; ++x) {
            const auto a = square->pixel(x, y), b = wide->pixel(x + 256, y);
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    }
    EXPECT_LE(worst, 1);
}

// Each 2x2 block of the 2x render is averaged with integer division and compared with the matching
// 1x pixel by its largest channel difference. The mean difference must stay under 2, and fewer
// than 2621 pixels, one percent, may differ by more than 64.
TEST(PanelPicture, TwiceTheScaleDownsampledMatchesTheOneTimesPicture) {
    auto one = renderDefault({512, 512}, 1.0);
    auto two = renderDefault({512, 512}, 2.0);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(two->width(), 1024);
    double total = 0;
    int far = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const auto p = two->pixel(2 * x + dx, 2 * y + dy);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            const auto q = one->pixel(x, y);
            const int d = std::max({std::abs(sum[0] / 4 - q.r), std::abs(sum[1] / 4 - q.g), std::abs(sum[2] / 4 - q.b)});
            total += d;
            far += d > 64 ? 1 : 0;
        }
    }
    EXPECT_LT(total / (512.0 * 512.0), 2.0) << far;
    EXPECT_LT(far, 512 * 512 / 100);  // under one percent of the pixels, at glyph edges
}

// Two separate scenes must encode to identical PNG bytes, so the picture depends only on the
// scene.
TEST(PanelPicture, SameSceneSameBytes) {
    auto a = renderDefault();
    auto b = renderDefault();
    ASSERT_TRUE(a && b);
    const auto pa = a->pngData(), pb = b->pngData();
    ASSERT_FALSE(pa.empty());
    EXPECT_EQ(pa, pb);
}

// Every address from -1 to 14, plus 10003, gets each hostile value, and a render must still
// appear. The tolerance of 255 accepts any colour. Made-up lists of 0, 1 and 40 rows then combine
// a missing touched row, scroll position 1 and a NaN valueOffset. At 2x they must still show the
// plate at (20, 512), which is design (10, 256). unbalancedDraws must stay unchanged throughout.
TEST(PanelPicture, HostileValuesAndTreesStillDraw) {
    const int unbalancedBefore = ViewRenderer::unbalancedDraws();
    for (const float hostile : {NAN, INFINITY, -INFINITY, 1e30f, -5.0f, 7.0f}) {
        Scene scene;
        for (std::int64_t address = -1; address <= 14; ++address) scene.preview->setValue(address, hostile);
        scene.preview->setValue(10003, hostile);
        auto image = scene.preview->render();
        ASSERT_TRUE(image) << hostile;
        EXPECT_TRUE(near(image->pixel(10, 256), 0x000000, 255)) << hostile;  // drew something
    }
    for (const int rows : {0, 1, 40}) {
        testing_support::CapturedOutput quiet;
        auto preview = PanelPreview::withMadeUpParameters(rows);
        preview->setTouchedRow(100);  // a row that does not exist
        preview->setScrollPosition(1);
        preview->panel().baseClass().valueOffset = NAN;
        auto image = preview->render(2.0);
        ASSERT_TRUE(image) << rows;
        EXPECT_TRUE(near(image->pixel(20, 512), kPlate)) << rows;
        testing_support::drainMainQueue();
    }
    EXPECT_EQ(ViewRenderer::unbalancedDraws(), unbalancedBefore);
}

// Forty made-up rows give 80 values, and touched row 79 is the last of them. Swapping in a two-row
// list, then a 40-row one, must render both times while the arrays keep their 80 entries.
TEST(PanelPicture, AListThatShrinksUnderATouchedRowDraws) {
    testing_support::CapturedOutput quiet;
    auto big = PanelPreview::withMadeUpParameters(40);
    big->setTouchedRow(79);
    auto small = PanelPreview::withMadeUpParameters(2);
    // The panel now reads a shorter list while its arrays still hold 80 entries, and back.
    big->panel().setViewController(small->source());
    ASSERT_TRUE(big->render());
    auto bigger = PanelPreview::withMadeUpParameters(40);
    big->panel().setViewController(bigger->source());
    ASSERT_TRUE(big->render());
    EXPECT_EQ(big->panel().baseClass().values.size(), 80u);
    testing_support::drainMainQueue();
}

// One state is saved before draw. Depth 1 afterwards and no unbalanced restores show that draw
// pairs each save with a restore.
TEST(PanelPicture, PanelDrawLeavesTheContextBalanced) {
    Scene scene;
    testing_support::DrawingCanvas canvas(700, 600);
    canvas.context().saveGState();
    scene.preview->panel().draw(CGRect(0, 0, 700, 600));
    EXPECT_EQ(canvas.context().gStateDepth(), 1);
    EXPECT_EQ(canvas.context().unbalancedRestores(), 0);
    canvas.context().restoreGState();
}

}  // namespace
