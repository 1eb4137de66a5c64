// Runs several value animators side by side on one repeating timer of its own: every tick
// advances each animator that has not finished by one frame, drops each one as it finishes,
// and stops once a tick finds nothing left to run. The animators' own timers are not used.
// Ticks on the run loop of the thread that called start() (the main thread in this system).
// [main-thread] for every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Animator;
class Timer;

class AnimatorStack : public std::enable_shared_from_this<AnimatorStack> {
public:
    AnimatorStack() = default;
    virtual ~AnimatorStack();

    // Appends `item` (nothing for an absent one); the same animator may be added twice.
    virtual void add(const std::shared_ptr<Animator>& item);
    virtual std::int64_t getCount() const { return static_cast<std::int64_t>(_animators.size()); }
    virtual std::vector<std::shared_ptr<Animator>> getItems() const { return _animators; }
    // Schedules the repeating timer every `interval` seconds; a running timer is replaced.
    virtual void start();
    // Ends the timer and empties the list.
    virtual void stop() { reset(); }
    // One tick.
    virtual void animate();
    virtual void reset();

    float interval = 0.005f;
    std::function<void(AnimatorStack&, const std::shared_ptr<Animator>&)> onAnimation;
    std::function<void(AnimatorStack&)> onFinished;
    std::function<void(AnimatorStack&, const std::shared_ptr<Animator>&)> onRemovedItem;

    std::shared_ptr<Timer> _timer;
    std::vector<std::shared_ptr<Animator>> _animators;
};
