// Touch editing of the parameter panel.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/Logging.h"
#include "interface/QOVParametricView.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/UITouch.h"

namespace {

// The hit test asks only whether the path contains the point.
bool hitTest(CGPoint location, const UIBezierPath& path) { return path.contains(location); }

// The index i of a mode "<prefix>i", or -1.
long modeIndex(const std::string& mode, std::string_view prefix) {
    // Accepts only the prefix followed by at least one digit, and only digits: "value12" gives 12,
    // while "value", "value1a" and "midi" with prefix "value" give -1.
    if (mode.size() <= prefix.size() || mode.compare(0, prefix.size(), prefix) != 0) return -1;
    long i = 0;
    for (std::size_t k = prefix.size(); k < mode.size(); ++k) {
        if (mode[k] < '0' || mode[k] > '9') return -1;
        i = i * 10 + (mode[k] - '0');
        // Numbers above one million give -1, which keeps the value well inside long.
        if (i > 1'000'000) return -1;
    }
    return i;
}

}  // namespace

// Every touch handler first checks that the source and the delegate still exist, and logs and
// stops if either is gone.
bool QOVParametricView::guardsPass() {
    if (!viewController_.lock()) {
        printItems("View controller is nil!");
        return false;
    }
    if (!delegate.lock()) {
        printItems("Delegate is nil!");
        return false;
    }
    return true;
}

// Example: a touch at (192,160) with origin (64,32) and scaling 0.5 maps to design point
// (256,256).
CGPoint QOVParametricView::designPoint(const UITouch& touch) const {
    const CGPoint p = touch.location(this);
    const CGSize s = baseClass_->scaling;
    const CGPoint o = baseClass_->scalingOrigin;
    // The drawing is centred in the control: the offset goes before the scale.
    return {(p.x - o.x) / s.width, (p.y - o.y) / s.height};
}

// The scroll bar is tested before the scroll view. Inside the view the mode starts as "view". For
// each row the slider is tested before the MIDI field, and a later row that matches overrides an
// earlier one. Outside both areas the mode is cleared and the second log is skipped.
void QOVParametricView::setCurrentMode(CGPoint location) {
    auto& m = *baseClass_;
    if (hitTest(location, m.hotspotScrollbarPath)) {
        currentEditingMode_ = "scroll";
    } else if (hitTest(location, m.hotspotScrollviewPath)) {
        currentEditingMode_ = "view";
        safeprint("Current editing mode is '" + currentEditingMode_ + "'.");
        const std::size_t n = std::min(m.dynamicHotspotMIDIPaths.size(), m.dynamicHotspotSliderPaths.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (hitTest(location, m.dynamicHotspotSliderPaths[i])) currentEditingMode_ = "value" + std::to_string(i);
            else if (hitTest(location, m.dynamicHotspotMIDIPaths[i])) currentEditingMode_ = "midi" + std::to_string(i);
        }
    } else {
        currentEditingMode_.clear();
        return;
    }
    safeprint("QOVParametricView: Current editing mode is '" + currentEditingMode_ + "'.");
}

void QOVParametricView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (!guardsPass()) return;
    auto source = viewController_.lock();
    auto& m = *baseClass_;
    // Set before the empty check, so an empty touch set still leaves the view locked until the
    // touch ends.
    isLocked_ = true;
    if (touches.empty()) return;
    startLocation = designPoint(*touches.front());
    setCurrentMode(startLocation);
    // No area was hit, so the source is told the touches are not held here.
    if (currentEditingMode_.empty()) {
        source->setTouchesLocked(false);
        return;
    }
    source->setTouchesLocked(true);
    // The offset at touch-down is the base that each move adds to.
    if (currentEditingMode_ == "scroll") {
        valueOffset = m.valueOffset;
        m.isScrollbarActive = true;
    }
    const std::size_t rows = m.dynamicHotspotSliderPaths.size();
    // Fitted to cover both the row count and the values, so the indexing below stays inside the
    // arrays. Only the row marks are cleared here, not the MIDI marks.
    m.fitArrays(std::max(rows, m.values.size()));
    for (std::size_t i = 0; i < rows; ++i) m.isParameterActive[i] = false;
    const long valueIndex = modeIndex(currentEditingMode_, "value");
    const long midiIndex = modeIndex(currentEditingMode_, "midi");
    if (valueIndex >= 0 && static_cast<std::size_t>(valueIndex) < rows) {
        m.isParameterActive[valueIndex] = true;
        // The row's normalised value at touch-down; each move computes from it, not from the last
        // move.
        valueParameter = m.values[valueIndex];
    } else if (midiIndex >= 0 && static_cast<std::size_t>(midiIndex) < rows) {
        m.isParameterActive[midiIndex] = true;
        m.isMIDIActive[midiIndex] = true;
        const auto list = source->getParameters();
        // 255 stays when the row is outside the list or null. Example: controller 64 gives 64/127,
        // about 0.504; 255 gives 128/127, about 1.008.
        std::uint8_t c = 255;
        if (static_cast<std::size_t>(midiIndex) < list.size() && list[midiIndex])
            c = m.findControllerFor(list[midiIndex]->address());
        // A number above 127 names no controller: the field stands one step past 127 ("no CC").
        valueParameter = static_cast<CGFloat>(c > 127 ? 128 : c) / 127.0;
    }
    setNeedsDisplay();
}

void QOVParametricView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (!guardsPass()) return;
    auto source = viewController_.lock();
    auto receiver = delegate.lock();
    auto& m = *baseClass_;
    if (touches.empty()) return;
    // With scaler equal to the width, dx is the raw design-space x distance, and dy is the
    // design-space y distance times width/height.
    scaler = m.scaling.width;
    const CGPoint p = designPoint(*touches.front());
    const double dx = (p.x - startLocation.x) / m.scaling.width * scaler;
    const double dy = (p.y - startLocation.y) / m.scaling.height * scaler;
    const float factor = m.getScalingFactor();

    if (currentEditingMode_ == "scroll") {
        // Up or left makes d negative, lowering the offset. Example: moving 800 up with factor 1
        // gives d = -1, the clamp limit.
        float d = static_cast<float>(dy - dx) / 2 / 400 * factor;
        d = std::clamp(d, -1.0f, 1.0f);
        m.valueOffset = std::clamp(static_cast<double>(valueOffset) + d, 0.0, 1.0);
        // Option 1000 reports a scroll to the delegate.
        receiver->onQOVParametricViewOption(1000, 0);
    }
    const auto list = source->getParameters();
    // A mismatch ends the move without a redraw; a scroll change above has already been applied.
    if (list.size() != m.dynamicHotspotSliderPaths.size()) {
        safeprint("QOVParametricView::ERROR: The parameter count does not fit the controls count.");
        return;
    }
    m.fitArrays(list.size());
    const long valueIndex = modeIndex(currentEditingMode_, "value");
    const long midiIndex = modeIndex(currentEditingMode_, "midi");
    // Example for a plain row: start 0.5, 200 up, dx 0, factor 1 gives d = -200/2/400 = -0.25, so
    // v = 0.75. A boolean divides by 10 instead, so 10 up from 0 gives 0.5, which rounds to on.
    if (valueIndex >= 0 && static_cast<std::size_t>(valueIndex) < list.size() && list[valueIndex]) {
        const auto i = static_cast<std::size_t>(valueIndex);
        auto& parameter = *list[i];
        const bool isBoolean = parameter.unit() == kAudioUnitParameterUnit_Boolean;
        float d = static_cast<float>(dy - dx) / 2;
        d = d / (isBoolean ? 10.0f : 400.0f) * factor;
        // A read-only row is not changed; the delegate receives its current value instead.
        if (!(parameter.flags() & kAudioUnitParameterFlag_IsWritable)) {
            receiver->onQOVParametricViewParameterReadOnly(static_cast<std::int64_t>(parameter.address()),
                                                           parameter.value());
        } else {
            d = std::clamp(d, -1.0f, 1.0f);
            double v = std::clamp(valueParameter - d, 0.0, 1.0);
            // On/off parameters are either off or on: the signal side reads only 0 and 1.
            if (isBoolean) v = v >= 0.5 ? 1.0 : 0.0;
            // The drawn value is stored before the parameter list is fetched again.
            m.values[i] = v;
            const auto fresh = source->getParameters();
            if (i >= fresh.size() || !fresh[i]) {
                safeprint("QOVParametricView::ERROR: The parameter index exceeds the available count.");
                return;
            }
            float r = normalValueToReal(static_cast<float>(m.values[i]), fresh[i]->minValue(), fresh[i]->maxValue());
            // Indexed values are truncated toward zero, so 1.9 sends 1.
            if (fresh[i]->unit() == kAudioUnitParameterUnit_Indexed) r = std::trunc(r);
            receiver->onQOVParametricViewParameter(static_cast<std::int64_t>(fresh[i]->address()), r);
        }
    } else if (midiIndex >= 0 && static_cast<std::size_t>(midiIndex) < list.size() && list[midiIndex]) {
        // Dividing by 800 makes the MIDI field half as fast as a plain row. Example: starting at
        // controller 16 (16/127), moving 254 up gives d = -0.15875 and n of about 36.16, which is
        // sent without rounding.
        float d = static_cast<float>(dy - dx) / 2 / 800 * factor;
        d = std::clamp(d, -1.0f, 1.0f);
        // 0..127, and one step past 127 the assignment is removed (as the unit reads every
        // number above 127).
        // Decided on the number as the assignment will hold it (32-bit).
        const auto n = static_cast<float>(std::clamp(valueParameter - d, 0.0, 128.0 / 127.0) * 127);
        // Controller assignments live at the row's address plus 10000.
        receiver->onQOVParametricViewParameter(static_cast<std::int64_t>(list[midiIndex]->address()) + 10000,
                                               n >= 128.0f ? kNoController : n);
    }
    setNeedsDisplay();
}

// The mode and every mark are cleared whatever was hit, and touches are released to the source at
// the end.
void QOVParametricView::touchesEnded(const UITouchSet&, UIEvent*) {
    if (!guardsPass()) return;
    auto source = viewController_.lock();
    auto& m = *baseClass_;
    isLocked_ = false;
    if (currentEditingMode_ == "scroll") m.isScrollbarActive = false;
    const std::size_t rows = std::min({m.dynamicHotspotSliderPaths.size(), m.isParameterActive.size(),
                                       m.isMIDIActive.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        m.isParameterActive[i] = false;
        m.isMIDIActive[i] = false;
    }
    currentEditingMode_.clear();
    // Values that arrived while the finger held the rows were not shown; show what the
    // parameters hold now, so no change from elsewhere stays hidden.
    const auto list = source->getParameters();
    // Values are refreshed only when the array matches the list. Entries at 10000 and above, the
    // controller assignments, are left as they are.
    if (m.values.size() == list.size()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i] || list[i]->address() >= 10000) continue;
            m.values[i] = realValueToNormal(list[i]->value(), list[i]->minValue(), list[i]->maxValue());
        }
    }
    source->setTouchesLocked(false);
    setNeedsDisplay();
}

// A cancelled touch is handled like a lift.
void QOVParametricView::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (!guardsPass()) return;
    isLocked_ = false;
    touchesEnded(touches, event);
    if (auto source = viewController_.lock()) source->setTouchesLocked(false);
}
