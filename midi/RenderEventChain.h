// Owned render-event lists: chains of AURenderEvent records that one list processor builds,
// hands out and frees. Every record is a block of its own, at least one full AURenderEvent, and
// long enough for every data byte its length field names (bytes past the inline three follow
// the header directly, as hosts lay them out). Helpers for the processors in this folder.
#pragma once

#include <cstdint>

#include "platform/audiotoolbox/CoreAudioTypes.h"

namespace render_event_chain {

// [any-thread] One new record whose MIDI view is `view` (next absent, `reserved` kept as given)
// and whose data are the `view.length` bytes starting at `bytes` (at least the three inline
// ones; bytes past the length are zero). Free it with freeChain.
AURenderEvent* makeRecord(const AUMIDIEvent& view, const std::uint8_t* bytes);

// [any-thread] Frees `head` and every record reached from it through next. Null does nothing.
void freeChain(AURenderEvent* head);

// [any-thread] `a + b`, saturated at the limits of a sample time instead of wrapping.
AUEventSampleTime addSampleTime(AUEventSampleTime a, AUEventSampleTime b);

}  // namespace render_event_chain
