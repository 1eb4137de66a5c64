// Plays value animators one after another on one repeating timer of its own: the current
// animator is driven frame by frame until it reports that it has finished, then the chain moves
// on, forwards or backwards. In asynchronous mode each tick instead starts the current
// animator on its own timer and moves on at once. Ticks on the run loop of the thread that
// called start() (the main thread in this system). [main-thread] for every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Animator;
class Timer;

class AnimatorChain : public std::enable_shared_from_this<AnimatorChain> {
public:
    AnimatorChain() = default;
    virtual ~AnimatorChain();

    // Appends `item` (nothing for an absent one).
    virtual void add(const std::shared_ptr<Animator>& item);
    // Removes the first entry that is `item`, if there is one; the index is not adjusted.
    virtual void remove(const std::shared_ptr<Animator>& item);
    // stop(), then empty the chain.
    virtual void removeAll();
    virtual std::int64_t getCount() const { return static_cast<std::int64_t>(_animators.size()); }
    virtual std::int64_t getCurrentIndex() const { return _currentIndex; }
    // The animator at the current index, or none when the index lies outside the chain.
    virtual std::shared_ptr<Animator> getCurrentItem() const;
    // Schedules the repeating timer every `interval` seconds; a running timer is replaced. The
    // index is not reset.
    virtual void start();
    // Ends the timer and sets the index to 0.
    virtual void stop() { reset(); }
    // True: run from the current index towards 0; false: towards the end.
    virtual void setBackwards(bool direction) { _direction = direction ? -1 : 1; }
    // One tick.
    virtual void animate();

    float interval = 0.005f;
    bool async = false;
    std::function<void(AnimatorChain&, const std::shared_ptr<Animator>&)> onAnimation;
    std::function<void(AnimatorChain&)> onFinished;

    std::shared_ptr<Timer> _timer;
    std::vector<std::shared_ptr<Animator>> _animators;
    std::int64_t _currentIndex = 0;
    std::int64_t _direction = 1;

private:
    void reset();
};
