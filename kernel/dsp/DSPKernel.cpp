/*
 * Default no-op hooks, plus the render loop that splits a cycle at event times. processWithEvents
 * turns the time stamp into a sample time and renders up to each event with process. It then
 * applies every event due by then through performAllSimultaneousEvents and handleOneEvent, which
 * call the overridable hooks.
 */
#include "kernel/dsp/DSPKernel.h"

#include <algorithm>

void DSPKernel::process2(AUAudioFrameCount, AUAudioFrameCount) {}
void DSPKernel::process(AUAudioFrameCount, AUAudioFrameCount) {}
void DSPKernel::setParameterAutomated(AUParameterAddress, AUValue, AUEventSampleTime) {}
void DSPKernel::handleMIDIEvent(const AUMIDIEvent&) {}

void DSPKernel::processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                  const AURenderEvent* events, const AUMIDIOutputEventBlock* midiOutput) {
    midiOut = midiOutput;

    // Truncation toward zero; a time stamp outside the 64-bit range starts at the nearest end
    // instead of converting undefinedly.
    const double sampleTime = timestamp ? timestamp->mSampleTime : 0.0;
    AUEventSampleTime now = 0;
    // 9.2e18 lies just below 2^63, so any value that reaches the cast fits the 64-bit range.
    if (sampleTime >= 9.2e18) {
        now = INT64_MAX;
    } else if (sampleTime <= -9.2e18) {
        now = INT64_MIN;
    } else if (sampleTime == sampleTime) {
        now = static_cast<AUEventSampleTime>(sampleTime);
    }

    AUAudioFrameCount framesRemaining = frameCount;
    const AURenderEvent* event = events;
    while (framesRemaining > 0) {
        if (!event) {
            process(framesRemaining, frameCount - framesRemaining);
            return;
        }
        // Distance to the event, clamped to 0..framesRemaining; computed without overflow for
        // any pair of 64-bit times.
        const AUEventSampleTime eventTime = event->head.eventSampleTime;
        AUAudioFrameCount segment = 0;
        // Example: now is 100, the event is at 164 and 256 frames are left. A 64-frame segment
        // renders at offset 0 and now becomes 164. An event at or before now gives no segment and
        // is applied at once.
        if (eventTime > now) {
            const std::uint64_t distance = std::uint64_t(eventTime) - std::uint64_t(now);
            segment = AUAudioFrameCount(std::min<std::uint64_t>(distance, framesRemaining));
        }
        if (segment > 0) {
            process(segment, frameCount - framesRemaining);
            framesRemaining -= segment;
            now += segment;
        }
        // Each call moves event forward by at least one, so the loop ends even when no frames were
        // rendered.
        performAllSimultaneousEvents(now, event);
    }
}

void DSPKernel::performAllSimultaneousEvents(AUEventSampleTime now, const AURenderEvent*& event) {
    do {
        handleOneEvent(event);
        event = event->head.next;
    } while (event && event->head.eventSampleTime <= now);
}

void DSPKernel::handleOneEvent(const AURenderEvent* event) {
    switch (event->head.eventType) {
    case AURenderEventType::Parameter:
    case AURenderEventType::ParameterRamp:
        // A ramp becomes a step to its target at its start time.
        setParameterAutomated(event->parameter.parameterAddress, event->parameter.value,
                              event->head.eventSampleTime);
        break;
    case AURenderEventType::MIDI:
    case AURenderEventType::MIDISysEx:
        handleMIDIEvent(event->MIDI);
        break;
    default:
        break;
    }
}
