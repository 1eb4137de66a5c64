/*
 * Drives a decaying push on a repeating timer. setup seeds the push, and start schedules animate.
 * Each animate scales the push by the intensity, adds it to the value, bounces off the bounds when
 * enabled and fires the callbacks. Once the push drops below the threshold, it finishes and stops.
 * The timer closure holds a shared_ptr to the object, so start needs the object to be owned by a
 * shared_ptr.
 */
#include "common/Impulse.h"

#include "platform/foundation/RunLoop.h"

#include <cmath>

Impulse::Impulse() { reset(); }

Impulse::Impulse(std::int64_t frames, float amount, float interval, float intensity) : Impulse() {
    setup(frames, amount, interval, intensity);
}

Impulse::~Impulse() {
    if (_timer) _timer->invalidate();
}

void Impulse::setup(std::int64_t frames, float amount, float interval, float intensity) {
    _frames = frames < 0 ? 0 : frames;
    _step = 0;
    _source = amount;
    _amount = amount;
    _intensity = intensity;
    _interval = interval;
}

void Impulse::setMinMax(bool enabled, float min, float max) {
    _collision = enabled;
    _minVal = min;
    _maxVal = max;
}

void Impulse::start() {
    if (_timer) _timer->invalidate();  // a second start replaces the running timer
    auto self = shared_from_this();
    _timer = Timer::scheduledTimer(static_cast<double>(_interval), true, [self](Timer&) { self->animate(); });
}

void Impulse::stop() {
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    reset();
}

void Impulse::reset() {
    _frames = -1;
    _step = 0;
    _amount = 0;
    _value = 0;
}

void Impulse::animate() {
    auto keepAlive = weak_from_this().lock();  // a callback may drop the last outside reference
    // With amount 1 and intensity 0.75 the push goes 0.75, 0.5625 and so on, falling below 0.001
    // after 25 frames.
    _amount = _amount * _intensity;
    if (std::fabs(_amount) < _threshold) {
        _amount = 0;
        if (onFinished) onFinished(*this);
        stop();
        return;
    }
    _step += 1;
    _value = _value + _amount;
    if (_collision && (_value <= _minVal || _value >= _maxVal)) {
        _amount = -_amount;
        _value = _value + _amount;
        if (onCollision) onCollision(*this);
    }
    if (onAnimation) onAnimation(*this);
}
