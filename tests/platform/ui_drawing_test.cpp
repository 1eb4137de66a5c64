// The drawing layer: geometry, paths, the graphics context, fonts and text, views and the
// renderer, checked through the pixels they produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/DrawingCanvas.h"

using testing_support::DrawingCanvas;
using testing_support::near;

namespace {

void expectRect(const CGRect& actual, const CGRect& expected) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

TEST(Geometry, RectangleArithmetic) {
    const CGRect negative(10, 20, -4, -6);
    expectRect(negative.standardized(), CGRect(6, 14, 4, 6));
    EXPECT_EQ(negative.width(), 4);
    EXPECT_EQ(negative.maxY(), 20);
    expectRect(CGRect(0, 0, 10, 10).intersection(CGRect(5, 5, 10, 10)), CGRect(5, 5, 5, 5));
    EXPECT_FALSE(CGRect(0, 0, 10, 10).intersects(CGRect(10, 0, 5, 5)));  // touching edges only
    expectRect(CGRect(0, 0, 10, 10).insetBy(2, 3), CGRect(2, 3, 6, 4));
    expectRect(CGRect(0, 0, 10, 10).offsetBy(-1, 2), CGRect(-1, 2, 10, 10));
}

TEST(Geometry, TransformsComposeInOrderAndInvert) {
    const auto t = CGAffineTransform::identity().translatedBy(10, 0).scaledBy(2, 3);  // scale first
    const CGPoint p = t.apply({1, 1});
    EXPECT_DOUBLE_EQ(p.x, 12);
    EXPECT_DOUBLE_EQ(p.y, 3);
    const CGPoint back = t.inverted().apply(p);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    // A quarter turn of a 4 x 2 rectangle about the origin: bounding box 2 x 4.
    expectRect(CGRect(0, 0, 4, 2).applying(CGAffineTransform::makeRotation(M_PI / 2)), CGRect(-2, 0, 2, 4));
    // Non-invertible transforms come back unchanged rather than as infinities.
    EXPECT_EQ(CGAffineTransform::makeScale(0, 1).inverted(), CGAffineTransform::makeScale(0, 1));
}

TEST(BezierPath, ContainsFollowsTheRectangleRuleAndTheShape) {
    struct Case {
        const char* what;
        UIBezierPath path;
        CGPoint point;
        bool inside;
    };
    UIBezierPath triangle;
    triangle.move({0, 0});
    triangle.addLine({10, 0});
    triangle.addLine({0, 10});  // left open: still a closed area
    const std::vector<Case> cases = {
        {"min corner", UIBezierPath(CGRect(10, 10, 20, 5)), {10, 10}, true},
        {"max x edge", UIBezierPath(CGRect(10, 10, 20, 5)), {30, 12}, false},
        {"max y edge", UIBezierPath(CGRect(10, 10, 20, 5)), {12, 15}, false},
        {"just inside max", UIBezierPath(CGRect(10, 10, 20, 5)), {29.999, 14.999}, true},
        {"negative size standardised", UIBezierPath(CGRect(30, 15, -20, -5)), {20, 12}, true},
        {"empty path", UIBezierPath(), {0, 0}, false},
        {"rounded corner cut", UIBezierPath(CGRect(0, 0, 20, 20), 8), {0.5, 0.5}, false},
        {"rounded edge middle", UIBezierPath(CGRect(0, 0, 20, 20), 8), {0.5, 10}, true},
        {"open triangle inside", triangle, {2, 2}, true},
        {"open triangle beyond hypotenuse", triangle, {6, 6}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path.contains(c.point), c.inside) << c.what;
}

TEST(BezierPath, CornerRadiusIsClampedToHalfTheShorterSide) {
    // A radius of 100 on a 10 x 4 rectangle is a capsule: bounds stay the rectangle and the
    // middle of each short end is inside.
    const UIBezierPath capsule(CGRect(0, 0, 10, 4), 100);
    expectRect(capsule.bounds(), CGRect(0, 0, 10, 4));
    EXPECT_TRUE(capsule.contains({0.1, 2}));
    EXPECT_FALSE(capsule.contains({0.3, 0.3}));
    // NaN radius draws square corners.
    EXPECT_TRUE(UIBezierPath(CGRect(0, 0, 10, 4), NAN).contains({0.1, 0.1}));
}

TEST(GraphicsContext, FillStrokeCapsClipAndStateRestore) {
    DrawingCanvas canvas(100, 100);
    CGContext& ctx = canvas.context();

    UIColor(1, 0, 0, 1).setFill();
    UIBezierPath(CGRect(10, 10, 20, 20)).fill();

    // Butt caps end at the end point, round caps reach half the line width beyond it.
    UIColor(0, 1, 0, 1).setStroke();
    UIBezierPath butt;
    butt.move({40, 15});
    butt.addLine({60, 15});
    butt.lineWidth = 6;
    butt.stroke();
    UIBezierPath round;
    round.move({40, 35});
    round.addLine({60, 35});
    round.lineWidth = 6;
    round.lineCapStyle = CGLineCap::round;
    round.stroke();

    // Clip, translate and scale, then restore: colours and transform come back.
    ctx.saveGState();
    ctx.clip(CGRect(70, 70, 10, 10));
    ctx.translateBy(70, 70);
    ctx.scaleBy(2, 2);
    UIColor(0, 0, 1, 1).setFill();
    UIBezierPath(CGRect(0, 0, 20, 20)).fill();  // 40 x 40 after scaling, clipped to 10 x 10
    ctx.restoreGState();
    EXPECT_EQ(ctx.gStateDepth(), 0);
    EXPECT_EQ(ctx.fillColor(), UIColor(1, 0, 0, 1));
    EXPECT_TRUE(ctx.currentTransform().isIdentity());

    EXPECT_TRUE(near(canvas.pixel(20, 20), 0xFF0000));
    EXPECT_TRUE(near(canvas.pixel(9, 20), 0x000000));
    EXPECT_TRUE(near(canvas.pixel(59, 15), 0x00FF00));
    EXPECT_TRUE(near(canvas.pixel(61, 15), 0x000000));  // butt: nothing past the end
    EXPECT_TRUE(near(canvas.pixel(61, 35), 0x00FF00));  // round: the cap
    EXPECT_TRUE(near(canvas.pixel(75, 75), 0x0000FF));
    EXPECT_TRUE(near(canvas.pixel(85, 75), 0x000000));  // outside the clip

    // A restore without a save changes nothing and is counted.
    ctx.restoreGState();
    EXPECT_EQ(ctx.unbalancedRestores(), 1);
    // A zero scale is refused: the context keeps drawing.
    ctx.scaleBy(0, 1);
    UIColor::white().setFill();
    UIBezierPath(CGRect(2, 90, 5, 5)).fill();
    EXPECT_TRUE(near(canvas.pixel(4, 92), 0xFFFFFF));
}

TEST(GraphicsContext, PathsWithPointsThatAreNotNumbersPaintNothing) {
    DrawingCanvas canvas(20, 20);
    UIColor::white().setFill();
    UIBezierPath bad;
    bad.move({0, 0});
    bad.addLine({NAN, 20});
    bad.addLine({20, 20});
    bad.fill();
    UIBezierPath(CGRect(5, 5, 2, 2)).fill();  // later drawing still works
    EXPECT_TRUE(near(canvas.pixel(10, 15), 0x000000));
    EXPECT_TRUE(near(canvas.pixel(6, 6), 0xFFFFFF));
}

TEST(Fonts, PlatformNamesMapOntoThePinnedFonts) {
    EXPECT_TRUE(UIFont::usesPinnedFonts());
    struct Case {
        const char* name;
        const char* family;
        bool bold;
        bool condensed;
    };
    for (const Case& c : {Case{"HelveticaNeue", "Liberation Sans", false, false},
                          Case{"HelveticaNeue-CondensedBold", "DejaVu Sans", true, true},
                          Case{"HelveticaNeue-Bold", "Liberation Sans", true, false}}) {
        auto font = UIFont::named(c.name, 11);
        ASSERT_TRUE(font) << c.name;
        EXPECT_EQ(font->familyName(), c.family) << c.name;
        EXPECT_EQ(font->isBold(), c.bold) << c.name;
        EXPECT_EQ(font->isCondensed(), c.condensed) << c.name;
    }
    EXPECT_FALSE(UIFont::named("NoSuchFont-Regular", 11));
    EXPECT_FALSE(UIFont::named("HelveticaNeue", 0));
    EXPECT_FALSE(UIFont::named("HelveticaNeue", NAN));
}

TEST(Text, LineHeightsAreInPointsNotPixelsOfADifferentResolution) {
    // Liberation Sans: ascent 1854/2048 em, descent 434/2048 em (from the font file's header):
    // a line is 1.117 em. Text sized as if points were 1/96 inch would measure 1.49 em.
    for (const double size : {11.0, 13.0, 16.0}) {
        const auto font = *UIFont::named("HelveticaNeue", size);
        const NSStringAttributes attributes{font, UIColor::black(), NSTextAlignment::left};
        const CGRect one = boundingRect("0 : Display Contrast", {400, 0}, attributes);
        EXPECT_NEAR(one.height(), 2288.0 / 2048.0 * size, 0.05) << size;
        EXPECT_NEAR(font.lineHeight(), one.height(), 0.01) << size;
        // Wrapped at a narrow width: two lines, twice as tall.
        const CGRect two = boundingRect("Display Contrast", {80, 0}, attributes);
        EXPECT_NEAR(two.height(), 2 * one.height(), 0.01) << size;
        EXPECT_LE(two.width(), 80.0) << size;
    }
}

TEST(Text, DrawsAlignedWithinItsRectangle) {
    auto inkColumns = [](NSTextAlignment alignment) {
        DrawingCanvas canvas(200, 20);
        draw("MIDI", CGRect(0, 2, 200, 16), {*UIFont::named("HelveticaNeue", 13), UIColor::white(), alignment});
        int first = -1, last = -1;
        for (int x = 0; x < 200; ++x) {
            for (int y = 0; y < 20; ++y) {
                if (canvas.pixel(x, y).r > 128) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
            }
        }
        return std::pair{first, last};
    };
    const auto [l0, l1] = inkColumns(NSTextAlignment::left);
    const auto [c0, c1] = inkColumns(NSTextAlignment::center);
    const auto [r0, r1] = inkColumns(NSTextAlignment::right);
    ASSERT_GE(l0, 0);
    EXPECT_LT(l0, 4);
    EXPECT_GT(r1, 195);
    EXPECT_NEAR((c0 + c1) / 2.0, 100, 2);
    EXPECT_NEAR(l1 - l0, r1 - r0, 1);  // the same ink, moved (sub-pixel placement may differ)
}

TEST(Text, InvalidUtf8IsReplacedNotRefused) {
    const NSStringAttributes attributes{*UIFont::named("HelveticaNeue", 11), UIColor::black(), NSTextAlignment::left};
    EXPECT_GT(boundingRect(std::string_view("ab\xff\xfe", 4), {100, 0}, attributes).width(), 0);
}

// Where a text that does not fit breaks: the wrapping modes give more lines; the truncating
// modes keep one line (a line break in the text too) with an ellipsis at the start, middle or
// end; clipping keeps one line without one. A label lays its text out the same way.
TEST(Text, LineBreakModesWrapOrKeepOneLineWithAnEllipsis) {
    const std::string longText = "Slow jet sweep with deep feedback and a long tail.aupreset";
    const std::string twoLines = "Two\nLines";
    const auto font = *UIFont::named("HelveticaNeue", 13);
    const struct {
        NSLineBreakMode mode;
        int longLines;  // 1, or more than 1
        bool longCut;
        int breakLines;
    } cases[] = {
        {NSLineBreakMode::byWordWrapping, 2, false, 2},
        {NSLineBreakMode::byCharWrapping, 2, false, 2},
        {NSLineBreakMode::byClipping, 1, false, 1},
        {NSLineBreakMode::byTruncatingHead, 1, true, 1},
        {NSLineBreakMode::byTruncatingMiddle, 1, true, 1},
        {NSLineBreakMode::byTruncatingTail, 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const NSStringAttributes attributes{font, UIColor::black(), NSTextAlignment::left, c.mode};
        const auto cut = layoutFacts(longText, 160, attributes);
            if (c.longLines == 1) {
            EXPECT_EQ(cut.lineCount, 1);
        } else {
            EXPECT_GT(cut.lineCount, 1);
        }
        EXPECT_EQ(cut.isTruncated, c.longCut);
        if (c.longCut) {
            EXPECT_LE(cut.bounds.width(), 160);
        }
        EXPECT_NEAR(cut.bounds.height(), c.longLines == 1 ? font.lineHeight() : cut.lineCount * font.lineHeight(), 0.01);
        EXPECT_EQ(layoutFacts(twoLines, 160, attributes).lineCount, c.breakLines);
        EXPECT_EQ(boundingRect(longText, {160, 0}, attributes), cut.bounds) << "measured as laid out";

        UILabel label(CGRect(0, 0, 160, 21));
        label.font = font;
        label.lineBreakMode = c.mode;
        label.setText(longText);
        EXPECT_EQ(label.laidOutText().lineCount, cut.lineCount);
        EXPECT_EQ(label.laidOutText().isTruncated, c.longCut);
    }
    // Short texts are never cut.
    const NSStringAttributes tail{font, UIColor::black(), NSTextAlignment::left, NSLineBreakMode::byTruncatingTail};
    EXPECT_FALSE(layoutFacts("Jet", 160, tail).isTruncated);
    EXPECT_EQ(UILabel().laidOutText().lineCount, 0) << "no text, no lines";
}

// The ellipsis is drawn where the text is cut: ink up to the rectangle's end, none beyond it.
TEST(Text, ATruncatedLabelDrawsOneLineInsideItsBounds) {
    UILabel label(CGRect(0, 0, 120, 40));
    label.font = *UIFont::named("HelveticaNeue", 13);
    label.textColor = UIColor::white();
    label.lineBreakMode = NSLineBreakMode::byTruncatingMiddle;
    label.setText("Slow jet sweep with deep feedback\nand a long tail.aupreset");
    DrawingCanvas canvas(200, 40);
    label.draw(label.bounds());
    int top = 40, bottom = -1, right = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (canvas.pixel(x, y).r > 128) top = std::min(top, y), bottom = std::max(bottom, y), right = std::max(right, x);
    ASSERT_GE(bottom, 0);
    EXPECT_LT(bottom - top, int(label.font.lineHeight()) + 1) << "one line of ink";
    EXPECT_GT(right, 100) << "the text runs to the end of the label";
    EXPECT_LT(right, 121) << "and no further";
}

// A view that records the rectangle it is asked to draw and fills it.
class ProbeView : public UIView {
public:
    using UIView::UIView;
    UIColor color = UIColor::white();
    std::vector<CGRect> drawn;
    bool leaveSaved = false;
    void draw(CGRect rect) override {
        drawn.push_back(rect);
        if (leaveSaved) UIGraphicsGetCurrentContext()->saveGState();
        color.setFill();
        UIBezierPath(rect).fill();
    }
};

TEST(Views, FrameIsCentreAndBoundsAndTheTransformActsAboutTheCentre) {
    UIView v(CGRect(10, 20, 100, 50));
    EXPECT_EQ(v.center(), (CGPoint{60, 45}));
    expectRect(v.bounds(), CGRect(0, 0, 100, 50));
    v.setTransform(CGAffineTransform::makeScale(0.5, 0.5));
    expectRect(v.frame(), CGRect(35, 32.5, 50, 25));
    expectRect(v.bounds(), CGRect(0, 0, 100, 50));  // bounds keep their size under a transform
}

TEST(Views, ConvertsPointsThroughTheHierarchy) {
    auto root = std::make_shared<UIView>(CGRect(0, 0, 100, 100));
    auto child = std::make_shared<UIView>(CGRect(10, 20, 50, 50));
    auto grandchild = std::make_shared<UIView>(CGRect(5, 5, 10, 10));
    root->addSubview(child);
    child->addSubview(grandchild);
    auto expectPoint = [](CGPoint p, CGPoint q, const char* what) {
        EXPECT_NEAR(p.x, q.x, 1e-9) << what;
        EXPECT_NEAR(p.y, q.y, 1e-9) << what;
    };
    expectPoint(grandchild->convert({0, 0}, root.get()), {15, 25}, "up to the root");
    expectPoint(grandchild->convert({0, 0}, child.get()), {5, 5}, "up to the parent");
    expectPoint(root->convert({15, 25}, grandchild.get()), {0, 0}, "down from the root");
    // Scaled about the child's centre (35, 45): its point (5, 5) lands at (-5, 5).
    child->setTransform(CGAffineTransform::makeScale(2, 2));
    expectPoint(grandchild->convert({0, 0}, nullptr), {-5, 5}, "through a transform");
    expectPoint(root->convert({-5, 5}, grandchild.get()), {0, 0}, "back through a transform");
}

TEST(Renderer, DrawsTheTreeDepthFirstWithTransformsAlphaAndHiddenViews) {
    auto root = std::make_shared<UIView>(CGRect(0, 0, 100, 100));
    root->backgroundColor = UIColor::black();
    auto scaled = std::make_shared<ProbeView>(CGRect(45, 45, 10, 10));
    scaled->setTransform(CGAffineTransform::makeScale(2, 2));  // covers 40..60
    scaled->color = UIColor(1, 0, 0, 1);
    auto group = std::make_shared<UIView>(CGRect(0, 70, 100, 30));
    group->alpha = 0.5;
    auto a = std::make_shared<ProbeView>(CGRect(0, 0, 60, 30));
    auto b = std::make_shared<ProbeView>(CGRect(40, 0, 60, 30));  // overlaps a at 40..60
    auto hidden = std::make_shared<ProbeView>(CGRect(0, 0, 30, 30));
    hidden->isHidden = true;
    root->addSubview(scaled);
    root->addSubview(group);
    group->addSubview(a);
    group->addSubview(b);
    root->addSubview(hidden);

    auto image = ViewRenderer::render(*root, {2.0, std::nullopt});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200);
    EXPECT_TRUE(near(image->pixel(2 * 41, 2 * 41), 0xFF0000));
    EXPECT_TRUE(near(image->pixel(2 * 39, 2 * 50), 0x000000));
    // Group opacity: the overlap is no brighter than either child alone.
    EXPECT_TRUE(near(image->pixel(2 * 20, 2 * 85), 0x808080, 3));
    EXPECT_EQ(image->pixel(2 * 50, 2 * 85), image->pixel(2 * 20, 2 * 85));
    EXPECT_TRUE(hidden->drawn.empty());
    // draw(_:) always gets the whole bounds.
    ASSERT_EQ(scaled->drawn.size(), 1u);
    expectRect(scaled->drawn[0], CGRect(0, 0, 10, 10));

    // The PNG decodes to the same size.
    const auto png = image->pngData();
    auto decoded = UIImage::fromData(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 200);
    EXPECT_EQ(decoded->height(), 200);
}

TEST(Renderer, UnbalancedDrawingIsRepairedAndCounted) {
    auto root = std::make_shared<UIView>(CGRect(0, 0, 20, 10));
    auto sloppy = std::make_shared<ProbeView>(CGRect(0, 0, 10, 10));
    sloppy->leaveSaved = true;
    auto next = std::make_shared<ProbeView>(CGRect(10, 0, 10, 10));
    next->color = UIColor(0, 1, 0, 1);
    root->addSubview(sloppy);
    root->addSubview(next);
    const int before = ViewRenderer::unbalancedDraws();
    auto image = ViewRenderer::render(*root);
    ASSERT_TRUE(image);
    EXPECT_EQ(ViewRenderer::unbalancedDraws(), before + 1);
    EXPECT_TRUE(near(image->pixel(15, 5), 0x00FF00));
}

TEST(Renderer, RefusesUnusableSizesAndScales) {
    UIView empty(CGRect(0, 0, 0, 10));
    EXPECT_FALSE(ViewRenderer::render(empty));
    UIView huge(CGRect(0, 0, 40000, 10));
    EXPECT_FALSE(ViewRenderer::render(huge));
    UIView fine(CGRect(0, 0, 10, 10));
    EXPECT_FALSE(ViewRenderer::render(fine, {NAN, std::nullopt}));
    EXPECT_FALSE(ViewRenderer::render(fine, {100, std::nullopt}));
}

TEST(Controls, SliderClampsAndSendsValueChanged) {
    auto slider = std::make_shared<UISlider>(CGRect(0, 0, 124, 30));
    int changes = 0;
    slider->addTarget([&](UIControl&) { ++changes; }, UIControlEvents::valueChanged);
    slider->setValue(2.0f);
    EXPECT_EQ(slider->value(), 1.0f);
    slider->setValue(NAN);
    EXPECT_EQ(slider->value(), 1.0f);
    slider->touchDown({12, 15});  // the left end of the track
    EXPECT_EQ(slider->value(), 0.0f);
    slider->touchMoved({62, 15});
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    EXPECT_EQ(changes, 2);
    slider->isEnabled = false;
    slider->touchMoved({112, 15});
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
}

}  // namespace
