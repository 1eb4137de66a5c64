/*
 * Builds a time from a host time, a sample time with its rate, or both, marking each part valid
 * only when given, and turns it into a platform timestamp or a line of text.
 */
#include "platform/avfoundation/AVAudioTime.h"

#include <fmt/format.h>

AVAudioTime::AVAudioTime(std::uint64_t hostTime) : hostTime_(hostTime), hostTimeValid_(true) {}

AVAudioTime::AVAudioTime(AUEventSampleTime sampleTime, double sampleRate)
    : sampleTime_(sampleTime), sampleRate_(sampleRate), sampleTimeValid_(true) {}

AVAudioTime::AVAudioTime(std::uint64_t hostTime, AUEventSampleTime sampleTime, double sampleRate)
    : hostTime_(hostTime), sampleTime_(sampleTime), sampleRate_(sampleRate), hostTimeValid_(true),
      sampleTimeValid_(true) {}

// ORs in one flag per valid part, so a sample-only time leaves mHostTime untouched and sets only
// the sample flag.
AudioTimeStamp AVAudioTime::audioTimeStamp() const {
    AudioTimeStamp ts;
    if (hostTimeValid_) {
        ts.mHostTime = hostTime_;
        ts.mFlags |= kAudioTimeStampHostTimeValid;
    }
    if (sampleTimeValid_) {
        ts.mSampleTime = double(sampleTime_);
        ts.mFlags |= kAudioTimeStampSampleTimeValid;
    }
    return ts;
}

std::string AVAudioTime::description() const {
    // An invalid part prints as invalid; host 0 with sample 480 at 48000 gives "<AVAudioTime host
    // time: 0, sample time: 480 at 48000 Hz>".
    const std::string host = hostTimeValid_ ? fmt::format("{}", hostTime_) : "invalid";
    const std::string sample =
        sampleTimeValid_ ? fmt::format("{} at {} Hz", sampleTime_, sampleRate_) : std::string("invalid");
    return fmt::format("<AVAudioTime host time: {}, sample time: {}>", host, sample);
}
