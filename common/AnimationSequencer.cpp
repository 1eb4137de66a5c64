/*
 * Plays animators on a frame clock: each has a start frame, and the list stays sorted by it. start
 * runs a repeating timer that advances the frame by one and calls animate. animate gathers the
 * animators whose start frame has come, drives each, and drops finished ones from the active list.
 * The timer closure holds a shared reference, so the sequencer must already be owned by a
 * shared_ptr. Once the frame reaches the latest end among the animators, onFinished fires and stop
 * is called.
 */
#include "common/AnimationSequencer.h"

#include "common/Animator.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

AnimationSequencer::~AnimationSequencer() {
    if (_timer) _timer->invalidate();
}

void AnimationSequencer::add(const std::shared_ptr<Animator>& item, std::int64_t startFrame) {
    if (!item) {
        printItems("FEHLER: Das Animator Objekt ist ungültig.");
        return;
    }
    item->_startFrame = startFrame;
    _animators.push_back(item);
    // A stable sort keeps ties in the order they were added; findAnimators resumes its scan from
    // _currentIndex, which relies on this order.
    std::stable_sort(_animators.begin(), _animators.end(),
                     [](const auto& a, const auto& b) { return a->_startFrame < b->_startFrame; });
    calculateFrames();
}

void AnimationSequencer::remove(const std::shared_ptr<Animator>& item) {
    if (item) {
        auto it = std::find(_animators.begin(), _animators.end(), item);
        if (it != _animators.end()) _animators.erase(it);
    }
    calculateFrames();
}

void AnimationSequencer::removeAll() {
    _animators.clear();
    _maxFrames = 0;
}

void AnimationSequencer::start() {
    if (_timer) _timer->invalidate();  // a second start replaces the running timer
    auto self = shared_from_this();
    _timer = Timer::scheduledTimer(static_cast<double>(interval), true, [self](Timer&) {
        self->_currentFrame += 1;
        self->animate();
    });
}

void AnimationSequencer::reset() {
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    _currentIndex = 0;
    _currentFrame = 0;
}

void AnimationSequencer::rewind() {
    for (const auto& a : _animators) a->rewind();
}

void AnimationSequencer::seek(std::int64_t frame) {
    _currentFrame = frame;
    _currentIndex = 0;
    if (_currentFrame > _maxFrames) {
        stop();
        return;
    }
    // Example: start frames 0, 10 and 20 with seek(15) stop the first two and set _currentIndex to
    // 2, and rewind the third for frame 20.
    for (const auto& a : _animators) {
        if (a->_startFrame < _currentFrame) {
            a->stop();
            _currentIndex += 1;
        } else {
            a->rewind();
        }
    }
}

void AnimationSequencer::animate() {
    auto keepAlive = weak_from_this().lock();  // a callback may drop the last outside reference
    if (_suspended) return;
    if (_animators.empty()) {
        printItems("WARNUNG: Es sind keine Animator Objekte definiert.");
        return;
    }
    findAnimators();
    // Iterates over a copy, because finished animators are erased from _animatedItems inside the
    // loop.
    const auto active = _animatedItems;
    for (const auto& a : active) {
        if (onAnimation) onAnimation(*this, a);
        a->animate();
        if (a->isFinished()) {
            auto it = std::find(_animatedItems.begin(), _animatedItems.end(), a);
            if (it != _animatedItems.end()) _animatedItems.erase(it);
        }
    }
    if (_currentFrame >= _maxFrames) {
        if (onFinished) onFinished(*this);
        stop();
    }
}

void AnimationSequencer::findAnimators() {
    // The scan starts at the remembered index; when animators were removed meanwhile that
    // index may lie past the end, and then there is nothing to scan.
    const std::int64_t count = getCount();
    for (std::int64_t i = std::max<std::int64_t>(_currentIndex, 0); i < count; ++i) {
        const auto& a = _animators[static_cast<std::size_t>(i)];
        if (a->_startFrame <= _currentFrame && !a->isFinished()) {
            _currentIndex = i;
            scheduleItem(a);
        }
    }
}

void AnimationSequencer::scheduleItem(const std::shared_ptr<Animator>& item) {
    if (!item) return;
    // An animator is found again on every tick until it finishes, so this check keeps it from
    // being driven twice in one tick.
    if (std::find(_animatedItems.begin(), _animatedItems.end(), item) == _animatedItems.end()) {
        _animatedItems.push_back(item);
    }
}

void AnimationSequencer::calculateFrames() {
    for (const auto& a : _animators) {
        // _maxFrames only rises here; removeAll is where it goes back to 0.
        const std::int64_t end = a->_startFrame + a->_frames;
        if (end > _maxFrames) _maxFrames = end;
    }
}
