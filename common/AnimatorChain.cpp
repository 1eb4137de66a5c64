/*
 * Keeps animators in order with one index. Each tick of the start() timer calls animate(), which
 * works on the animator at the index and moves the index by _direction. stop() ends the timer and
 * sets the index to 0.
 */
#include "common/AnimatorChain.h"

#include "common/Animator.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

AnimatorChain::~AnimatorChain() {
    if (_timer) _timer->invalidate();
}

void AnimatorChain::add(const std::shared_ptr<Animator>& item) {
    if (item) _animators.push_back(item);
}

void AnimatorChain::remove(const std::shared_ptr<Animator>& item) {
    if (!item) return;
    auto it = std::find(_animators.begin(), _animators.end(), item);
    if (it != _animators.end()) _animators.erase(it);
}

void AnimatorChain::removeAll() {
    stop();
    _animators.clear();
}

std::shared_ptr<Animator> AnimatorChain::getCurrentItem() const {
    if (_currentIndex >= 0 && _currentIndex < getCount()) return _animators[static_cast<std::size_t>(_currentIndex)];
    return nullptr;
}

void AnimatorChain::start() {
    if (_timer) _timer->invalidate();  // a second start replaces the running timer
    // Needs the chain held in a std::shared_ptr; the timer's closure holds a strong reference to
    // it.
    auto self = shared_from_this();
    _timer = Timer::scheduledTimer(static_cast<double>(interval), true, [self](Timer&) { self->animate(); });
}

void AnimatorChain::reset() {
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    _currentIndex = 0;
}

void AnimatorChain::animate() {
    auto keepAlive = weak_from_this().lock();  // a callback may drop the last outside reference
    if (_animators.empty()) {
        printItems("WARNUNG: Es sind keine Animator Objekte definiert.");
        // Nothing stops here: the timer keeps ticking, and the warning repeats each tick until
        // animators are added or stop() runs.
        return;
    }
    const std::int64_t count = getCount();
    // Animators may have been removed meanwhile: keep the index inside the chain.
    _currentIndex = std::clamp<std::int64_t>(_currentIndex, 0, count - 1);
    const auto current = _animators[static_cast<std::size_t>(_currentIndex)];
    if (onAnimation) onAnimation(*this, current);
    if (!async) {
        current->animate();
        // One frame per tick; the index moves only once the animator has finished, so an animator
        // never set up (_frames -1) is passed after a single tick.
        if (current->isFinished()) _currentIndex += _direction;
    } else {
        current->start();
        _currentIndex += _direction;
    }
    // Read again because callbacks may have changed the chain.
    const std::int64_t countNow = getCount();
    const bool ended = _direction > 0 ? _currentIndex >= countNow : _currentIndex <= 0;
    if (ended) {
        if (onFinished) onFinished(*this);
        stop();
    }
}
