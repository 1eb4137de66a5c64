// A timer-driven decaying impulse: a push added to a value every frame, shrinking by a
// constant factor, until its magnitude falls below a threshold. Optionally the value bounces
// between a lower and an upper bound. Ticks on a repeating timer of the run loop of the thread
// that called start() (the main thread in this system); callbacks run inside the tick.
// [main-thread] for every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class Timer;

class Impulse : public std::enable_shared_from_this<Impulse> {
public:
    using Callback = std::function<void(Impulse&)>;

    Impulse();
    // `init()` then `setup` with the same arguments.
    Impulse(std::int64_t frames, float amount, float interval = 0.009f, float intensity = 0.75f);
    virtual ~Impulse();

    // Frame count (negative becomes 0), push `amount`, timer period in seconds, factor applied to
    // the push on every frame. The value is kept, so a running impulse is pushed anew.
    virtual void setup(std::int64_t frames, float amount, float interval = 0.009f, float intensity = 0.75f);
    // Bounds in force when `enabled`: the push reverses when the value reaches one.
    virtual void setMinMax(bool enabled, float min, float max);
    // Schedules the repeating timer; a timer already running is replaced, never doubled.
    virtual void start();
    // Ends the timer and resets (value back to 0). onFinished is not called.
    virtual void stop();
    // One frame.
    virtual void animate();
    virtual bool isFinished() const { return _frames < 0; }
    virtual float getSourceValue() const { return _source; }

    Callback onAnimation;
    Callback onFinished;
    Callback onCollision;

    // State of the animator-class family: read by the tests and by sibling classes.
    std::shared_ptr<Timer> _timer;
    std::int64_t _frames = -1;
    std::int64_t _step = 0;
    float _amount = 0;
    float _value = 0;
    float _source = 0;
    float _intensity = 0.75f;
    float _threshold = 0.001f;
    float _interval = 0.009f;
    float _minVal = -1024;
    float _maxVal = 1024;
    bool _collision = false;

private:
    void reset();
};
