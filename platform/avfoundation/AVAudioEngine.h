// AVAudioEngine: the audio graph. Nodes are attached, connected bus to bus with a format, and
// rendered by pulling from the output node: the output pulls the main mixer, which pulls each
// of its inputs, converts channel count and rate to its own format and sums them at unity
// gain; an audio-unit node pulls its input through the unit's pull block. Audio moves between
// nodes without copies where it can: a node renders straight into the buffers of the node
// that consumes it (see AVAudioNode::pullSource).
//
// Graph changes ([any-thread, not render]; one mutex) build an immutable render plan and
// publish it with one atomic store; the render thread only loads the current plan, so it
// takes no lock and allocates nothing, and rewiring while playing is safe. Plans the render
// thread may still use are freed by the control side once it has moved on.
//
// Where the audio goes ("backends"): a sound device through SDL2, a null sink driven by a
// real-time clock, a WAV recording made in real time (its file is written by a thread of its
// own, never the render thread; see WavRecording.h), or manual rendering, where the caller
// pulls blocks with renderOffline (tests, bouncing). Without a device the engine falls back to
// the null sink and says so on stderr. The backend is chosen with setOutputBackend or, for
// new engines, the QOV_AUDIO setting ("sdl", "null", "wav:<path>"; default "sdl").
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/avfoundation/AVAudioNode.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"
#include "platform/foundation/Error.h"

struct AVAudioRenderPlan;
class AVAudioMixerNode;
class WavRecording;
class AVAudioOutputNode;
class AVAudioPlayerNode;

enum class AVAudioEngineManualRenderingStatus : NSInteger { error = -1, success = 0, insufficientDataFromInputNode = 1, cannotDoInCurrentContext = 2 };

// One connection: source node and bus to destination node and bus, in a format.
struct AVAudioConnection {
    std::shared_ptr<AVAudioNode> source;
    NSInteger sourceBus = 0;
    std::shared_ptr<AVAudioNode> destination;
    NSInteger destinationBus = 0;
    AVAudioFormatPtr format;
};

class AVAudioEngine {
public:
    // Frames the engine renders per cycle for a device or sink.
    static constexpr AUAudioFrameCount kCycleFrames = 512;

    AVAudioEngine();
    // Stops rendering and detaches every node still attached.
    ~AVAudioEngine();
    AVAudioEngine(const AVAudioEngine&) = delete;
    AVAudioEngine& operator=(const AVAudioEngine&) = delete;

    // [any-thread, not render] Takes `node` into the engine. False (nothing changes) for a null
    // node or one attached to another engine; attaching a node twice to this engine changes
    // nothing.
    bool attach(const std::shared_ptr<AVAudioNode>& node);
    // [any-thread, not render] Removes the node's connections and lets go of it (an audio unit
    // is deallocated); false when it is not attached to this engine.
    bool detach(const std::shared_ptr<AVAudioNode>& node);
    // [any-thread, not render] The attached nodes in attach order (a copy).
    std::vector<std::shared_ptr<AVAudioNode>> attachedNodes() const;

    // [any-thread, not render] Connects output bus 0 of `source` to input bus 0 of
    // `destination` (the mixer: its next free input bus), replacing what fed that input and
    // what that output fed. Without a format: the source's current output format, else the
    // destination's input format, else the output node's format. False with `error` for
    // unattached nodes, a node without such a bus, or a format that is not standard float.
    bool connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 AVAudioFormatPtr format, Error* error = nullptr);
    // [any-thread, not render] Removes every connection into `node`'s inputs.
    void disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node);
    // [any-thread, not render] Removes every connection from `node`'s outputs.
    void disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node);
    // [any-thread, not render] Graph changes (connect, disconnectNodeInput/Output) made
    // between beginGraphChanges() and the matching endGraphChanges() reach the render thread
    // together, in one plan swap, so rewiring a playing graph never renders a half-made one
    // (a gap of silence). Pairs nest. Inside them connect() reports only its own checks;
    // endGraphChanges() reports whether the new graph could be prepared (the old one plays on
    // when not). detach() and start() take effect at once, but a sink started inside them
    // renders its first cycle only after the last end, so that what is started with it (a
    // player told to play) is there from the first frame.
    void beginGraphChanges();
    std::expected<void, Error> endGraphChanges();
    // [any-thread] Whether graph changes are open (see beginGraphChanges).
    bool graphChangesOpen() const { return changesOpen_.load(std::memory_order_acquire); }
    // [any-thread, not render] The connection feeding input `bus` of `node`, if any.
    std::optional<AVAudioConnection> inputConnection(const std::shared_ptr<AVAudioNode>& node, NSInteger bus = 0) const;
    // [any-thread, not render] Every connection from an output of `node`.
    std::vector<AVAudioConnection> outputConnections(const std::shared_ptr<AVAudioNode>& node) const;

    // [any-thread, not render] The main mixer, made, attached and connected to the output
    // node on first use.
    std::shared_ptr<AVAudioMixerNode> mainMixerNode();
    // [any-thread] The output node (attached from construction).
    const std::shared_ptr<AVAudioOutputNode>& outputNode() const { return output_; }

    // [any-thread, not render] Nothing to get ready ahead of start here.
    void prepare() {}
    // [any-thread, not render] Opens the backend and allocates the audio units in the graph.
    // Fails when a unit refuses its format or allocation; a missing device falls back to the
    // null sink instead. Starting a running engine succeeds and changes nothing.
    std::expected<void, Error> start();
    // [any-thread, not render] Stops the backend (its thread is joined). Units stay allocated.
    void stop();
    void pause() { stop(); }
    // [any-thread]
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    // [any-thread, not render] Chooses where the audio goes for the next start: "sdl",
    // "null", "wav:<path>". False for an unknown name (nothing changes). A recording goes on
    // over every start with the same path (takes back to back in one file; the first start
    // empties the file); start fails when the file cannot be written.
    bool setOutputBackend(std::string backend);
    const std::string& outputBackend() const { return backend_; }
    // [any-thread, not render] Name of the backend actually running ("null" after a
    // fallback); empty while stopped.
    std::string activeBackend() const;
    // [any-thread, not render] Why the output failed after it started, if it did: a recording
    // that could not be written (it stopped then; what it holds stays a valid file). Kept for
    // the engine's life; a later start into the same file is refused.
    std::optional<Error> outputFailure() const;

    // [any-thread, not render] Manual rendering: the output node takes `format` and the caller
    // pulls at most `maximumFrameCount` frames per renderOffline call. Only while stopped.
    std::expected<void, Error> enableManualRenderingMode(AVAudioFormatPtr format, AUAudioFrameCount maximumFrameCount);
    void disableManualRenderingMode();
    bool isInManualRenderingMode() const { return manual_; }
    AUAudioFrameCount manualRenderingMaximumFrameCount() const { return manualMaxFrames_; }
    // [the caller's thread, never two at once] Renders `frames` frames into `buffer` (output
    // format) while started in manual mode, then delivers the completions of what finished.
    AVAudioEngineManualRenderingStatus renderOffline(AUAudioFrameCount frames, AVAudioPCMBuffer& buffer,
                                                     Error* error = nullptr);
    // Frames rendered since the engine was made (the next cycle's sample time).
    std::int64_t manualRenderingSampleTime() const { return sampleTime_.load(std::memory_order_relaxed); }

    // [render-thread] One cycle: `frames` frames (at most the cycle size) into `out`, one
    // pointer per output channel. Silence when no plan is published. Used by the backends.
    void renderCycle(AUAudioFrameCount frames, float* const* out, std::uint32_t channels);
    // [any-thread] Cycles whose graph answered an error (rendered as silence).
    std::uint64_t renderErrorCount() const { return renderErrors_.load(std::memory_order_relaxed); }

    // [any-thread, not render] For a program that must end at once, as when a render call never
    // comes back: every take being recorded (by any engine) ends now, whole: rendering stops,
    // what was rendered reaches the file and its header counts it. It never waits for the render
    // thread `stuckThread` (nor more than a second for any other), nor takes an engine's lock (a
    // stuck thread may hold one). The engines take no more audio afterwards: the process ends.
    static void finishRecordingsNow(pid_t stuckThread = 0);

    // Where rendered audio goes while running (defined with the engine).
    struct Backend;

private:
    friend class AVAudioPlayerNode;

    bool isAttachedLocked(const std::shared_ptr<AVAudioNode>& node) const;
    AVAudioFormatPtr outputFormatLocked() const;
    AUAudioFrameCount cycleLimitLocked() const;
    void removeConnectionsLocked(const std::shared_ptr<AVAudioNode>& node, bool inputs, bool outputs);
    // Builds and publishes the plan for the current graph (nothing while stopped).
    std::expected<void, Error> rebuildLocked();
    // The body of rebuildLocked(), which turns running out of memory into its error.
    std::expected<void, Error> makePlanLocked();
    // rebuildLocked(), or, inside beginGraphChanges()/endGraphChanges(), a note to do it at the end.
    std::expected<void, Error> rebuildOrDeferLocked();
    void publish(AVAudioRenderPlan* plan);
    // [any-thread, not render] After the caller's own seq_cst store (a new plan, a player's
    // halt): returns once the render cycle running now, if any, has ended; any later cycle
    // sees the store.
    void waitForRenderCycle() const;
    void releaseAllLocked();
    // The recording for a start into `path`: the current one when it records there in
    // `format`, else a new one (the file is emptied).
    std::expected<WavRecording*, Error> recordingLocked(const std::string& path, const AVAudioFormatPtr& format);
    std::expected<void, Error> startBackendLocked(const AVAudioFormatPtr& format);
    // Player nodes attached here (their completions are delivered after offline cycles).
    std::vector<std::shared_ptr<AVAudioPlayerNode>> playersLocked() const;

    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<AVAudioNode>> nodes_;
    std::vector<AVAudioConnection> connections_;
    std::shared_ptr<AVAudioOutputNode> output_;
    std::shared_ptr<AVAudioMixerNode> mixer_;

    std::string backend_;
    bool manual_ = false;
    AVAudioFormatPtr manualFormat_;
    AUAudioFrameCount manualMaxFrames_ = 0;
    std::unique_ptr<Backend> running_backend_;
    std::unique_ptr<WavRecording> recording_;  // kept over stops; a running backend writes into it
    std::optional<Error> earlierFailure_;      // of a recording replaced by one into another file
    std::atomic<bool> running_{false};
    int graphChangeDepth_ = 0;
    std::atomic<bool> changesOpen_{false};
    bool rebuildPending_ = false;
    bool toldNoDevice_ = false;  // the missing sound device was reported

    std::atomic<AVAudioRenderPlan*> plan_{nullptr};
    // Odd while a render cycle runs; only renderCycle writes it (one cycle at a time).
    std::atomic<std::uint64_t> renderEpoch_{0};
    std::atomic<std::int64_t> sampleTime_{0};
    std::int64_t cycle_ = 0;  // render thread only
    std::atomic<std::uint64_t> renderErrors_{0};
    std::mutex offlineMutex_;
};

// The engine's main mixer: any number of inputs, each converted to the mixer's output format
// (channel count: mono is spread to every channel, otherwise channel by channel with missing
// ones silent; rate: linear interpolation) and summed at unity gain.
class AVAudioMixerNode : public AVAudioNode {
public:
    AVAudioMixerNode() = default;
    NSInteger numberOfInputs() const override { return 64; }
    NSInteger numberOfOutputs() const override { return 1; }
    AVAudioFormatPtr outputFormatForBus(NSInteger bus) const override;
    // Gain of the mix, 1 = unity. [any-thread]
    float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }

protected:
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp, AUAudioFrameCount frames,
                                 std::int64_t cycle) override;

private:
    friend class AVAudioEngine;
    AVAudioFormatPtr format_;
    std::atomic<float> volume_{1.0f};
};

// The engine's output: the device (or sink, or manual rendering) format on its bus 0.
class AVAudioOutputNode : public AVAudioNode {
public:
    AVAudioOutputNode() = default;
    NSInteger numberOfInputs() const override { return 1; }
    NSInteger numberOfOutputs() const override { return 1; }
    AVAudioFormatPtr inputFormatForBus(NSInteger bus) const override { return bus == 0 ? format_ : nullptr; }
    AVAudioFormatPtr outputFormatForBus(NSInteger bus) const override { return bus == 0 ? format_ : nullptr; }

protected:
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp, AUAudioFrameCount frames,
                                 std::int64_t cycle) override;

private:
    friend class AVAudioEngine;
    AVAudioFormatPtr format_ = AVAudioFormat::standardFormat(48000.0, 2);
};
