// A moment in an audio timeline, as engines and nodes report it: a host time (nanoseconds of
// the host clock), a sample time at a sample rate, or both, each with its own validity. An
// immutable value; [any-thread].
#pragma once

#include <cstdint>
#include <string>

#include "platform/audiotoolbox/CoreAudioTypes.h"

class AVAudioTime {
public:
    // A time holding only a host time.
    explicit AVAudioTime(std::uint64_t hostTime);
    // A time holding only a sample time at `sampleRate` Hz.
    AVAudioTime(AUEventSampleTime sampleTime, double sampleRate);
    // Both.
    AVAudioTime(std::uint64_t hostTime, AUEventSampleTime sampleTime, double sampleRate);

    std::uint64_t hostTime() const { return hostTime_; }
    bool isHostTimeValid() const { return hostTimeValid_; }
    AUEventSampleTime sampleTime() const { return sampleTime_; }
    bool isSampleTimeValid() const { return sampleTimeValid_; }
    double sampleRate() const { return sampleRate_; }
    // The platform's record of this time (the valid-fields flags set accordingly).
    AudioTimeStamp audioTimeStamp() const;

    // One-line text, e.g. "<AVAudioTime host time: 0, sample time: invalid>".
    std::string description() const;

private:
    std::uint64_t hostTime_ = 0;
    AUEventSampleTime sampleTime_ = 0;
    double sampleRate_ = 0.0;
    bool hostTimeValid_ = false;
    bool sampleTimeValid_ = false;
};
