// The scrolling content of the panel: one row per parameter below address 10000, stacked in
// address order, with its texts, kind and MIDI-controller assignment.
#include <cmath>
#include <limits>

#include "common/NumberText.h"
#include "interface/QOVParametricViewBase.h"
#include "platform/uikit/CGContext.h"

void QOVParametricViewBase::drawParametersCanvasSymbol(CGRect frame, ResizingBehavior) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    auto source = viewController.lock();
    if (!beginSymbol(frame, 400, scrollviewContentHeight) || !source) {
        context->restoreGState();
        return;
    }
    const auto list = source->getParameters();
    CGFloat y = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        if (!p || p->address() >= 10000) continue;
        const bool disabled = (p->flags() & kAudioUnitParameterFlag_IsWritable) == 0;
        const AUParameterAddress address = p->address();
        const float value = p->value();
        const std::string unitName = p->unitName().value_or("");
        const std::vector<std::string> valueStrings = p->valueStrings().value_or(std::vector<std::string>{});
        const std::uint8_t controller = findControllerFor(address);
        // Per-parameter state; an index beyond the arrays reads as the resting state.
        const CGFloat rowValue = i < values.size() ? values[i] : 0.0;
        const bool active = i < isParameterActive.size() && isParameterActive[i];
        const bool midiActive = i < isMIDIActive.size() && isMIDIActive[i];

        const std::string labelParameter = numberText(std::uint64_t{address}) + " : " + p->displayName();
        // An assignment above 127 names no controller (the unit reads it so): the field says
        // so and stays, to be dragged back to a number.
        const bool assignable = hasControllerAssignment(address);
        const std::string labelMIDI =
            assignable && controller > 127 ? std::string("MIDI : no CC") : "MIDI : CC " + formatDigits(controller);
        const bool midiVisible = assignable || controller != 255;

        context->saveGState();
        context->clip(CGRect(0, y, 400, itemHeight));
        context->translateBy(0, y);
        if (p->unit() == kAudioUnitParameterUnit_Boolean) {
            drawParameterSwitchSymbol(CGRect(0, 0, 400, itemHeight), ResizingBehavior::perAxis, labelParameter,
                                      labelMIDI, active, midiVisible, midiActive, rowValue != 0, disabled);
        } else {
            const std::string labelMin = "(min) " + numberText(p->minValue()) + " " + unitName;
            const std::string labelMax = numberText(p->maxValue()) + " " + unitName + " (max)";
            std::string labelValue;
            if (p->unit() == kAudioUnitParameterUnit_Indexed) {
                // The value string of the truncated index, when the index names one.
                std::optional<std::string> valueString;
                if (std::isfinite(value) && value > -1.0f && value < 9.2e18f) {
                    const auto index = static_cast<std::int64_t>(value);
                    if (index >= 0 && static_cast<std::uint64_t>(index) < valueStrings.size())
                        valueString = valueStrings[static_cast<std::size_t>(index)];
                }
                labelValue = valueString ? numberText(value) + " (" + *valueString + ")"
                                         : numberText(value) + " " + unitName;
            } else {
                labelValue = formatFloat3(static_cast<CGFloat>(value)) + " " + unitName;
            }
            drawParameterSliderSymbol(CGRect(0, 0, 400, itemHeight), ResizingBehavior::perAxis, labelMin, labelMax,
                                      labelValue, labelParameter, labelMIDI, active, midiVisible, midiActive, rowValue,
                                      disabled);
        }
        context->restoreGState();
        y += itemHeight;
    }
    context->restoreGState();
}
