// Moves one float value from a source to a destination in a fixed number of frames, one frame
// per tick of a repeating timer, along an easing curve (Easing.h). Each frame hands the value
// to `onAnimation`; at the end the animator stops its timer and reports the destination to
// `onFinished` once, or, when `looped`, reverses and goes on (`onLoop`). The info overlay fades
// with it; the animator groups drive animators frame by frame through animate()/isFinished().
//
// Everything runs on the thread whose run loop carries the timer (the main thread here):
// [main-thread] throughout. Hold animators in a std::shared_ptr: a started animator is kept
// alive by its own timer until it stops, so the caller may drop its reference after start().
// Calling start() while running replaces the running timer (it never leaves a second one
// ticking).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/Easing.h"
#include "platform/foundation/RunLoop.h"

class Animator : public std::enable_shared_from_this<Animator> {
public:
    using ValueCallback = std::function<void(Animator&, float)>;
    using LoopCallback = std::function<void(Animator&)>;

    // Animators alive (every construction adds one, every destruction takes one away).
    static inline std::atomic<std::int64_t> classCount{0};

    Animator();
    Animator(float sourceValue, float destinationValue, std::int64_t frames, float interval = 0.009f,
             EnumEasing type = EnumEasing::EASING_easeNone);
    virtual ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // State, open to the animator classes that drive animators (names as in the design).
    std::int64_t _startFrame = 0;   // start on a sequencer's timeline
    std::int64_t _frameCount = 0;   // frame count as last passed to setup (rewind uses it)
    std::shared_ptr<Timer> _timer;  // the timer of start()
    float _source = 0.0f;
    float _value = 0.0f;
    float _destination = 0.0f;
    float _amount = 0.0f;
    std::int64_t _frames = -1;      // negative: finished or never set up
    std::int64_t _step = 0;
    float _interval = 0.005f;       // seconds

    bool looped = false;
    ValueCallback onAnimation;
    ValueCallback onFinished;
    LoopCallback onLoop;

    // The current curve's name; assigning it always chooses the curve again
    // (EASING_easeLast animates as easeNone).
    EnumEasing type() const noexcept { return _type; }
    virtual void setType(EnumEasing type);

    // The curves, overridable one by one.
#define QOV_ANIMATOR_CURVE(name)                                                   \
    virtual float name(std::int64_t currentFrame, float sourceValue, float amount, \
                       std::int64_t numFrames) {                                   \
        return easing::name(currentFrame, sourceValue, amount, numFrames);         \
    }
    QOV_EASING_CURVES(QOV_ANIMATOR_CURVE)
#undef QOV_ANIMATOR_CURVE

    // Sets up a run; a negative frame count, or source equal to destination, gives 0 frames.
    // Leaves the timer, `looped`, the callbacks and _startFrame alone.
    virtual void setup(float source, float destination, std::int64_t frames, float interval = 0.009f,
                       EnumEasing type = EnumEasing::EASING_easeNone);
    // Starts again from the destination towards the source.
    virtual void reverse();
    // One-frame run from source to destination with the default interval and curve, animated
    // twice at once.
    virtual void undo();
    virtual float getDestinationValue() const { return _destination; }
    virtual float getSourceValue() const { return _source; }
    virtual float getValue() const { return _value; }
    // One frame.
    virtual void animate();
    virtual bool isFinished() const { return _frames < 0; }
    // Schedules the repeating timer (period _interval) on the calling thread's run loop.
    virtual void start();
    // Invalidates the timer, then reset().
    virtual void stop();
    // Sets up the last requested run again, with the default interval and curve.
    virtual void rewind();
    // Stored for the next start(); a running timer keeps its period.
    virtual void setInterval(float interval) { _interval = interval; }
    // Idle: _step 0, _frames -1, looped false. A running timer goes on ticking without effect.
    virtual void reset();

private:
    using Action = float (Animator::*)(std::int64_t, float, float, std::int64_t);
    EnumEasing _type = EnumEasing::EASING_easeNone;
    Action _action = &Animator::easeNone;
};
