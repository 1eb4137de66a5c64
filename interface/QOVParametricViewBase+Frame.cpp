// The panel as a whole: outline, scroll view, scroll bar, expert button, caption, banner and
// the hot areas of the last picture.
#include <cmath>

#include "common/Logging.h"
#include "interface/QOVParametricViewBase.h"
#include "platform/uikit/CGContext.h"

namespace {
// Font of the caption, the banner and the expert-button label.
constexpr std::string_view kBannerFont = "HelveticaNeue-CondensedBold";

// Closed three-point path; the scroll-bar arrows pass points relative to an origin already
// translated to the arrow's centre.
UIBezierPath triangle(CGPoint a, CGPoint b, CGPoint c) {
    UIBezierPath p;
    p.move(a);
    p.addLine(b);
    p.addLine(c);
    p.close();
    return p;
}
}  // namespace

void QOVParametricViewBase::draw(CGRect frame, ResizingBehavior) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    // Fits the design (512 wide, mainViewHeight tall) into the frame. sx and sy are the resulting
    // scales; for example, a fitted width of 256 gives sx 0.5.
    const CGRect fitted = applyScalingGlobal(CGRect(0, 0, 512, mainViewHeight), frame);
    const CGFloat sx = fitted.width() / 512, sy = fitted.height() / mainViewHeight;
    // An empty frame, or a mainViewHeight of 0 making sy infinite or NaN, leaves the context as it
    // was and draws nothing. The restore balances the save above.
    if (!(std::isfinite(sx) && std::isfinite(sy) && sx > 0 && sy > 0 && std::isfinite(fitted.minX()) &&
          std::isfinite(fitted.minY()))) {
        context->restoreGState();
        return;
    }
    context->translateBy(fitted.minX(), fitted.minY());
    context->scaleBy(sx, sy);

    // Content height from the rows (parameters below 10000); the arrays follow the list.
    auto source = viewController.lock();
    std::vector<std::shared_ptr<AUParameter>> list;
    if (!source) {
        safeprint("WrappedViewBase::ERROR: View controller is nil.");
    } else {
        list = source->getParameters();
        // Fitting on every draw keeps the per-row arrays read below in step with parameters being
        // added or removed.
        fitArrays(list.size());
        std::size_t rows = 0;
        // Only non-null entries below 10000 are rows. For example, five parameters with one at
        // 10001 give four rows, a content height of 4 * itemHeight.
        for (const auto& p : list) rows += (p && p->address() < 10000) ? 1 : 0;
        scrollviewContentHeight = CGFloat(rows) * itemHeight;
        // An empty list falls back to the visible height, so r below is 1 rather than a division
        // by zero. Without a source, the previous content height is kept.
        if (scrollviewContentHeight == 0) scrollviewContentHeight = scrollviewHeight;
    }
    // A scroll position that is not a number draws as the top.
    const CGFloat offset = std::isfinite(valueOffset) ? valueOffset : 0.0;
    // r below 1 means the rows overflow the view. For example, with a view height of 340 and
    // content of 680, r is 0.5, and an offset of 0.5 gives a contentOffset of -170: the content
    // moves up by half its overflow.
    const CGFloat r = scrollviewHeight / scrollviewContentHeight;
    const CGFloat contentOffset = (scrollviewHeight - scrollviewContentHeight) * offset;
    // The bar's top travels 340 design points over offsets 0..1, less its own length at the same
    // rate, so a shorter bar moves further.
    const CGFloat barPosition = topOffset + 340 * offset - scrollbarInternalHeight * r * offset;

    // Frame outline.
    {
        // A 2-point stroke on a box from 58 down: its outer edge is frameBottom().
        UIBezierPath outline(CGRect(31.5, 58, 448, frameHeight), 5);
        colorContrast.setStroke();
        outline.lineWidth = 2;
        outline.lineCapStyle = CGLineCap::round;
        outline.lineJoinStyle = CGLineJoin::round;
        outline.stroke();
    }
    // Scroll view.
    context->saveGState();
    // The clip hides rows scrolled out of the viewport, and the translate gives the scroll view
    // its own 400-wide local space.
    context->clip(CGRect(40, topOffset, 400, scrollviewHeight));
    context->translateBy(40, topOffset);
    drawScrollviewSymbol(CGRect(0, 0, 400, scrollviewHeight), ResizingBehavior::perAxis);
    context->restoreGState();
    // Scroll bar.
    context->saveGState();
    context->clip(CGRect(440, barPosition, 32, scrollviewHeight));
    context->translateBy(440, barPosition);
    // Content that fits entirely (r > 1) never shows the bar in its active colour.
    drawScrollbarSymbol(CGRect(0, 0, 32, scrollviewHeight), ResizingBehavior::perAxis, r > 1 ? false : isScrollbarActive);
    context->restoreGState();
    // Expert button.
    if (isExpertButtonVisible) {
        UIBezierPath button(CGRect(208.25, 22.75, 82, 22), 3);
        colorEmphasize.setStroke();
        button.lineWidth = 0.5;
        button.lineCapStyle = CGLineCap::round;
        button.lineJoinStyle = CGLineJoin::round;
        button.stroke();
        drawLabel("EXPERT EDIT", CGRect(208.25, 22.75, 82, 22), panelFont(kBannerFont, 9), colorEmphasize,
                  NSTextAlignment::center, VerticalPlacement::center);
    }
    // Caption and banner, ending on the same line.
    drawLabel(valueLabelName, CGRect(294, 20, 186, 25), panelFont(kBannerFont, 16), colorEmphasize,
              NSTextAlignment::right, VerticalPlacement::bottom);
    // The banner uses the contrast colour, while the caption above uses the emphasis colour.
    drawLabel("VANTORIS : ", CGRect(31, 27, 164, 18), panelFont(kBannerFont, 16), colorContrast,
              NSTextAlignment::left, VerticalPlacement::bottom);
    // Per-parameter hot areas, in design space at the scroll position just drawn.
    if (source) {
        // The loop stops at the shortest of the list and the two hot-area arrays.
        for (std::size_t i = 0; i < list.size() && i < dynamicHotspotSliderPaths.size() &&
                                i < dynamicHotspotMIDIPaths.size();
             ++i) {
            // Row tops follow the scroll position just drawn. For example, if itemHeight were 90,
            // row 2 at a contentOffset of -170 would start at topOffset + 10.
            const CGFloat rowTop = topOffset + CGFloat(i) * itemHeight + contentOffset;
            // These are unscaled design coordinates recorded for touch hit-testing. The slider
            // area spans 18..59 below the row top, and the MIDI area spans 62..79.
            dynamicHotspotSliderPaths[i] = UIBezierPath(CGRect(72, rowTop + 18, 339, 41));
            dynamicHotspotMIDIPaths[i] = UIBezierPath(CGRect(330, rowTop + 62, 81, 17));
        }
    }
    // Panel hot areas.
    context->saveGState();
    context->clip(CGRect(0, 0, 512, mainViewHeight));
    drawSymbolHotspots(CGRect(0, 0, 512, mainViewHeight), ResizingBehavior::perAxis);
    context->restoreGState();

    // Balances the first save, so the translate and scale do not leak into the caller's context.
    context->restoreGState();
}

void QOVParametricViewBase::drawScrollviewSymbol(CGRect frame, ResizingBehavior) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 400, scrollviewHeight)) {
        // This repeats draw's offset formula and must stay the same. When the rows are shorter
        // than the view, the same product is positive and moves them down.
        const CGFloat offset = std::isfinite(valueOffset) ? valueOffset : 0.0;
        const CGFloat contentOffset = (scrollviewHeight - scrollviewContentHeight) * offset;
        context->saveGState();
        context->clip(CGRect(0, contentOffset, 400, scrollviewContentHeight));
        context->translateBy(0, contentOffset);
        drawParametersCanvasSymbol(CGRect(0, 0, 400, scrollviewContentHeight), ResizingBehavior::perAxis);
        context->restoreGState();
    }
    // Each symbol restores once after beginSymbol, whether or not beginSymbol succeeded.
    context->restoreGState();
}

void QOVParametricViewBase::drawScrollbarSymbol(CGRect frame, ResizingBehavior, bool isActive) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (beginSymbol(frame, 32, scrollviewHeight)) {
        const UIColor& c = isActive ? colorEmphasize : colorContrast;
        // Capped at 1, so a short list draws the bar at its full internal length and no longer.
        const CGFloat r = std::min(1.0, scrollviewHeight / scrollviewContentHeight);
        const CGFloat length = scrollbarInternalHeight * r;
        // Down arrow, below the bar.
        context->saveGState();
        // The bar runs from 28 to 28 + length, so the down arrow's centre sits 12 below the bar's
        // end.
        context->translateBy(16, length + 40);
        {
            UIBezierPath arrow = triangle({0, 7}, {6.93, -3.5}, {-6.93, -3.5});
            c.setFill();
            arrow.fill();
            c.setStroke();
            arrow.lineWidth = 2;
            arrow.lineCapStyle = CGLineCap::round;
            arrow.lineJoinStyle = CGLineJoin::round;
            arrow.stroke();
        }
        context->restoreGState();
        // Bar.
        {
            UIBezierPath bar(CGRect(12, 28, 8, length), 2);
            c.setFill();
            bar.fill();
            c.setStroke();
            bar.lineWidth = 2;
            bar.lineJoinStyle = CGLineJoin::round;
            bar.stroke();
        }
        // Up arrow, above the bar.
        context->saveGState();
        // Centre at 17, 11 above the bar's top at 28.
        context->translateBy(16, 17);
        {
            UIBezierPath arrow = triangle({0, -7}, {6.93, 3.5}, {-6.93, 3.5});
            c.setFill();
            arrow.fill();
            c.setStroke();
            arrow.lineWidth = 2;
            arrow.lineCapStyle = CGLineCap::round;
            arrow.lineJoinStyle = CGLineJoin::round;
            arrow.stroke();
        }
        context->restoreGState();
    }
    context->restoreGState();
}

void QOVParametricViewBase::drawSymbolHotspots(CGRect frame, ResizingBehavior) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    beginSymbol(frame, 512, mainViewHeight);
    // When the button is hidden, the expert path keeps whatever it held from before.
    if (isExpertButtonVisible) hotspotExpertPath = UIBezierPath(CGRect(207, 22, 84, 24));
    // The scroll-bar hot area is set only while the rows overflow; otherwise it keeps its previous
    // path.
    if (scrollviewHeight / scrollviewContentHeight < 1) {
        hotspotScrollbarPath = UIBezierPath(CGRect(429, topOffset, 50, scrollviewHeight));
    }
    // The scroll-view hot area is always the full visible viewport.
    hotspotScrollviewPath = UIBezierPath(CGRect(40, topOffset, 400, scrollviewHeight));
    context->restoreGState();
}
