#include "platform/avfoundation/AVAudioEngine.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioRenderPlan.h"
#include "platform/avfoundation/WavRecording.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

Error engineError(std::int64_t code, std::string text) { return Error{"com.qov.avfaudio.engine", code, std::move(text)}; }

std::unique_ptr<AVAudioRenderStep> makeStep(std::shared_ptr<AVAudioNode> node, AVAudioFormatPtr format,
                                            AUAudioFrameCount maxFrames) {
    auto step = std::make_unique<AVAudioRenderStep>();
    step->node = std::move(node);
    step->format = format;
    step->maxFrames = maxFrames;
    const std::uint32_t channels = format ? format->channelCount() : 0;
    step->samples.assign(channels, std::vector<float>(maxFrames, 0.0f));
    step->bufferList = std::make_unique<AudioBufferListHolder>(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        step->own.push_back(step->samples[c].data());
        step->bufferList->buffer(c) = AudioBuffer{1, std::uint32_t(maxFrames * sizeof(float)), step->samples[c].data()};
    }
    step->channels = step->own;
    return step;
}

}  // namespace

// ---- Backends ---------------------------------------------------------------------------------

struct AVAudioEngine::Backend {
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
};

namespace {

// Interleaved frames from a sink's render thread to its writer thread: one producer, one
// consumer, no lock; its room is allocated before the take starts.
class FrameRing {
public:
    FrameRing(std::size_t frames, std::uint32_t channels)
        : data_(frames * channels), capacity_(frames), channels_(channels) {}

    // [producer] Interleaves `frames` frames of `in` (one pointer per channel) into the ring;
    // false, with nothing copied, when there is not room for all of them.
    bool push(const float* const* in, std::size_t frames) {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        if (capacity_ - (w - read_.load(std::memory_order_acquire)) < frames) return false;
        for (std::size_t i = 0; i < frames; ++i) {
            float* frame = data_.data() + ((w + i) % capacity_) * channels_;
            for (std::uint32_t c = 0; c < channels_; ++c) frame[c] = in[c][i];
        }
        write_.store(w + frames, std::memory_order_release);
        return true;
    }
    // [consumer] The frames ready from the read position that lie in one piece; `frames` of
    // them. Nothing when the ring is empty.
    const float* readable(std::size_t& frames) const {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t ready = write_.load(std::memory_order_acquire) - r;
        const std::size_t at = std::size_t(r % capacity_);
        frames = std::size_t(std::min<std::uint64_t>(ready, capacity_ - at));
        return data_.data() + at * channels_;
    }
    // [consumer] Gives the first `frames` frames read back to the producer.
    void consume(std::size_t frames) { read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release); }

private:
    std::vector<float> data_;
    std::size_t capacity_;
    std::uint32_t channels_;
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
};

struct ClockBackend;

// The sinks that record right now, for a program that must end at once (finishRecordingsNow).
struct LiveRecordings {
    std::mutex mutex;
    std::vector<ClockBackend*> backends;
};
LiveRecordings& liveRecordings() {
    static auto* live = new LiveRecordings;  // lives for the whole process
    return *live;
}

// Renders in real time on its own thread: into nothing, or into a WAV recording. The render
// thread only renders and hands the frames to a ring; a writer thread takes them from there
// into the file and keeps its header up to date, so no file call ever runs on the render
// thread. Should the writer fall behind for longer than the ring holds, the render thread
// waits for room instead of dropping audio (its clock then catches up).
struct ClockBackend : AVAudioEngine::Backend {
    // How much audio the ring between render and writer thread holds, in seconds.
    static constexpr double kRingSeconds = 2.0;
    // How often the writer looks for frames, and the most audio it writes before it brings the
    // header up to date: a program killed or crashed at any moment, from the first frame of a
    // take on, leaves a header at most that far behind the audio in the file.
    static constexpr auto kWriterPoll = std::chrono::milliseconds(20);
    static constexpr double kHeaderStepSeconds = 0.1;

    ClockBackend(AVAudioEngine& engine, AVAudioFormatPtr format, WavRecording* recording)
        : engine_(engine), format_(std::move(format)), recording_(recording) {
        for (std::uint32_t c = 0; c < format_->channelCount(); ++c) {
            buffers_.emplace_back(AVAudioEngine::kCycleFrames, 0.0f);
            pointers_.push_back(buffers_.back().data());
        }
        if (recording_) {
            ring_ = std::make_unique<FrameRing>(std::size_t(kRingSeconds * format_->sampleRate()), format_->channelCount());
            writer_ = std::thread([this] { write(); });
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No render thread (the process limit reached): the writer, if any, ends first.
            if (writer_.joinable()) {
                writerQuit_.store(true, std::memory_order_release);
                writer_.join();
            }
            throw;
        }
        if (recording_) {
            auto& live = liveRecordings();
            std::lock_guard lock(live.mutex);
            live.backends.push_back(this);
        }
    }
    ~ClockBackend() override {
        quit_.store(true);
        thread_.join();
        // The end of the take, as one step against finishNow.
        std::unique_lock lock(liveRecordings().mutex, std::defer_lock);
        if (recording_) {
            lock.lock();
            std::erase(liveRecordings().backends, this);
        }
        if (writer_.joinable()) {
            writerQuit_.store(true, std::memory_order_release);
            writer_.join();
        }
        if (recording_ && !finished_) recording_->finishTake();
    }
    std::string name() const override { return recording_ ? "wav" : "null"; }

    // [any-thread, under liveRecordings().mutex] Ends the take now for a program that ends at
    // once: rendering stops, what was rendered reaches the file and the header counts it. A
    // render thread that does not come back (`stuck`, or one that has not ended within a second)
    // is left as it is; nothing here waits for it or takes the engine's lock.
    void finishNow(pid_t stuck) {
        if (finished_ || !recording_) return;
        quit_.store(true);
        const auto waitFor = [](const std::atomic<bool>& ended, double seconds) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return ended.load(std::memory_order_acquire);
        };
        const pid_t renderer = renderThread_.load(std::memory_order_acquire);
        if (renderer != stuck) (void)waitFor(renderEnded_, 1.0);
        writerQuit_.store(true, std::memory_order_release);
        // A writer that does not come back (a disk that takes nothing) leaves the header it
        // wrote last (it counts all but the piece being written).
        if (!waitFor(writerEnded_, 5.0)) return;
        recording_->finishTake();
        finished_ = true;
    }

private:
    void run() {
        renderThread_.store(static_cast<pid_t>(::gettid()), std::memory_order_release);
        // A unit's render may overflow this thread's stack; the crash guard's handler then runs
        // on this one (given here, not in the render path), and the call watch sees its calls.
        module_calls::watchThisThread();
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double>(double(AVAudioEngine::kCycleFrames) / format_->sampleRate());
        // The first cycle comes one period after the start, as a device's first callback
        // does, and not before the graph changes the start was made in are complete: whoever
        // started the engine tells its players to play right after the start, and a take
        // should begin with what they play, not with a cycle rendered before.
        auto next = clock::now() + std::chrono::duration_cast<clock::duration>(period);
        std::this_thread::sleep_until(next);
        while (engine_.graphChangesOpen() && !quit_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        next = std::max(next, clock::now());
        const std::uint32_t channels = format_->channelCount();
        while (!quit_.load()) {
            engine_.renderCycle(AVAudioEngine::kCycleFrames, pointers_.data(), channels);
            if (recording_ && !recording_->failed()) {
                while (!ring_->push(pointers_.data(), AVAudioEngine::kCycleFrames)) {
                    if (recording_->failed() || quit_.load()) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            next += std::chrono::duration_cast<clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
        renderEnded_.store(true, std::memory_order_release);
    }

    // The writer thread: file calls happen here only. The audio goes into the file in pieces
    // of a tenth of a second at most, each followed by the header that counts it (a write of
    // its 58 bytes), so the header never trails the audio in the file by more than a piece, be
    // the writer's batch small (every 20 ms) or large (after the disk held it up).
    void write() {
        const std::size_t step = std::max<std::size_t>(1, std::size_t(kHeaderStepSeconds * format_->sampleRate()));
        while (true) {
            // Read the flag first: whatever the render thread pushed before it ended is then
            // in the ring and taken below.
            const bool quitting = writerQuit_.load(std::memory_order_acquire);
            std::size_t frames = 0;
            for (const float* at = ring_->readable(frames); frames > 0; at = ring_->readable(frames)) {
                frames = std::min(frames, step);
                recording_->append(at, frames);  // after a failure the frames are dropped
                ring_->consume(frames);
                recording_->updateHeader();
            }
            if (quitting) {
                writerEnded_.store(true, std::memory_order_release);
                return;
            }
            std::this_thread::sleep_for(kWriterPoll);
        }
    }

    AVAudioEngine& engine_;
    AVAudioFormatPtr format_;
    WavRecording* recording_;  // owned by the engine, outlives the backend
    std::unique_ptr<FrameRing> ring_;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> pointers_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> writerQuit_{false};
    std::atomic<pid_t> renderThread_{0};
    std::atomic<bool> renderEnded_{false};
    std::atomic<bool> writerEnded_{false};
    bool finished_ = false;  // the take was ended by finishNow (under liveRecordings().mutex)
    std::thread thread_;
    std::thread writer_;
};

// A sound device through SDL2's audio callback.
struct DeviceBackend : AVAudioEngine::Backend {
    static std::unique_ptr<DeviceBackend> open(AVAudioEngine& engine, AVAudioFormatPtr format, std::string& why) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return nullptr;
        }
        auto backend = std::unique_ptr<DeviceBackend>(new DeviceBackend(engine, format));
        SDL_AudioSpec want{};
        want.freq = int(format->sampleRate());
        want.format = AUDIO_F32SYS;
        want.channels = Uint8(format->channelCount());
        want.samples = Uint16(AVAudioEngine::kCycleFrames);
        want.callback = &DeviceBackend::callback;
        want.userdata = backend.get();
        SDL_AudioSpec have{};
        backend->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (backend->device_ == 0) {
            why = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        SDL_PauseAudioDevice(backend->device_, 0);
        return backend;
    }
    ~DeviceBackend() override {
        if (device_) SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::string name() const override { return "sdl"; }

private:
    DeviceBackend(AVAudioEngine& engine, AVAudioFormatPtr format) : engine_(engine), format_(std::move(format)) {
        for (std::uint32_t c = 0; c < format_->channelCount(); ++c) {
            buffers_.emplace_back(AVAudioEngine::kCycleFrames, 0.0f);
            pointers_.push_back(buffers_.back().data());
        }
    }
    static void callback(void* user, Uint8* stream, int bytes) {
        auto& self = *static_cast<DeviceBackend*>(user);
        const std::uint32_t channels = self.format_->channelCount();
        auto* out = reinterpret_cast<float*>(stream);
        std::size_t frames = std::size_t(bytes) / (sizeof(float) * channels);
        while (frames > 0) {
            const auto n = AUAudioFrameCount(std::min<std::size_t>(frames, AVAudioEngine::kCycleFrames));
            self.engine_.renderCycle(n, self.pointers_.data(), channels);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::uint32_t c = 0; c < channels; ++c) *out++ = self.buffers_[c][i];
            }
            frames -= n;
        }
    }

    AVAudioEngine& engine_;
    AVAudioFormatPtr format_;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> pointers_;
    SDL_AudioDeviceID device_ = 0;
};

struct ManualBackend : AVAudioEngine::Backend {
    std::string name() const override { return "manual"; }
};

}  // namespace

void AVAudioEngine::finishRecordingsNow(pid_t stuckThread) {
    auto& live = liveRecordings();
    std::lock_guard lock(live.mutex);
    for (ClockBackend* backend : live.backends) backend->finishNow(stuckThread);
}

// ---- Graph ------------------------------------------------------------------------------------

AVAudioEngine::AVAudioEngine() : output_(std::make_shared<AVAudioOutputNode>()) {
    const char* chosen = std::getenv("QOV_AUDIO");
    backend_ = "sdl";
    if (chosen && *chosen) setOutputBackend(chosen);
    output_->engine_ = this;
    nodes_.push_back(output_);
}

AVAudioEngine::~AVAudioEngine() {
    stop();
    std::lock_guard lock(mutex_);
    publish(nullptr);
    releaseAllLocked();
    for (auto& node : nodes_) node->engine_ = nullptr;
}

bool AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    if (!node) return false;
    std::lock_guard lock(mutex_);
    if (node->engine_ == this) return true;
    if (node->engine_) return false;
    node->engine_ = this;
    nodes_.push_back(node);
    return true;
}

bool AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    if (!node || node->engine_ != this || node == output_) return false;
    removeConnectionsLocked(node, true, true);
    (void)rebuildLocked();  // the node leaves the plan before it is released
    node->releaseRender();
    node->engine_ = nullptr;
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    if (node == mixer_) mixer_.reset();
    return true;
}

std::vector<std::shared_ptr<AVAudioNode>> AVAudioEngine::attachedNodes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<AVAudioNode>> nodes;
    for (const auto& n : nodes_) {
        if (n != output_) nodes.push_back(n);
    }
    return nodes;
}

bool AVAudioEngine::isAttachedLocked(const std::shared_ptr<AVAudioNode>& node) const {
    return node && node->engine_ == this;
}

AVAudioFormatPtr AVAudioEngine::outputFormatLocked() const { return manual_ ? manualFormat_ : output_->format_; }

AUAudioFrameCount AVAudioEngine::cycleLimitLocked() const { return manual_ ? manualMaxFrames_ : kCycleFrames; }

void AVAudioEngine::removeConnectionsLocked(const std::shared_ptr<AVAudioNode>& node, bool inputs, bool outputs) {
    std::erase_if(connections_, [&](const AVAudioConnection& c) {
        return (inputs && c.destination == node) || (outputs && c.source == node);
    });
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            AVAudioFormatPtr format, Error* error) {
    auto fail = [&](std::string text) {
        writeLine("AVAudioEngine: " + text, OutputStream::standardError);
        if (error) *error = engineError(kAudioUnitErr_InvalidPropertyValue, std::move(text));
        return false;
    };
    std::lock_guard lock(mutex_);
    if (!isAttachedLocked(source) || !isAttachedLocked(destination)) return fail("connect: a node is not attached to this engine.");
    if (source == destination) return fail("connect: a node cannot feed itself.");
    if (source->numberOfOutputs() < 1 || destination->numberOfInputs() < 1) return fail("connect: a node has no such bus.");
    if (!format) {
        for (const auto& c : connections_) {
            if (c.source == source) format = c.format;
        }
        if (!format) format = destination->inputFormatForBus(0);
        if (!format) format = outputFormatLocked();
    }
    if (!format || !format->isStandard()) return fail("connect: the format is not 32-bit float deinterleaved.");
    // A node that feeds itself through others would make the plan loop forever.
    std::vector<std::shared_ptr<AVAudioNode>> frontier{destination};
    for (std::size_t i = 0; i < frontier.size(); ++i) {
        for (const auto& c : connections_) {
            if (c.source == frontier[i]) {
                if (c.destination == source) return fail("connect: the connection would make a loop.");
                frontier.push_back(c.destination);
            }
        }
    }
    const bool isMixer = std::dynamic_pointer_cast<AVAudioMixerNode>(destination) != nullptr;
    std::erase_if(connections_, [&](const AVAudioConnection& c) {
        return c.source == source || (!isMixer && c.destination == destination);
    });
    NSInteger bus = 0;
    if (isMixer) {
        while (std::any_of(connections_.begin(), connections_.end(),
                           [&](const AVAudioConnection& c) { return c.destination == destination && c.destinationBus == bus; })) {
            ++bus;
        }
    }
    connections_.push_back(AVAudioConnection{source, 0, destination, bus, format});
    if (auto result = rebuildOrDeferLocked(); !result) {
        if (error) *error = result.error();
        return false;
    }
    return true;
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    removeConnectionsLocked(node, true, false);
    (void)rebuildOrDeferLocked();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    removeConnectionsLocked(node, false, true);
    (void)rebuildOrDeferLocked();
}

void AVAudioEngine::beginGraphChanges() {
    std::lock_guard lock(mutex_);
    ++graphChangeDepth_;
    changesOpen_.store(true, std::memory_order_release);
}

std::expected<void, Error> AVAudioEngine::endGraphChanges() {
    std::lock_guard lock(mutex_);
    if (graphChangeDepth_ == 0 || --graphChangeDepth_ > 0) return {};
    std::expected<void, Error> result;
    if (rebuildPending_) result = rebuildLocked();
    changesOpen_.store(false, std::memory_order_release);
    return result;
}

std::expected<void, Error> AVAudioEngine::rebuildOrDeferLocked() {
    if (graphChangeDepth_ > 0) {
        rebuildPending_ = true;
        return {};
    }
    return rebuildLocked();
}

std::optional<AVAudioConnection> AVAudioEngine::inputConnection(const std::shared_ptr<AVAudioNode>& node,
                                                                NSInteger bus) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : connections_) {
        if (c.destination == node && c.destinationBus == bus) return c;
    }
    return std::nullopt;
}

std::vector<AVAudioConnection> AVAudioEngine::outputConnections(const std::shared_ptr<AVAudioNode>& node) const {
    std::lock_guard lock(mutex_);
    std::vector<AVAudioConnection> found;
    for (const auto& c : connections_) {
        if (c.source == node) found.push_back(c);
    }
    return found;
}

std::shared_ptr<AVAudioMixerNode> AVAudioEngine::mainMixerNode() {
    std::lock_guard lock(mutex_);
    if (!mixer_) {
        mixer_ = std::make_shared<AVAudioMixerNode>();
        attach(mixer_);
        connect(mixer_, output_, outputFormatLocked());
    }
    return mixer_;
}

// ---- Plans ------------------------------------------------------------------------------------

void AVAudioEngine::publish(AVAudioRenderPlan* plan) {
    AVAudioRenderPlan* old = plan_.exchange(plan, std::memory_order_seq_cst);
    if (!old) return;
    // A cycle that began before the exchange may still read the old plan.
    waitForRenderCycle();
    delete old;
}

void AVAudioEngine::waitForRenderCycle() const {
    // Pairs with the start of renderCycle (epoch store, then its loads), both seq_cst: either
    // the cycle sees the caller's store, or its odd epoch is seen here and waited out.
    const std::uint64_t epoch = renderEpoch_.load(std::memory_order_seq_cst);
    if ((epoch & 1) == 0) return;
    while (renderEpoch_.load(std::memory_order_seq_cst) == epoch) std::this_thread::yield();
}

std::expected<void, Error> AVAudioEngine::rebuildLocked() {
    // Making a plan allocates (its steps, their buffers, the units' render resources): out of
    // memory there fails the rebuild like any other step that cannot be prepared.
    try {
        return makePlanLocked();
    } catch (const std::bad_alloc&) {
        return std::unexpected(outOfMemoryError("The audio engine could not prepare its nodes to render"));
    }
}

std::expected<void, Error> AVAudioEngine::makePlanLocked() {
    rebuildPending_ = false;
    if (!running_.load(std::memory_order_relaxed)) {
        publish(nullptr);
        return {};
    }
    const AUAudioFrameCount limit = cycleLimitLocked();
    // The nodes the render thread may be rendering now (the plan is only ever replaced and
    // freed under this mutex, so it can be read here).
    std::vector<const AVAudioNode*> rendering;
    if (const AVAudioRenderPlan* current = plan_.load(std::memory_order_acquire)) {
        for (const auto& step : current->steps) rendering.push_back(step->node.get());
    }
    auto isRendering = [&](const AVAudioNode* node) {
        return std::find(rendering.begin(), rendering.end(), node) != rendering.end();
    };
    auto plan = std::make_unique<AVAudioRenderPlan>();
    // Depth-first from the output: each node's step is made after the steps it pulls from.
    std::vector<std::pair<AVAudioNode*, AVAudioRenderStep*>> made;
    Error failure;
    bool failed = false;
    bool quiet = false;
    std::function<AVAudioRenderStep*(const std::shared_ptr<AVAudioNode>&, AVAudioFormatPtr, AUAudioFrameCount)> visit =
        [&](const std::shared_ptr<AVAudioNode>& node, AVAudioFormatPtr format, AUAudioFrameCount frames) -> AVAudioRenderStep* {
        for (auto& [n, s] : made) {
            if (n == node.get()) return s;
        }
        std::vector<AVAudioConnection> inputs;
        for (const auto& c : connections_) {
            if (c.destination == node) inputs.push_back(c);
        }
        std::sort(inputs.begin(), inputs.end(),
                  [](const AVAudioConnection& a, const AVAudioConnection& b) { return a.destinationBus < b.destinationBus; });
        std::vector<AVAudioRenderInput> pulled;
        for (const auto& c : inputs) {
            // A mixer input at another rate pulls up to ratio * frames + 2 frames per cycle.
            const double ratio = c.format->sampleRate() / format->sampleRate();
            const auto need = AUAudioFrameCount(std::ceil(double(frames) * std::max(1.0, ratio))) + 2;
            AVAudioRenderInput in;
            in.source = visit(c.source, c.format, need);
            in.format = c.format;
            in.ratio = ratio;
            in.history.assign(c.format->channelCount(), 0.0f);
            in.scratch.assign(format->channelCount(), std::vector<float>(frames, 0.0f));
            pulled.push_back(std::move(in));
        }
        auto step = makeStep(node, format, frames);
        step->inputs = std::move(pulled);
        step->joinsRunningGraph = !rendering.empty() && !isRendering(node.get());
        Error error;
        if (!quiet && isRendering(node.get()) && node->prepareChangesRender(*step)) {
            // A unit the render thread is using is about to be reallocated: the render thread
            // leaves every plan first (one silent cycle). A unit coming into the graph is
            // allocated while the old plan plays on, and other rewiring swaps plans without a
            // gap.
            publish(nullptr);
            quiet = true;
        }
        if (!failed && !node->prepareStep(*step, error)) {
            failed = true;
            failure = error;
        }
        made.emplace_back(node.get(), step.get());
        plan->steps.push_back(std::move(step));
        return plan->steps.back().get();
    };
    plan->output = visit(output_, outputFormatLocked(), limit);
    if (failed) return std::unexpected(failure);
    publish(plan.release());
    return {};
}

void AVAudioEngine::releaseAllLocked() {
    for (auto& node : nodes_) node->releaseRender();
}

std::vector<std::shared_ptr<AVAudioPlayerNode>> AVAudioEngine::playersLocked() const {
    std::vector<std::shared_ptr<AVAudioPlayerNode>> players;
    for (const auto& n : nodes_) {
        if (auto p = std::dynamic_pointer_cast<AVAudioPlayerNode>(n)) players.push_back(p);
    }
    return players;
}

// ---- Running ----------------------------------------------------------------------------------

bool AVAudioEngine::setOutputBackend(std::string backend) {
    if (backend != "sdl" && backend != "null" && !(backend.starts_with("wav:") && backend.size() > 4)) return false;
    std::lock_guard lock(mutex_);
    backend_ = std::move(backend);
    return true;
}

std::string AVAudioEngine::activeBackend() const {
    std::lock_guard lock(mutex_);
    return running_backend_ ? running_backend_->name() : std::string();
}

std::expected<void, Error> AVAudioEngine::start() {
    std::lock_guard lock(mutex_);
    if (running_.load()) return {};
    running_.store(true, std::memory_order_release);
    if (auto plan = rebuildLocked(); !plan) {
        running_.store(false, std::memory_order_release);
        publish(nullptr);
        return std::unexpected(plan.error());
    }
    const AVAudioFormatPtr format = outputFormatLocked();
    try {
        return startBackendLocked(format);
    } catch (const std::system_error& e) {
        running_.store(false, std::memory_order_release);
        publish(nullptr);
        return std::unexpected(Error::osStatus(
            kAudioUnitErr_FailedInitialization,
            fmt::format("The audio engine could not start its thread ({}).", e.what())));
    } catch (const std::bad_alloc&) {
        running_.store(false, std::memory_order_release);
        publish(nullptr);
        return std::unexpected(outOfMemoryError("The audio engine could not start its output"));
    }
}

// Makes the backend for start(); fails with the recording's error, and throws std::system_error
// when a thread of the backend cannot be started.
std::expected<void, Error> AVAudioEngine::startBackendLocked(const AVAudioFormatPtr& format) {
    if (manual_) {
        running_backend_ = std::make_unique<ManualBackend>();
    } else if (backend_ == "sdl") {
        std::string why;
        running_backend_ = DeviceBackend::open(*this, format, why);
        if (!running_backend_) {
            // Said once: every later start of this engine finds the same missing device.
            if (!toldNoDevice_) {
                tellUser(fmt::format("there is no sound device ({}); the audio is discarded.", why));
                toldNoDevice_ = true;
            }
            running_backend_ = std::make_unique<ClockBackend>(*this, format, nullptr);
        }
    } else if (backend_ == "null") {
        running_backend_ = std::make_unique<ClockBackend>(*this, format, nullptr);
    } else {
        auto recording = recordingLocked(backend_.substr(4), format);
        if (!recording) {
            running_.store(false, std::memory_order_release);
            publish(nullptr);
            return std::unexpected(recording.error());
        }
        running_backend_ = std::make_unique<ClockBackend>(*this, format, *recording);
    }
    return {};
}

std::expected<WavRecording*, Error> AVAudioEngine::recordingLocked(const std::string& path, const AVAudioFormatPtr& format) {
    const auto rate = std::uint32_t(format->sampleRate());
    const std::uint32_t channels = format->channelCount();
    if (recording_ && recording_->path() == path && recording_->sampleRate() == rate &&
        recording_->channelCount() == channels) {
        // A later take goes on in the same file, unless writing it failed before.
        if (auto failure = recording_->failure()) {
            return std::unexpected(Error{failure->domain, failure->code,
                                         fmt::format("The recording '{}' stopped earlier and takes no more audio.", path)});
        }
        return recording_.get();
    }
    if (recording_) {
        if (auto failure = recording_->failure(); failure && !earlierFailure_) earlierFailure_ = failure;
        recording_.reset();
    }
    auto made = WavRecording::create(path, rate, channels);
    if (!made) return std::unexpected(made.error());
    recording_ = std::move(*made);
    return recording_.get();
}

std::optional<Error> AVAudioEngine::outputFailure() const {
    std::lock_guard lock(mutex_);
    if (earlierFailure_) return earlierFailure_;
    return recording_ ? recording_->failure() : std::nullopt;
}

void AVAudioEngine::stop() {
    std::unique_ptr<Backend> backend;
    {
        std::lock_guard lock(mutex_);
        if (!running_.load()) return;
        backend = std::move(running_backend_);
    }
    backend.reset();  // joins the sink's thread (outside the lock: its cycles need none)
    std::lock_guard lock(mutex_);
    running_.store(false, std::memory_order_release);
    publish(nullptr);
}

std::expected<void, Error> AVAudioEngine::enableManualRenderingMode(AVAudioFormatPtr format,
                                                                     AUAudioFrameCount maximumFrameCount) {
    std::lock_guard lock(mutex_);
    if (running_.load()) return std::unexpected(engineError(kAudioUnitErr_CannotDoInCurrentContext, "The engine is running."));
    if (!format || !format->isStandard() || maximumFrameCount == 0 || maximumFrameCount > 1u << 16) {
        return std::unexpected(engineError(kAudio_ParamError, "Manual rendering needs a float format and a block size of 1 to 65536 frames."));
    }
    manual_ = true;
    manualFormat_ = format;
    manualMaxFrames_ = maximumFrameCount;
    output_->format_ = format;
    // The mixer follows the output's format.
    for (auto& c : connections_) {
        if (c.destination == output_) c.format = format;
    }
    return {};
}

void AVAudioEngine::disableManualRenderingMode() {
    std::lock_guard lock(mutex_);
    if (running_.load()) return;
    manual_ = false;
    output_->format_ = AVAudioFormat::standardFormat(48000.0, 2);
}

AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(AUAudioFrameCount frames, AVAudioPCMBuffer& buffer,
                                                                Error* error) {
    std::lock_guard offline(offlineMutex_);
    AVAudioFormatPtr format;
    AUAudioFrameCount limit = 0;
    std::vector<std::shared_ptr<AVAudioPlayerNode>> players;
    {
        std::lock_guard lock(mutex_);
        format = manualFormat_;
        limit = manualMaxFrames_;
        players = playersLocked();
        if (!manual_ || !running_.load()) {
            if (error) *error = engineError(kAudioUnitErr_CannotDoInCurrentContext, "The engine is not running in manual rendering mode.");
            return AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext;
        }
    }
    if (!sameFormat(buffer.format(), format) || frames > buffer.frameCapacity() || frames > limit) {
        if (error) *error = engineError(kAudio_ParamError, "The buffer does not fit the manual rendering format or size.");
        return AVAudioEngineManualRenderingStatus::error;
    }
    renderCycle(frames, buffer.floatChannelData(), format->channelCount());
    buffer.setFrameLength(frames);
    for (auto& p : players) p->deliverFinishedCompletions();
    return AVAudioEngineManualRenderingStatus::success;
}

void AVAudioEngine::renderCycle(AUAudioFrameCount frames, float* const* out, std::uint32_t channels) {
    // Announce the cycle (one full barrier per cycle), then read the plan: see
    // waitForRenderCycle. Nodes read their own halting flags after this store too.
    const std::uint64_t epoch = renderEpoch_.load(std::memory_order_relaxed);
    renderEpoch_.store(epoch + 1, std::memory_order_seq_cst);
    AVAudioRenderPlan* plan = plan_.load(std::memory_order_seq_cst);
    const std::int64_t sampleTime = sampleTime_.load(std::memory_order_relaxed);
    bool silent = true;
    if (plan && plan->output && frames <= plan->output->maxFrames) {
        AudioTimeStamp ts;
        ts.mSampleTime = double(sampleTime);
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        // The output node only passes its input on: read the node feeding it directly, and let
        // it render straight into the caller's buffers when the channels match.
        AVAudioRenderStep& last = plan->output->inputs.empty() ? *plan->output : *plan->output->inputs[0].source;
        const std::size_t have = last.channels.size();
        const AUAudioUnitStatus status =
            AVAudioNode::pullSource(last, ts, frames, ++cycle_, have == channels ? out : nullptr);
        if (status == 0) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float* from = have == 1 || c < have ? last.channels[have == 1 ? 0 : c] : nullptr;
                if (!from) std::fill_n(out[c], frames, 0.0f);
                else if (from != out[c]) std::copy_n(from, frames, out[c]);
            }
            silent = false;
        } else {
            renderErrors_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    renderEpoch_.store(epoch + 2, std::memory_order_release);
    if (silent) {
        for (std::uint32_t c = 0; c < channels; ++c) std::fill_n(out[c], frames, 0.0f);
    }
    sampleTime_.store(sampleTime + frames, std::memory_order_relaxed);
}

// ---- Mixer and output -------------------------------------------------------------------------

AVAudioFormatPtr AVAudioMixerNode::outputFormatForBus(NSInteger bus) const {
    if (bus != 0) return nullptr;
    AVAudioEngine* e = engine();
    if (!e) return nullptr;
    return e->outputNode()->outputFormatForBus(0);
}

AUAudioUnitStatus AVAudioMixerNode::renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp,
                                               AUAudioFrameCount frames, std::int64_t cycle) {
    const std::size_t outChannels = step.channels.size();
    const float gain = volume_.load(std::memory_order_relaxed);
    bool empty = true;  // nothing summed into step.channels yet
    for (AVAudioRenderInput& in : step.inputs) {
        AVAudioRenderStep& src = *in.source;
        const std::size_t inChannels = src.channels.size();
        const double ratio = in.ratio;
        if (ratio == 1.0) {
            if (step.inputs.size() == 1 && gain == 1.0f && src.channels.size() == outChannels) {
                // One input at unity in the mixer's format: the mix is that input. It renders
                // into the mixer's destination, and the mixer passes on where it ended up.
                if (AVAudioNode::pullSource(src, timestamp, frames, cycle, step.channels.data()) != 0) break;
                for (std::size_t c = 0; c < outChannels; ++c) step.channels[c] = src.channels[c];
                empty = false;
                continue;
            }
            if (AVAudioNode::pullSource(src, timestamp, frames, cycle) != 0) continue;
            if (empty && gain == 1.0f && inChannels == outChannels) {
                // The first input at unity: a copy is the sum.
                for (std::size_t c = 0; c < outChannels; ++c) std::copy_n(src.channels[c], frames, step.channels[c]);
                empty = false;
                continue;
            }
            if (empty) {
                for (float* ch : step.channels) std::fill_n(ch, frames, 0.0f);
                empty = false;
            }
            for (std::size_t c = 0; c < outChannels; ++c) {
                const float* s = inChannels == 1 ? src.channels[0] : c < inChannels ? src.channels[c] : nullptr;
                if (!s) continue;
                for (AUAudioFrameCount i = 0; i < frames; ++i) step.channels[c][i] += gain * s[i];
            }
            continue;
        }
        // Linear interpolation over [last frame of the previous cycle, this cycle's frames]:
        // position 0 is the previous frame, `phase` (0..1) where this cycle starts.
        if (empty) {
            for (float* ch : step.channels) std::fill_n(ch, frames, 0.0f);
            empty = false;
        }
        const double end = in.phase + ratio * double(frames);
        const auto need = AUAudioFrameCount(std::floor(end));
        if (need > src.maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
        if (need > 0 && AVAudioNode::pullSource(src, timestamp, need, cycle) != 0) continue;
        for (std::size_t c = 0; c < outChannels; ++c) {
            const std::size_t sc = inChannels == 1 ? 0 : c;
            if (sc >= inChannels) continue;
            const float* s = src.channels[sc];
            auto at = [&](std::int64_t k) {
                k = std::min<std::int64_t>(k, need);
                return k <= 0 ? in.history[sc] : s[k - 1];
            };
            double pos = in.phase;
            for (AUAudioFrameCount i = 0; i < frames; ++i, pos += ratio) {
                const double fl = std::floor(pos);
                const auto k = std::int64_t(fl);
                const float a = at(k);
                const float b = at(k + 1);
                step.channels[c][i] += gain * (a + (b - a) * float(pos - fl));
            }
        }
        for (std::size_t c = 0; c < inChannels; ++c) {
            if (need > 0) in.history[c] = src.channels[c][need - 1];
        }
        in.phase = end - double(need);
    }
    if (empty) {
        for (float* ch : step.channels) std::fill_n(ch, frames, 0.0f);
    }
    return 0;
}

AUAudioUnitStatus AVAudioOutputNode::renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp,
                                                AUAudioFrameCount frames, std::int64_t cycle) {
    if (step.inputs.empty()) return AVAudioNode::renderStep(step, timestamp, frames, cycle);
    AVAudioRenderStep& src = *step.inputs[0].source;
    const AUAudioUnitStatus status = AVAudioNode::pullSource(src, timestamp, frames, cycle);
    if (status != 0) return status;
    const std::size_t inChannels = src.channels.size();
    for (std::size_t c = 0; c < step.channels.size(); ++c) {
        if (inChannels == 1 || c < inChannels) std::copy_n(src.channels[inChannels == 1 ? 0 : c], frames, step.channels[c]);
        else std::fill_n(step.channels[c], frames, 0.0f);
    }
    return 0;
}
