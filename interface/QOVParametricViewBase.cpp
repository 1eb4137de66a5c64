/*
 * Implements the parameter panel's shared helpers: the palette, sizing of the per-parameter
 * arrays, lookup of MIDI controller assignments, number formatting, rectangle fitting and the
 * label drawing the symbol drawers use. Parameter data is reached through the weak view-controller
 * pointer, which each lookup locks first and treats as absent once it has expired.
 * applyScalingGlobal is the fitting step that writes shared state, `scaling` and `scalingOrigin`,
 * which getScalingFactor and touch handling read back later. beginSymbol, textBelowMinimum and
 * drawLabel work on the current graphics context and return early without one.
 */
#include "interface/QOVParametricViewBase.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Logging.h"
#include "platform/uikit/CGContext.h"

std::optional<QOVParametricViewBase::ResizingBehavior> QOVParametricViewBase::resizingBehavior(int rawValue) {
    // The enumerators run from 0 to 3 with no gaps, so any raw value in that range casts to a
    // valid case.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<ResizingBehavior>(rawValue);
}

const UIColor& QOVParametricViewBase::green() {
    // A function-local static is built once, on the first call, so every caller gets a reference
    // to the same colour object.
    static const UIColor c(0.489, 0.791, 0.152, 1.0);
    return c;
}
const UIColor& QOVParametricViewBase::blue() {
    static const UIColor c(0.108, 0.592, 0.778, 1.0);
    return c;
}
const UIColor& QOVParametricViewBase::orange() {
    static const UIColor c(0.846, 0.385, 0.134, 1.0);
    return c;
}
const UIColor& QOVParametricViewBase::pink() {
    static const UIColor c(0.777, 0.206, 0.553, 1.0);
    return c;
}
const UIColor& QOVParametricViewBase::yellow() {
    static const UIColor c(0.831, 0.663, 0.217, 1.0);
    return c;
}

std::vector<std::shared_ptr<AUParameter>> QOVParametricViewBase::parameters() {
    auto source = viewController.lock();
    return source ? source->getParameters() : std::vector<std::shared_ptr<AUParameter>>{};
}

void QOVParametricViewBase::initializeArrays() {
    auto source = viewController.lock();
    if (!source) {
        safeprint("initializeArrays() : ERROR: View controller is nil.");
        return;
    }
    // Non-empty path arrays mean the arrays were already fitted, and this call does not refit them
    // when the list later changes length.
    if (!dynamicHotspotSliderPaths.empty()) return;
    fitArrays(source->getParameters().size());
}

void QOVParametricViewBase::fitArrays(std::size_t count) {
    dynamicHotspotSliderPaths.resize(count);
    dynamicHotspotMIDIPaths.resize(count);
    // resize keeps existing entries, so stored values and flags survive a refit; only appended
    // slots get 0 and false.
    values.resize(count, 0.0);
    isMIDIActive.resize(count, false);
    isParameterActive.resize(count, false);
}

std::uint8_t QOVParametricViewBase::findControllerFor(std::uint64_t address) {
    auto source = viewController.lock();
    if (!source) {
        safeprint("findController() : ERROR: View controller is nil.");
        return 255;
    }
    auto tree = source->getParameterTree();
    if (!tree) return 255;
    // Assignments live at address + 10000, and this guard rejects addresses whose sum would wrap
    // past the top of the unsigned range.
    if (address > std::numeric_limits<std::uint64_t>::max() - 10000) return 255;
    auto assignment = tree->parameterWithAddress(10000 + address);
    if (!assignment) return 255;
    const float v = assignment->value();
    // A NaN or infinite value names no controller, and it would not survive the clamp and cast
    // below meaningfully.
    if (!std::isfinite(v)) return 255;
    // The cast truncates after clamping: 12.9 gives 12, 300 gives 255 and -4 gives 0, so a value
    // of 255 reads the same as having no controller.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

bool QOVParametricViewBase::hasControllerAssignment(std::uint64_t address) {
    auto source = viewController.lock();
    auto tree = source ? source->getParameterTree() : nullptr;
    if (!tree || address > std::numeric_limits<std::uint64_t>::max() - 10000) return false;
    return tree->parameterWithAddress(10000 + address) != nullptr;
}

std::string QOVParametricViewBase::formatDigits(std::int64_t value) {
    // Values below 10 get two zeros and values below 100 get one: 7 gives "007" and 42 gives
    // "042".
    if (value < 10) return "00" + std::to_string(value);
    if (value < 100) return "0" + std::to_string(value);
    return std::to_string(value);
}

std::string QOVParametricViewBase::formatFloat3(CGFloat value) { return fmt::format("{:.3f}", value); }

CGRect QOVParametricViewBase::applyScaling(CGRect rect, CGRect target, ResizingBehavior scale) {
    // Equal rectangles need no scaling, and a zero target gives nothing to fit into, so the
    // rectangle comes back unchanged.
    if (rect == target || target == CGRect::zero()) return rect;
    // Example: fitting 0,0,512,512 into 0,0,1024,768 gives rx = 2 and ry = 1.5; uniformMinimum
    // uses 1.5 for both, so the result is 768 x 768 at x = 128, y = 0.
    const CGFloat rx = std::fabs(target.width() / rect.width());
    const CGFloat ry = std::fabs(target.height() / rect.height());
    CGFloat sx = 1, sy = 1;
    switch (scale) {
        case ResizingBehavior::uniformMinimum: sx = sy = std::min(rx, ry); break;
        case ResizingBehavior::uniformMaximum: sx = sy = std::max(rx, ry); break;
        case ResizingBehavior::perAxis: sx = rx; sy = ry; break;
        case ResizingBehavior::unscaled: break;
    }
    // Standardising makes width and height non-negative before they are multiplied, so the
    // centring below works from the real extent.
    CGRect result = rect.standardized();
    result.size.width *= sx;
    result.size.height *= sy;
    result.origin.x = target.minX() + (target.width() - result.size.width) / 2;
    result.origin.y = target.minY() + (target.height() - result.size.height) / 2;
    return result;
}

CGRect QOVParametricViewBase::applyScalingGlobal(CGRect rect, CGRect target, ResizingBehavior scale) {
    if (target == CGRect::zero()) return rect;
    if (rect == target) {
        // Drawing at exactly the design size: the factors are 1, not those of an earlier size.
        scaling = {1.0, 1.0};
        // The origin is the target's corner, so touch coordinates are still offset by the frame's
        // position even at unit scale.
        scalingOrigin = {target.minX(), target.minY()};
        return rect;
    }
    const CGRect result = applyScaling(rect, target, scale);
    const CGRect r = rect.standardized();
    // The factors are measured from the result, not from the switch, so they hold for every rule,
    // including perAxis where width and height differ.
    scaling = {result.size.width / r.size.width, result.size.height / r.size.height};
    scalingOrigin = result.origin;
    return result;
}

// Only the horizontal factor is returned; under the uniform rules it equals the vertical one.
float QOVParametricViewBase::getScalingFactor() { return static_cast<float>(scaling.width); }

UIFont QOVParametricViewBase::panelFont(std::string_view name, CGFloat size) {
    // The named font may be unavailable, in which case the system font of the same size is used.
    if (auto font = UIFont::named(name, size)) return *font;
    return UIFont::systemFont(size);
}

bool QOVParametricViewBase::beginSymbol(CGRect frame, CGFloat designWidth, CGFloat designHeight) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return false;
    context->saveGState();
    const CGRect fitted = applyScaling(CGRect(0, 0, designWidth, designHeight), frame);
    const CGFloat sx = fitted.width() / designWidth, sy = fitted.height() / designHeight;
    // A zero or non-finite frame or design size gives infinite, NaN or zero factors, and these are
    // refused before they reach the transform.
    if (!std::isfinite(fitted.minX()) || !std::isfinite(fitted.minY()) || !std::isfinite(sx) || !std::isfinite(sy) ||
        sx <= 0 || sy <= 0)
        return false;
    // Translating before scaling puts design point (0,0) at the fitted corner, so later drawing is
    // in design units.
    context->translateBy(fitted.minX(), fitted.minY());
    context->scaleBy(sx, sy);
    return true;
}

bool QOVParametricViewBase::textBelowMinimum(CGFloat size) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return false;
    const CGFloat s = context->pointsPerUnit();
    // Example: 10-point text at 0.5 points per unit appears at 5 points, which is below 8. The
    // small tolerance keeps a size landing exactly on the minimum from counting as below it.
    return std::isfinite(s) && s > 0 && size * s < kMinimumTextSize - 1e-9;
}

CGRect QOVParametricViewBase::drawLabel(std::string_view text, CGRect rect, const UIFont& font, const UIColor& color,
                                        NSTextAlignment alignment, VerticalPlacement placement, Growth growth) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context || text.empty()) return rect;
    if (textBelowMinimum(font.pointSize())) {
        // Grown to the smallest legible size, on one line, beside the rectangle's anchor.
        const CGFloat size =
            std::min(std::max(font.pointSize(), kMaxGrownTextSize), kMinimumTextSize / context->pointsPerUnit());
        auto grown = UIFont::named(font.fontName(), size);
        const UIFont f = grown ? *grown : (font.isBold() ? UIFont::boldSystemFont(size) : UIFont::systemFont(size));
        NSStringAttributes attributes{f, color, NSTextAlignment::left, NSLineBreakMode::byClipping};
        const CGRect m = boundingRect(text, {0, 0}, attributes);
        const CGFloat w = m.width(), h = m.height();
        // The measured width decides the start: right alignment ends at maxX, centre straddles
        // midX, and anything else starts at minX.
        const CGFloat x = alignment == NSTextAlignment::right    ? rect.maxX() - w
                          : alignment == NSTextAlignment::center ? rect.midX() - w / 2
                                                                 : rect.minX();
        // A bottom-placed label always grows upward, so its bottom edge stays on the rectangle's
        // bottom whatever growth was asked for.
        if (placement == VerticalPlacement::bottom) growth = Growth::upward;
        const CGFloat y = growth == Growth::upward     ? rect.maxY() - h
                          : growth == Growth::downward ? rect.minY() - 5
                                                       : rect.midY() - h / 2;
        ::draw(text, CGRect(x, y, w + 1, h), attributes);
        return CGRect(x, y, w, h);
    }
    const NSStringAttributes attributes{font, color, alignment};
    // The height is measured at the rectangle's width, so it is the height of the text as it wraps
    // inside the rectangle.
    const CGFloat h = boundingRect(text, {rect.width(), 0}, attributes).height();
    // Example: a rectangle 30 high with text 20 high puts the text at minY + 5 when centred and at
    // minY + 10 at the bottom.
    const CGFloat y = placement == VerticalPlacement::bottom ? rect.minY() + rect.height() - h
                                                             : rect.minY() + (rect.height() - h) / 2;
    // The clip is bracketed by save and restore so that it does not limit later drawing.
    context->saveGState();
    context->clip(rect);
    ::draw(text, CGRect(rect.minX(), y, rect.width(), h), attributes);
    context->restoreGState();
    return rect;
}
