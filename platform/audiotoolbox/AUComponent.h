// The C-level side of an audio-unit instance: an opaque instance handle and the calls that set
// and read a unit's parameters by id, scope and element. Built-in units (such as the peak
// limiter) implement the handle; hosts and wrappers (AVAudioUnit::audioUnit) hand it out.
// Parameter calls are [any-thread, not render]: they store plain values the unit's render
// thread reads at the start of its next cycle.
#pragma once

#include <cstdint>

#include "platform/audiotoolbox/CoreAudioTypes.h"

using AudioUnitParameterID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioUnitParameterValue = float;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Global parameters of the built-in peak limiter ("aufx"/"lmtr"/"appl").
inline constexpr AudioUnitParameterID kLimiterParam_AttackTime = 0;
inline constexpr AudioUnitParameterID kLimiterParam_DecayTime = 1;
inline constexpr AudioUnitParameterID kLimiterParam_PreGain = 2;

inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;

// What an instance handle answers. A unit that offers C-level parameter access derives from it.
struct OpaqueAudioComponentInstance {
    virtual ~OpaqueAudioComponentInstance() = default;
    // [any-thread, not render] 0, or -10878 (unknown id), -10866 (scope), -10877 (element),
    // -50 (a value that is not a number).
    virtual OSStatus setInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                          AudioUnitParameterValue value, std::uint32_t bufferOffsetInFrames) = 0;
    // [any-thread, not render] Same codes; `value` is written only on success.
    virtual OSStatus getInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                          AudioUnitParameterValue& value) = 0;
};
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

// [any-thread, not render] Sets one parameter; -50 for a null handle.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               std::uint32_t bufferOffsetInFrames);

// [any-thread, not render] Reads one parameter into `value`; -50 for a null handle or pointer.
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value);
