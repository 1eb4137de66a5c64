// AUPeakLimiter: the output limiter of the audio unit. It hosts the platform's peak limiter
// (component "aufx"/"lmtr"/"appl") in an AVAudioUnitEffect, holds the limiter's three settings
// (attack time, decay time, pre-gain), keeps each inside the platform limiter's range and
// writes it as the limiter's global parameter 0, 1 or 2. It does no signal processing itself:
// the audio unit uses the hosted unit (`auAudioUnit`) as its wrapped unit for busses, render
// resources and the limiter's render block. It also writes text dumps of the node, the unit
// and its busses for the developer's log (nodeDiagnostics and friends).
//
// Everything here runs on the thread that constructs or configures the audio unit (the main
// thread); nothing of this class is used on the render thread. Status messages are printed at
// once; the dumps go through the main queue.
#pragma once

#include <memory>
#include <string_view>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUComponent.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"

class AUAudioUnitBus;

class AUPeakLimiter {
public:
    static constexpr double kMinAttackTime = 0.001;  // seconds
    static constexpr double kMaxAttackTime = 0.03;
    static constexpr double kMinDecayTime = 0.001;  // seconds
    static constexpr double kMaxDecayTime = 0.06;
    static constexpr double kMinPreGain = -40.0;  // dB
    static constexpr double kMaxPreGain = 40.0;

    // [main-thread] Instantiates the platform limiter and writes the initial settings
    // (0.012 s, 0.024 s, 0 dB) into it as parameters 0, 1 and 2.
    AUPeakLimiter();
    AUPeakLimiter(const AUPeakLimiter&) = delete;
    AUPeakLimiter& operator=(const AUPeakLimiter&) = delete;
    ~AUPeakLimiter();

    // [main-thread] Attack time in seconds, 0.001–0.03: stored, clamped, then written as
    // parameter 0 when the limiter has an instance handle.
    double attackTime() const { return attackTime_; }
    void setAttackTime(double seconds);
    // [main-thread] Decay time in seconds, 0.001–0.06; parameter 1.
    double decayTime() const { return decayTime_; }
    void setDecayTime(double seconds);
    // [main-thread] Pre-gain in dB, -40–40; parameter 2.
    double preGain() const { return preGain_; }
    void setPreGain(double decibels);

    // [main-thread] The hosted limiter unit; null when the platform could not make it.
    std::shared_ptr<AUAudioUnit> auAudioUnit() const;
    // [main-thread] The node hosting the limiter.
    const std::shared_ptr<AVAudioUnitEffect>& internalEffect() const { return internalEffect_; }
    // [main-thread] The private engine made by run(); null before.
    const std::shared_ptr<AVAudioEngine>& engine() const { return engine_; }

    // [main-thread] Makes a private engine (replacing an earlier one), attaches the limiter's
    // node, queues the node dump and detaches the node again. `bus` is not read.
    void run(const std::shared_ptr<AUAudioUnitBus>& bus);

    // [main-thread] Text dumps, one safeprint per line (texts built at once, printed later).
    void nodeDiagnostics();
    void unitDiagnostics(AUAudioUnit& unit);
    void busDiagnostics(const AUAudioUnitBus& bus, NSInteger index);
    // [any-thread] Queues `message` plus a line feed for standard output on the main queue.
    void safeprint(std::string_view message);

private:
    void create();
    void initialize();
    AudioUnit internalAU() const;
    void write(AudioUnitParameterID id, double value);

    AudioComponentDescription cd_{fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0};
    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnitEffect> internalEffect_;
    double attackTime_ = 0.012;
    double decayTime_ = 0.024;
    double preGain_ = 0.0;
};
