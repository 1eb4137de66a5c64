#include "common/AnimatorStack.h"

#include "common/Animator.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

AnimatorStack::~AnimatorStack() {
    if (_timer) _timer->invalidate();
}

void AnimatorStack::add(const std::shared_ptr<Animator>& item) {
    if (item) _animators.push_back(item);
}

void AnimatorStack::start() {
    if (_timer) _timer->invalidate();  // a second start replaces the running timer
    auto self = shared_from_this();
    _timer = Timer::scheduledTimer(static_cast<double>(interval), true, [self](Timer&) { self->animate(); });
}

void AnimatorStack::reset() {
    if (_timer) {
        _timer->invalidate();
        _timer.reset();
    }
    _animators.clear();
}

void AnimatorStack::animate() {
    auto keepAlive = weak_from_this().lock();  // a callback may drop the last outside reference
    bool ran = false;
    const auto items = _animators;  // the list as it stood at the start of the tick
    for (const auto& animator : items) {
        if (animator->isFinished()) continue;
        if (onAnimation) onAnimation(*this, animator);
        animator->animate();
        ran = true;
        if (animator->isFinished()) {
            // A callback may already have taken it out: remove only what is still there.
            auto it = std::find(_animators.begin(), _animators.end(), animator);
            if (it != _animators.end()) _animators.erase(it);
            if (onRemovedItem) onRemovedItem(*this, animator);
        }
    }
    if (!ran) {
        if (onFinished) onFinished(*this);
        stop();
    }
}
