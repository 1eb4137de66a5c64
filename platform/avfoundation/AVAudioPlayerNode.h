// AVAudioPlayerNode: a source node that plays scheduled audio files one after the other,
// without gaps, in the format of its output connection (the file's channels are mapped onto
// it: mono is spread to every channel). The file's samples were decoded at open, so the render
// thread only copies.
//
// Scheduling, play, pause and stop are [any-thread, not render]. Every scheduled file's
// completion runs exactly once and never on the render thread: after its last frame was
// rendered (on the player's completion thread, or, in manual rendering, on the thread that
// called renderOffline, right after that call's cycles), or when stop() flushes it, in which
// case stop() runs it before it returns.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioNode.h"

class AVAudioPlayerNode : public AVAudioNode {
public:
    using CompletionHandler = std::function<void()>;
    // Files that may be scheduled and not yet completed at once.
    static constexpr std::size_t kMaximumScheduled = 64;

    AVAudioPlayerNode();
    ~AVAudioPlayerNode() override;

    NSInteger numberOfOutputs() const override { return 1; }

    // [any-thread, not render] Queues the whole file after whatever is queued. `when` must be
    // absent (only "right after the previous one" is offered). False, with the completion not
    // kept, for a null file, a start time, or a full queue.
    bool scheduleFile(const std::shared_ptr<AVAudioFile>& file, std::optional<AVAudioTime> when,
                      CompletionHandler completion);
    // [any-thread, not render] Starts or resumes playback; needs an engine that is running
    // (otherwise it does nothing and says so on stderr).
    void play();
    // [any-thread, not render] Halts playback, keeping the queue and the position.
    void pause();
    // [any-thread, not render] Halts playback and clears the queue; runs the completions of
    // every file finished or flushed before it returns.
    void stop();
    // [any-thread]
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }

    // [any-thread, not render] Runs the completions of the files whose last frame was
    // rendered; returns how many ran. The completion thread and the engine's manual rendering
    // call it.
    std::size_t deliverFinishedCompletions();

protected:
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp, AUAudioFrameCount frames,
                                 std::int64_t cycle) override;

private:
    struct Slot {
        const AVAudioFileSamples* samples = nullptr;
        std::uint64_t id = 0;
    };
    struct Pending {
        std::uint64_t id;
        std::shared_ptr<const AVAudioFileSamples> samples;
        CompletionHandler completion;
    };

    // Stops the render thread from touching the queue: once this returns, no render cycle is
    // inside the player and none will be until playing is set again (the engine's cycle
    // announcement is the other half of this handshake).
    void haltRender();
    void completionThread();
    std::vector<CompletionHandler> takeFinishedLocked();

    // Scheduled segments: written by the control side (head), consumed by the render side (tail).
    std::array<Slot, kMaximumScheduled> slots_{};
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    std::atomic<std::int64_t> position_{0};  // frames played of the segment at tail
    // Ids of finished segments: written by the render side, read by the control side.
    std::array<std::atomic<std::uint64_t>, kMaximumScheduled> finished_{};
    std::atomic<std::uint64_t> finishedHead_{0};
    std::uint64_t finishedTail_ = 0;  // under mutex_

    std::atomic<bool> playing_{false};

    std::mutex mutex_;                    // pending_, finishedTail_, scheduling
    std::recursive_mutex deliveryMutex_;  // one delivery at a time; stop() delivers under it
    std::deque<Pending> pending_;
    std::uint64_t nextId_ = 1;

    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread thread_;
};
