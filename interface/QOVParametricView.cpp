/*
 * Implements the parameter panel control as a thin wrapper around its drawing model. Construction
 * creates the model and derives the signal colour from its starting emphasis colour. The setters
 * write the caption, colour and contrast into the model and ask for a redraw. setParameter finds
 * the incoming address's row in the source's list, maps the value to 0..1 with realValueToNormal
 * and stores it in the model's values array. draw only forwards to the model, unless the view is
 * hidden.
 */
#include "interface/QOVParametricView.h"

#include <cmath>

#include "common/Extensions.h"
#include "common/Logging.h"
#include "platform/foundation/LineSink.h"

QOVParametricView::QOVParametricView() { construct(); }

QOVParametricView::QOVParametricView(CGRect frame) : UIControl(frame) { construct(); }

void QOVParametricView::construct() {
    // The model must exist before the colour is read below; the setters, setParameter and draw all
    // dereference baseClass_ without checking it.
    baseClass_ = std::make_unique<QOVParametricViewBase>();
    // The signal colour is the complement of the emphasis colour the model starts with.
    const UIColor& e = baseClass_->colorEmphasize;
    // Each channel is inverted and alpha is always 1. For example, an emphasis of (0.2, 0.6, 1.0)
    // gives a signal of (0.8, 0.4, 0.0).
    baseClass_->colorSignal = UIColor(1 - redValue(e), 1 - greenValue(e), 1 - blueValue(e), 1.0);
}

void QOVParametricView::setViewController(const std::shared_ptr<QOVParametricViewSource>& viewController) {
    viewController_ = viewController;
    // The view keeps its own weak reference for setParameter and the touch handlers, while the
    // model gets the same source to draw the rows.
    baseClass_->viewController = viewController;
}

void QOVParametricView::setContrast(CGFloat contrast) {
    // For example, a contrast of 0.25 gives the grey (0.75, 0.75, 0.75, 1).
    baseClass_->colorContrast = UIColor(1 - contrast, 1 - contrast, 1 - contrast, 1.0);
    setNeedsDisplay();
}

void QOVParametricView::setCaption(const std::string& name) {
    baseClass_->valueLabelName = name;
    setNeedsDisplay();
}

void QOVParametricView::setColor(const UIColor& color) {
    baseClass_->colorEmphasize = color;
    setNeedsDisplay();
}

float QOVParametricView::realValueToNormal(float realVal, float minVal, float maxVal) {
    const float range = maxVal - minVal;
    // Equal min and max would divide by zero, so such a parameter always rests at 0.
    if (range == 0) return 0;
    const float n = (realVal - minVal) / range;
    // For example, with min -12 and max 12, a value of 6 gives (6 + 12) / 24 = 0.75. Comparisons
    // with NaN are false, so NaN passes both clamps and is caught by the test below.
    if (n > 1) return 1;
    if (n < 0) return 0;
    // Not a number (a value or range that is not one) rests at the start of the row.
    if (std::isnan(n)) return 0;
    return n;
}

float QOVParametricView::normalValueToReal(float normalVal, float minVal, float maxVal) {
    const float range = maxVal - minVal;
    if (range == 0) return 0;
    // For example, 0.75 with min -12 and max 12 gives 0.75 * 24 - 12 = 6. Results outside the
    // range are pulled to the nearer end, but a zero range returns 0 rather than minVal.
    const float x = normalVal * range + minVal;
    if (x > maxVal) return maxVal;
    if (x < minVal) return minVal;
    if (std::isnan(x)) return minVal;
    return x;
}

void QOVParametricView::setParameter(std::int64_t address, float value) {
    auto source = viewController_.lock();
    if (!source) {
        printItems("View controller is nil!");
        return;
    }
    auto receiver = delegate.lock();
    if (!receiver) {
        printItems("Delegate is nil!");
        return;
    }
    // Address 0 reaches the delegate before the lock and list checks, so the contrast option is
    // forwarded even while the panel is locked. It is then also stored like any other parameter.
    if (address == 0) receiver->onQOVParametricViewOption(0, value);
    const auto list = source->getParameters();
    // The arrays follow the list before anything is stored, also while a touch holds the rows.
    if (!list.empty()) {
        // An empty slider hot-area array marks the arrays as not yet created, so they are created
        // once; after that they are fitted to the list's count on every call.
        if (baseClass_->dynamicHotspotSliderPaths.empty()) baseClass_->initializeArrays();
        baseClass_->fitArrays(list.size());
    }
    if (isLocked_) return;
    if (list.empty()) {
        printItems("Parameters are empty!");
        return;
    }
    // Addresses from 10000 up carry MIDI assignments and have no row, so they are dropped without
    // a message.
    if (address >= 10000) return;
    // list.size() stands for "not found". Negative addresses skip the search and end in the error
    // below, and null entries never match.
    std::size_t index = list.size();
    if (address >= 0) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] && list[i]->address() == static_cast<std::uint64_t>(address)) {
                index = i;
                break;
            }
        }
    }
    if (index == list.size()) {
        safeprint("QOVParametricView::ERROR: Parameter address not found.");
        return;
    }
    // index is a position in the list, so it may only be used while values matches the list one to
    // one.
    if (baseClass_->values.size() != list.size()) {
        safeprint("QOVParametricView::ERROR: There is a problem with the arrays count.");
        return;
    }
    baseClass_->values[index] =
        static_cast<CGFloat>(realValueToNormal(value, list[index]->minValue(), list[index]->maxValue()));
    setNeedsDisplay();
}

void QOVParametricView::draw(CGRect rect) {
    if (isHidden) return;
    // The model fits the panel into the rect itself and does not use this behaviour argument.
    baseClass_->draw(rect, QOVParametricViewBase::ResizingBehavior::uniformMinimum);
}
