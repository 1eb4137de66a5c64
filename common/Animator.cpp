/*
 * Runs one animation per setup(): setup() stores the source, amount and frame count and picks the
 * curve. Each animate() call, whether from the timer of start() or from a group, moves one step.
 * The end calls stop(), whose reset() sets _frames to -1, which isFinished() reports.
 */
#include "common/Animator.h"

#include <iterator>

Animator::Animator() { ++classCount; }

Animator::Animator(float sourceValue, float destinationValue, std::int64_t frames, float interval, EnumEasing type)
    : Animator() {
    setup(sourceValue, destinationValue, frames, interval, type);
}

Animator::~Animator() {
    if (_timer) _timer->invalidate();
    --classCount;
}

void Animator::setType(EnumEasing type) {
    static constexpr Action actions[] = {
#define QOV_ACTION_ENTRY(name) &Animator::name,
        QOV_EASING_CURVES(QOV_ACTION_ENTRY)
#undef QOV_ACTION_ENTRY
    };
    _type = type;
    const auto raw = rawValue(type);
    // The table follows QOV_EASING_CURVES, which is the EnumEasing order, so the raw value indexes
    // it; EASING_easeLast (41) lies past its 41 entries and gets easeNone.
    _action = raw >= 0 && raw < static_cast<std::int64_t>(std::size(actions)) ? actions[raw] : &Animator::easeNone;
}

void Animator::setup(float source, float destination, std::int64_t frames, float interval, EnumEasing type) {
    _source = source;
    _destination = destination;
    _value = _source;
    _amount = _destination - _source;
    _frames = frames;
    // Kept from before the clamps below, for rewind().
    _frameCount = frames;
    _step = 0;
    _interval = interval;
    setType(type);
    if (_frames < 0) _frames = 0;
    if (_amount == 0.0f) _frames = 0;
}

void Animator::reverse() { setup(_destination, _source, _frames, _interval, _type); }

void Animator::undo() {
    _frames = 1;
    _step = 0;
    setup(_source, _destination, 1);
    animate();
    animate();
}

void Animator::animate() {
    if (_frames < 0) return;
    // Example setup(0, 10, 4) with easeNone: calls one to four hand 0, 2.5, 5 and 7.5 to
    // onAnimation, the value before each step; the fifth call sets 10 and finishes.
    if (_step < _frames) {
        if (onAnimation) onAnimation(*this, _value);
        _step = _step + 1;
        _value = (this->*_action)(_step, _source, _amount, _frames);
        return;
    }
    _value = _destination;
    if (looped) {
        if (onLoop) onLoop(*this);
        reverse();
    } else {
        // stop() runs first, so onFinished sees a finished animator without a timer and may start
        // a new run.
        stop();
        if (onFinished) onFinished(*this, _value);
    }
}

void Animator::start() {
    // A second start replaces the running timer instead of leaving it ticking unreachable.
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    const double period = static_cast<double>(_interval);
    if (auto self = weak_from_this().lock()) {
        _timer = Timer::scheduledTimer(period, true, [self](Timer&) { self->animate(); });
    } else {
        // Not shared: the owner keeps it alive; the destructor invalidates the timer.
        Animator* raw = this;
        _timer = Timer::scheduledTimer(period, true, [raw](Timer&) { raw->animate(); });
    }
}

void Animator::stop() {
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    reset();
}

void Animator::rewind() { setup(_source, _destination, _frameCount); }

void Animator::reset() {
    _step = 0;
    _frames = -1;
    looped = false;
}
