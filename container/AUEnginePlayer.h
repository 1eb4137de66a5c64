// AUEnginePlayer: the container program's audio graph. A file player feeds the effect unit,
// the unit feeds the engine's main mixer, the mixer feeds the output. Play draws one of the 80
// loops of the program's bundle, loads it, wires it through the effect and loops it; Stop
// halts the player and the engine and deactivates the audio session. Loops, state changes and
// the chosen file are reported to the delegate.
//
// Threads: toggle/start/stop and load on the main thread; the transitions and the loop
// rescheduling on the serial state queue; connect(avAudioUnit:) on the instantiation thread.
// One player mutex serialises every change of the graph and the transport; it is never held
// while entering the state queue synchronously, nor while a completion runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"

class AUEnginePlayerDelegate {
public:
    virtual ~AUEnginePlayerDelegate() = default;
    // [main-thread] After the transport changed.
    virtual void onPlayerStateChanged(bool playing) = 0;
    // [thread of start()] After a loop was opened, before the graph is rewired.
    virtual void onFileSelect(const std::string& file) = 0;
    // [main-thread] Once per completed loop while playing; the count before this loop.
    virtual void onLoop(std::int64_t count) = 0;
};

class AUEnginePlayer : public std::enable_shared_from_this<AUEnginePlayer> {
public:
    // [main-thread] A player with its engine, state queue and player node (attached).
    AUEnginePlayer();
    virtual ~AUEnginePlayer();
    AUEnginePlayer(const AUEnginePlayer&) = delete;
    AUEnginePlayer& operator=(const AUEnginePlayer&) = delete;

    std::shared_ptr<AUEnginePlayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AUEnginePlayerDelegate>& delegate) { delegate_ = delegate; }
    AVAudioEngine& engine() { return engine_; }
    std::shared_ptr<AVAudioUnit> activeAVAudioUnit() const;
    bool isPlaying() const { return isPlaying_.load(std::memory_order_acquire); }
    std::int64_t loopCount() const { return loopCount_.load(std::memory_order_relaxed); }
    std::shared_ptr<AVAudioFile> file() const;
    std::optional<URL> fileURL() const;
    DispatchQueue& stateChangeQueue() { return stateChangeQueue_; }

    // [main-thread] stop(), then disconnect().
    virtual void finalize();
    // [any-thread, not the state queue] Takes the effect out of the graph.
    virtual void disconnect();
    // [main-thread] Opens `url` and wires the player to it.
    virtual void load(const std::optional<URL>& url);
    // [main-thread] Draws a loop number 1...80 and loads that resource of the bundle.
    virtual void randomizeFile();
    virtual void setSessionActive(bool active);
    // [main-thread] Draws and loads a loop, then starts the transport.
    virtual void start();
    virtual void stop();
    // [main-thread] stop() when playing, else start(); whether it plays afterwards.
    virtual bool toggle();
    // [instantiation thread] Rewires the graph around `unit` (none: disconnection); calls
    // `completion` once at the end, on the same thread. A playing loop plays on: the new graph
    // replaces the old one in one step and an arriving effect fades in (no gap, no click).
    virtual void connect(std::shared_ptr<AVAudioUnit> unit, std::function<void()> completion = [] {});

    // Test hook: where loop numbers come from (default: uniform 1...80, seeded by QOV_SEED
    // when set).
    void setNumberSource(std::function<int()> source);

    // [any-thread] Why the last start() left the player stopped, in words for the user (the
    // audio output could not be opened, or no loop could be loaded); absent after a start
    // that played.
    std::optional<std::string> startFailure() const;

    // [any-thread] What the player has played since it was made, over every take: how long,
    // at the output's rate, and how far into that the effect came into the signal path
    // (absent: it never did; once in, nothing in the program takes it out again).
    struct PlayedAudio {
        double seconds = 0.0;
        std::optional<double> effectFrom;
    };
    PlayedAudio playedAudio() const;
    // [any-thread] The same, unless the player is busy with a change right now (a thread stuck
    // in a plug-in's call may hold it for ever): nothing then, without waiting.
    std::optional<PlayedAudio> playedAudioIfFree() const;

protected:
    virtual void startPlayingInternal();
    virtual void scheduleEffectLoop();
    virtual void stopPlayingInternal();
    virtual void resetAudioLoop();

private:
    // Stereo at the file's rate: the format of the connections into and out of the effect.
    AVAudioFormatPtr effectFormat() const;
    void rewiringComplete(const std::function<void()>& completion);
    void scheduleLookahead();
    void scheduleFileLocked();

    AUMIDIOutputEventBlock midiOutBlock_;
    std::weak_ptr<AUEnginePlayerDelegate> delegate_;
    AVAudioEngine engine_;
    std::shared_ptr<AVAudioUnit> activeAVAudioUnit_;
    std::atomic<bool> isPlaying_{false};
    std::atomic<std::int64_t> loopCount_{0};
    DispatchQueue stateChangeQueue_;
    std::shared_ptr<AVAudioPlayerNode> player_;
    std::shared_ptr<AVAudioFile> file_;
    std::optional<URL> fileURL_;

    mutable std::recursive_mutex mutex_;
    // Bumped at every start and stop: a completion of an earlier run neither requeues nor counts.
    std::uint64_t generation_ = 0;
    std::function<int()> numberSource_;
    std::optional<std::string> startFailure_;
    std::optional<std::string> loadFailure_;  // why the last drawn loop could not be loaded
    // Played audio, in output frames: the takes that ended, the engine's sample time when
    // the running take began (-1: none runs), and where the effect came in.
    std::int64_t playedFrames_ = 0;
    std::int64_t takeStart_ = -1;
    double outputRate_ = 0.0;
    std::optional<std::int64_t> effectFrom_;
    std::int64_t playedFramesLocked() const;
};
