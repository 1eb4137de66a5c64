/*
 * Moves scheduled files from control threads to the render thread through two fixed rings with no
 * locks on the render side. `scheduleFile` keeps each file's samples and completion in `pending_`
 * under `mutex_`, then publishes a `Slot` by advancing `head_`. `renderStep` copies frames from
 * the slot at `tail_`. When a file ends, it pushes the file's id into `finished_` and advances
 * `tail_`. The completion thread polls `deliverFinishedCompletions`, which matches those ids
 * against `pending_` and runs the completions outside `mutex_`. `stop` first waits out the render
 * cycle through `haltRender`, and only then empties the queue from the control side.
 */
#include "platform/avfoundation/AVAudioPlayerNode.h"

#include <algorithm>
#include <chrono>

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioRenderPlan.h"
#include "platform/dispatch/LineSink.h"

// The completion thread lives from construction until the destructor sets `quit_` and joins it.
AVAudioPlayerNode::AVAudioPlayerNode() { thread_ = std::thread([this] { completionThread(); }); }

AVAudioPlayerNode::~AVAudioPlayerNode() {
    {
        // `quit_` is set under `threadMutex_` so the thread cannot miss it between its check and
        // its wait; `notify_all` ends the 3 ms wait early.
        std::lock_guard lock(threadMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool AVAudioPlayerNode::scheduleFile(const std::shared_ptr<AVAudioFile>& file, std::optional<AVAudioTime> when,
                                     CompletionHandler completion) {
    if (!file || when) {
        writeLine(when ? "AVAudioPlayerNode: scheduling at a given time is not supported."
                       : "AVAudioPlayerNode: no file to schedule.",
                  OutputStream::standardError);
        return false;
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // Two limits apply: the ring, and `pending_`. `pending_` also holds files the render side has
    // already passed whose completions have not been delivered yet, so it can be full while the
    // ring is not.
    if (head - tail_.load(std::memory_order_acquire) >= kMaximumScheduled || pending_.size() >= kMaximumScheduled) {
        writeLine("AVAudioPlayerNode: too many files scheduled.", OutputStream::standardError);
        return false;
    }
    const std::uint64_t id = nextId_++;
    // The `Slot` keeps only a raw pointer; the `shared_ptr` in `pending_` keeps the samples alive
    // until the completion is taken.
    pending_.push_back(Pending{id, file->samples(), std::move(completion)});
    slots_[head % kMaximumScheduled] = Slot{pending_.back().samples.get(), id};
    // The release store publishes the slot written above; the render side's acquire load of
    // `head_` sees a complete slot.
    head_.store(head + 1, std::memory_order_release);
    return true;
}

void AVAudioPlayerNode::play() {
    AVAudioEngine* engine = this->engine();
    if (!engine || !engine->isRunning()) {
        writeLine("AVAudioPlayerNode: play() needs a running engine.", OutputStream::standardError);
        return;
    }
    // Sequentially consistent, pairing with the render side's load in `renderStep` and the
    // handshake in `haltRender`.
    playing_.store(true, std::memory_order_seq_cst);
}

void AVAudioPlayerNode::haltRender() {
    playing_.store(false, std::memory_order_seq_cst);
    // Only the engine's render cycle enters renderStep, and it reads playing_ after announcing
    // itself: once the cycle running now has ended, no cycle touches the queue.
    if (AVAudioEngine* engine = this->engine()) engine->waitForRenderCycle();
}

void AVAudioPlayerNode::pause() { haltRender(); }

// The caller holds `mutex_`. Ids with no entry in `pending_` are skipped, so each completion is
// taken once.
std::vector<AVAudioPlayerNode::CompletionHandler> AVAudioPlayerNode::takeFinishedLocked() {
    std::vector<CompletionHandler> done;
    const std::uint64_t head = finishedHead_.load(std::memory_order_acquire);
    for (; finishedTail_ < head; ++finishedTail_) {
        const std::uint64_t id = finished_[finishedTail_ % kMaximumScheduled].load(std::memory_order_relaxed);
        auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
        if (it == pending_.end()) continue;
        done.push_back(std::move(it->completion));
        pending_.erase(it);
    }
    return done;
}

std::size_t AVAudioPlayerNode::deliverFinishedCompletions() {
    // Serializes deliveries so completions run one at a time and in finish order. The mutex is
    // recursive so a completion that calls `stop` or delivers on the same thread does not
    // deadlock.
    std::lock_guard delivery(deliveryMutex_);
    std::vector<CompletionHandler> done;
    {
        std::lock_guard lock(mutex_);
        done = takeFinishedLocked();
    }
    // Completions run after `mutex_` is released, so they may schedule more files.
    for (auto& c : done) {
        if (c) c();
    }
    return done.size();
}

void AVAudioPlayerNode::stop() {
    std::lock_guard delivery(deliveryMutex_);
    haltRender();
    std::vector<CompletionHandler> done;
    {
        std::lock_guard lock(mutex_);
        // Finished files are taken before the flushed ones, so their completions run first.
        done = takeFinishedLocked();
        // The render side is out and stays out: the queue can be emptied from here.
        for (auto& p : pending_) done.push_back(std::move(p.completion));
        pending_.clear();
        // Setting `tail_` to `head_` empties the ring. `position_` returns to 0 so the next
        // scheduled file starts at its first frame.
        tail_.store(head_.load(std::memory_order_relaxed), std::memory_order_release);
        position_.store(0, std::memory_order_relaxed);
    }
    for (auto& c : done) {
        if (c) c();
    }
}

void AVAudioPlayerNode::completionThread() {
    std::unique_lock lock(threadMutex_);
    while (!quit_) {
        // The render thread cannot wake anyone without a system call, so finished files are
        // collected every few milliseconds.
        wake_.wait_for(lock, std::chrono::milliseconds(3));
        if (quit_) break;
        // `threadMutex_` is released during delivery so the destructor can set `quit_` while
        // completions run.
        lock.unlock();
        deliverFinishedCompletions();
        lock.lock();
    }
}

AUAudioUnitStatus AVAudioPlayerNode::renderStep(AVAudioRenderStep& step, const AudioTimeStamp&,
                                                AUAudioFrameCount frames, std::int64_t) {
    AUAudioFrameCount written = 0;
    if (playing_.load(std::memory_order_seq_cst)) {
        const std::size_t outChannels = step.channels.size();
        while (written < frames) {
            const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
            if (tail == head_.load(std::memory_order_acquire)) break;
            const Slot slot = slots_[tail % kMaximumScheduled];
            const AVAudioFileSamples& s = *slot.samples;
            const std::int64_t pos = position_.load(std::memory_order_relaxed);
            // Copies as much of the current file as fits. Example: with 512 frames wanted, 0
            // written, a 1000-frame file and `pos` 800, `n` is 200. The file finishes, and the
            // next slot supplies the remaining 312.
            const auto n = AUAudioFrameCount(std::min<std::int64_t>(frames - written, s.frames - pos));
            const std::size_t inChannels = s.channels.size();
            for (std::size_t c = 0; c < outChannels; ++c) {
                float* out = step.channels[c] + written;
                // A mono file goes to every output channel. Output channels beyond the file's
                // channels get silence, and file channels beyond the output's are dropped.
                if (inChannels == 1 || c < inChannels) {
                    std::copy_n(s.channels[inChannels == 1 ? 0 : c].data() + pos, n, out);
                } else {
                    std::fill_n(out, n, 0.0f);
                }
            }
            written += n;
            if (pos + n >= s.frames) {
                const std::uint64_t f = finishedHead_.load(std::memory_order_relaxed);
                finished_[f % kMaximumScheduled].store(slot.id, std::memory_order_relaxed);
                // The finished id is published with a release store before `tail_` advances.
                finishedHead_.store(f + 1, std::memory_order_release);
                position_.store(0, std::memory_order_relaxed);
                tail_.store(tail + 1, std::memory_order_release);
            } else {
                position_.store(pos + n, std::memory_order_relaxed);
            }
        }
    }
    // Paused, an empty queue or a short queue leaves the rest of the cycle silent.
    if (written < frames) {
        for (float* ch : step.channels) std::fill(ch + written, ch + frames, 0.0f);
    }
    return 0;
}
