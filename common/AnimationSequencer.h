// Plays value animators on a shared frame timeline: each animator is placed at a start frame;
// one repeating timer counts frames, and every frame brings in the animators whose start frame
// has come, drives every active animator by one frame, drops those that have finished, and ends
// when the frame counter reaches the end of the longest animator. Can pause, continue, seek and
// rewind. Ticks on the run loop of the thread that called start() (the main thread in this
// system). [main-thread] for every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Animator;
class Timer;

class AnimationSequencer : public std::enable_shared_from_this<AnimationSequencer> {
public:
    AnimationSequencer() = default;
    virtual ~AnimationSequencer();

    // Places `item` at `startFrame` (a stable sort keeps equal start frames in order of adding)
    // and widens the timeline. An absent item is reported and changes nothing.
    virtual void add(const std::shared_ptr<Animator>& item, std::int64_t startFrame);
    // Takes the first placement of `item` off the timeline, if there is one; the end frame
    // never shrinks here.
    virtual void remove(const std::shared_ptr<Animator>& item);
    // Empties the timeline and sets the end frame to 0; a running timer goes on.
    virtual void removeAll();
    virtual std::int64_t getCount() const { return static_cast<std::int64_t>(_animators.size()); }
    virtual std::int64_t getCurrentCount() const { return static_cast<std::int64_t>(_animatedItems.size()); }
    virtual std::int64_t getCurrentFrame() const { return _currentFrame; }
    virtual std::int64_t getCurrentIndex() const { return _currentIndex; }
    // Schedules the repeating timer; each firing counts one frame, then runs animate(). A
    // running timer is replaced, never doubled. Frame and index are not reset.
    virtual void start();
    // Ends the timer; frame and index back to 0.
    virtual void stop() { reset(); }
    virtual void pause() { _suspended = true; }
    // (`continue` is a keyword in C++.)
    virtual void continue_() { _suspended = false; }
    // Rewinds every placed animator.
    virtual void rewind();
    // Moves the timeline to `frame`: animators starting before it are stopped, the others are
    // rewound to play from their beginning; past the end frame the sequencer stops.
    virtual void seek(std::int64_t frame);
    // One frame (the timer has already counted it).
    virtual void animate();
    // Grows the end frame to the furthest start frame + frame count.
    virtual void calculateFrames();

    float interval = 0.005f;
    std::function<void(AnimationSequencer&, const std::shared_ptr<Animator>&)> onAnimation;
    std::function<void(AnimationSequencer&)> onFinished;

    std::shared_ptr<Timer> _timer;
    std::int64_t _currentFrame = 0;
    std::int64_t _maxFrames = 0;
    std::vector<std::shared_ptr<Animator>> _animators;
    std::vector<std::shared_ptr<Animator>> _animatedItems;
    std::int64_t _currentIndex = 0;
    bool _suspended = false;

private:
    void findAnimators();
    void scheduleItem(const std::shared_ptr<Animator>& item);
    void reset();
};
