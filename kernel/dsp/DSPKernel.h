// Base of the real-time kernels. One render cycle arrives with a time-stamped event list; the
// base cuts the cycle into segments at the event times, lets the derived kernel render each
// segment (`process`) and applies the events between segments at the exact sample where they
// fall, so parameter changes are sample-accurate and MIDI reaches the kernel at its own time.
// The kernel adapter calls processWithEvents once per cycle on the host's render thread; the
// loop allocates nothing and takes no lock.
#pragma once

#include "platform/audiotoolbox/CoreAudioTypes.h"

class DSPKernel {
public:
    DSPKernel() = default;
    DSPKernel(const DSPKernel&) = delete;
    DSPKernel& operator=(const DSPKernel&) = delete;
    virtual ~DSPKernel() = default;

    // [render-thread] Spare render hook; the render loop never calls it.
    virtual void process2(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset);
    // [render-thread] Render `frameCount` frames starting `bufferOffset` frames into the buffers.
    virtual void process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset);
    // [render-thread] One parameter value that arrived as a render event at sample `time`.
    virtual void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime time);
    // [render-thread] One MIDI or SysEx render event (header plus `length` data bytes).
    virtual void handleMIDIEvent(const AUMIDIEvent& midiEvent);

    // [render-thread] Renders one cycle of `frameCount` frames starting at the time stamp's
    // sample time, applying `events` (list ordered by sample time, may be null) between segments.
    // `midiOutput` is the host's MIDI output block for this cycle (may be null); it must stay
    // valid until the next call.
    void processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                           const AURenderEvent* events, const AUMIDIOutputEventBlock* midiOutput);

protected:
    // [render-thread] Applies `event` and every following event whose time is not later than
    // `now`; the first is always applied. Leaves `event` at the first event not applied.
    void performAllSimultaneousEvents(AUEventSampleTime now, const AURenderEvent*& event);
    // [render-thread] Dispatches one event by its type; unknown types are skipped.
    void handleOneEvent(const AURenderEvent* event);

    // The host's MIDI output block of the last cycle; null until the first cycle or when the
    // host gave none.
    const AUMIDIOutputEventBlock* midiOut = nullptr;
};
