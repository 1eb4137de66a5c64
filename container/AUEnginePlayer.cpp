/*
 * Drives the container's audio graph from a bundled loop through an optional effect unit to the
 * output. start draws a loop number and loads that file, then, on the serial state queue,
 * schedules it twice on the player node and starts the engine and the player as one graph change.
 * Each finished pass hops to the state queue, is checked against the generation and the playing
 * flag under the recursive mutex, is reported on the main thread and is replaced by one new pass.
 * connect and load rewire the player, the unit and the main mixer under that same mutex, while the
 * frame counters record how long each take ran and when the effect entered.
 */
#include "container/AUEnginePlayer.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/foundation/Bundle.h"

namespace {

void line(std::string_view text) { writeLine(text); }

// The MIDI line, formatted on the main thread from the bytes copied on the caller's thread.
struct MidiEventJob {
    std::int64_t sampleTime;
    std::int64_t length;
    // Number of valid entries in bytes, at most 3 even when length is larger.
    std::uint8_t count;
    std::uint8_t bytes[3];
    void operator()() const {
        // A length other than 3 still prints the copied bytes, up to three, after the warning.
        if (length != 3) line("AUEnginePlayer::WARNING: The MIDI data length is not as expected.");
        std::string text = fmt::format("AUEnginePlayer: MIDI event from audio unit at: {}, data: ", sampleTime);
        for (std::uint8_t i = 0; i < count; ++i) text += fmt::format("{}{}", i ? ", " : "", bytes[i]);
        line(text);
    }
};

// The returned function draws uniformly from 1 to 80; its copies share one engine behind one
// mutex, so they continue a single sequence and may be called from several threads.
std::function<int()> defaultNumberSource() {
    std::uint64_t seed = std::random_device{}();
    // A non-empty QOV_SEED replaces the random seed, parsed as decimal, which makes the sequence
    // of loops repeatable; text that does not parse gives seed 0.
    if (const char* s = std::getenv("QOV_SEED"); s && *s) seed = std::strtoull(s, nullptr, 10);
    auto engine = std::make_shared<std::mt19937_64>(seed);
    auto mutex = std::make_shared<std::mutex>();
    return [engine, mutex] {
        std::lock_guard lock(*mutex);
        return std::uniform_int_distribution<int>(1, 80)(*engine);
    };
}

}  // namespace

AUEnginePlayer::AUEnginePlayer()
    : midiOutBlock_([](AUEventSampleTime sampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
          // The bytes are valid only during this call and only for `length`: copy them now.
          MidiEventJob job{sampleTime, length, 0, {0, 0, 0}};
          // Clamping bounds the copy to the three-byte buffer: a length of 5 copies 3 bytes, while
          // a null pointer or a negative length copies none.
          job.count = std::uint8_t(std::clamp<NSInteger>(bytes ? length : 0, 0, 3));
          std::copy_n(bytes, job.count, job.bytes);
          // Formatting and printing happen later on the main queue, so this block only copies
          // fixed-size data and returns.
          DispatchQueue::main().postRealtime(job);
          return OSStatus(0);
      }),
      stateChangeQueue_("com.qov.dudurod.AUEnginePlayer.stateQueue"),
      player_(std::make_shared<AVAudioPlayerNode>()),
      numberSource_(defaultNumberSource()) {
    // The node is attached once here; its connections are made later by load, connect or
    // resetAudioLoop.
    engine_.attach(player_);
}

AUEnginePlayer::~AUEnginePlayer() {
    // Stops the node and the engine directly: unlike stop(), this sends no delegate notice and
    // leaves the session as it is.
    player_->stop();
    engine_.stop();
}

std::shared_ptr<AVAudioUnit> AUEnginePlayer::activeAVAudioUnit() const {
    std::lock_guard lock(mutex_);
    return activeAVAudioUnit_;
}

std::shared_ptr<AVAudioFile> AUEnginePlayer::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

std::optional<URL> AUEnginePlayer::fileURL() const {
    std::lock_guard lock(mutex_);
    return fileURL_;
}

void AUEnginePlayer::setNumberSource(std::function<int()> source) {
    std::lock_guard lock(mutex_);
    numberSource_ = std::move(source);
}

std::optional<std::string> AUEnginePlayer::startFailure() const {
    std::lock_guard lock(mutex_);
    return startFailure_;
}

// Frames of the ended takes plus the running take, measured against the engine's sample time:
// playedFrames_ 48000, takeStart_ 1000 and sample time 25000 give 72000. A negative span counts as
// 0. The caller holds mutex_.
std::int64_t AUEnginePlayer::playedFramesLocked() const {
    const std::int64_t running = takeStart_ >= 0 ? engine_.manualRenderingSampleTime() - takeStart_ : 0;
    return playedFrames_ + std::max<std::int64_t>(0, running);
}

AUEnginePlayer::PlayedAudio AUEnginePlayer::playedAudio() const {
    std::lock_guard lock(mutex_);
    PlayedAudio played;
    // Before any take has started the output rate is still 0, so the result stays at zero seconds
    // with no effect time instead of dividing by zero.
    if (outputRate_ <= 0.0) return played;
    // 72000 frames at an output rate of 48000 give 1.5 seconds; effectFrom is converted at the
    // same rate.
    played.seconds = double(playedFramesLocked()) / outputRate_;
    if (effectFrom_) played.effectFrom = double(*effectFrom_) / outputRate_;
    return played;
}

std::optional<AUEnginePlayer::PlayedAudio> AUEnginePlayer::playedAudioIfFree() const {
    // try_to_lock returns at once when another thread holds the mutex; the nested lock in
    // playedAudio then succeeds because the mutex is recursive.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return playedAudio();
}

AVAudioFormatPtr AUEnginePlayer::effectFormat() const {
    // Callers (connect, load) hold mutex_; with no file loaded the result is null.
    return file_ ? AVAudioFormat::standardFormat(file_->processingFormat()->sampleRate(), 2) : nullptr;
}

void AUEnginePlayer::finalize() {
    // The transport halts through the state queue before the effect is taken out of the graph.
    stop();
    disconnect();
}

void AUEnginePlayer::disconnect() {
    // Disconnecting is connect with no unit, which leaves the player wired straight to the main
    // mixer.
    connect(nullptr, [] { line("AUEnginePlayer: Performed audio unit disconnection."); });
}

void AUEnginePlayer::resetAudioLoop() {
    std::lock_guard lock(mutex_);
    // Wires the player straight to the main mixer in the file's own format, bypassing any effect;
    // without a file only the error line is written.
    if (file_) {
        engine_.connect(player_, engine_.mainMixerNode(), file_->processingFormat());
    } else {
        line("AUEnginePlayer: ERROR: There is a problem with the audio file processing format.");
    }
}

void AUEnginePlayer::rewiringComplete(const std::function<void()>& completion) {
    // Plays the node again when the transport counts as playing, so a node stopped around a
    // rewiring resumes; callers release the mutex before this runs the completion.
    if (isPlaying()) player_->play();
    if (completion) completion();
}

void AUEnginePlayer::connect(std::shared_ptr<AVAudioUnit> unit, std::function<void()> completion) {
    // A unique_lock, so it can be released before rewiringComplete runs the caller's completion.
    std::unique_lock lock(mutex_);
    line(unit ? "AUEnginePlayer: A new audio unit will be connected."
              : "AUEnginePlayer::WARNING: Function connect() with argument 'nil' causes disconnection.");
    // The rewiring reaches the render thread as one change: a playing loop goes from the old
    // graph straight to the new one (the effect fades in), so the player is not paused for
    // it, which would only leave a gap of silence.
    engine_.beginGraphChanges();
    // Records whether the player was already wired to the mixer above, so the no-unit path does
    // not connect it a second time.
    bool pendingLoopReset = true;
    if (activeAVAudioUnit_) {
        engine_.disconnectNodeInput(activeAVAudioUnit_);
        engine_.disconnectNodeInput(engine_.mainMixerNode());
        // The player goes straight to the mixer before the old unit is detached; with a new unit
        // the mixer input is cleared again further down.
        resetAudioLoop();
        pendingLoopReset = false;
        engine_.detach(activeAVAudioUnit_);
        line("AUEnginePlayer: Audio unit was disconnecting and detaching.");
        activeAVAudioUnit_.reset();
    }
    activeAVAudioUnit_ = unit;
    // The mixer-to-output link is made again on every call, in the format of output bus 0.
    engine_.connect(engine_.mainMixerNode(), engine_.outputNode(), engine_.outputNode()->outputFormatForBus(0));
    if (!unit) {
        if (pendingLoopReset) resetAudioLoop();
        (void)engine_.endGraphChanges();
        lock.unlock();
        rewiringComplete(completion);
        line("AUEnginePlayer: The audio unit was set to 'nil'.");
        return;
    }
    if (auto au = unit->auAudioUnit()) {
        // A MIDI output block is installed only on units that report output names; other units get
        // none.
        if (!au->hostProperty(&AUAudioUnit::MIDIOutputNames).empty()) {
            line("AUEnginePlayer: The audio unit reports MIDI output names. Assigning a handling block.");
            au->hostProperty(&AUAudioUnit::setMIDIOutputEventBlock,
                             std::make_shared<const AUMIDIOutputEventBlock>(midiOutBlock_));
        }
    }
    engine_.attach(unit);
    line("AUEnginePlayer: Audio unit was attached.");
    // Clears the direct player connection made by resetAudioLoop before the unit takes its place.
    engine_.disconnectNodeInput(engine_.mainMixerNode());
    if (file_) {
        // Both links use the stereo effect format at the file's rate: a mono 44100 Hz file gives 2
        // channels at 44100 on each side of the unit.
        const AVAudioFormatPtr format = effectFormat();
        engine_.connect(player_, unit, format);
        line("AUEnginePlayer: Audio Unit was connected to the player.");
        engine_.connect(unit, engine_.mainMixerNode(), format);
        line("AUEnginePlayer: Audio Unit was connected to the main mixer.");
    } else {
        line("AUEnginePlayer::ERROR: There was a problem with the file processing format or the file is nil (yet).");
    }
    // Counts as wired only when the graph change committed and a file exists, since without a file
    // the unit was attached but never connected.
    const bool wired = engine_.endGraphChanges().has_value() && file_;
    // The effect is in the signal path from here on, if the loop is playing now.
    if (wired && isPlaying() && !effectFrom_) effectFrom_ = playedFramesLocked();
    lock.unlock();
    rewiringComplete(completion);
}

void AUEnginePlayer::load(const std::optional<URL>& url) {
    std::lock_guard lock(mutex_);
    // Every load restarts the loop count at zero.
    loopCount_.store(0, std::memory_order_relaxed);
    const std::string path = url ? url->path() : std::string();
    line(fmt::format("AUEnginePlayer: Audio file at '{}' was selected for loading into the player.", path));
    fileURL_ = url;
    // An absent URL clears fileURL_ but keeps file_ and the current wiring.
    if (!url) return;
    auto opened = AVAudioFile::openForReading(*url);
    // On failure the previous file_ and wiring stay in place; loadFailure_ keeps the reason for
    // startPlayingInternal.
    if (!opened) {
        loadFailure_ = opened.error().localizedDescription;
        line(fmt::format("AUEnginePlayer::ERROR: Could not create AVAudioFile instance for URL '{}'. error: {}.",
                         url->absoluteString(), opened.error().localizedDescription));
        return;
    }
    file_ = *opened;
    if (auto d = delegate()) d->onFileSelect(fileURL_->path());
    if (activeAVAudioUnit_) {
        // While the transport plays, the node is stopped around the rewiring and played again
        // afterwards.
        if (isPlaying()) player_->stop();
        engine_.disconnectNodeInput(engine_.mainMixerNode());
        line("AUEnginePlayer: Player was (temporarily) disconnecting from the main mixer.");
        engine_.disconnectNodeInput(activeAVAudioUnit_);
        line("AUEnginePlayer: Audio unit was (temporarily) disconnecting from the player.");
        const AVAudioFormatPtr format = effectFormat();
        engine_.connect(player_, activeAVAudioUnit_, format);
        line(std::to_string(file_->processingFormat()->channelCount()));
        line("AUEnginePlayer: Audio unit re-connecting to the player.");
        engine_.connect(activeAVAudioUnit_, engine_.mainMixerNode(), format);
        line("AUEnginePlayer: Audio unit re-connectingto the main mixer.");
        if (isPlaying()) player_->play();
    } else {
        if (isPlaying()) player_->stop();
        engine_.disconnectNodeInput(engine_.mainMixerNode());
        engine_.connect(player_, engine_.mainMixerNode(), file_->processingFormat());
        line("AUEnginePlayer: The player was connected to the mainMixerNode.");
        if (isPlaying()) player_->play();
    }
}

void AUEnginePlayer::randomizeFile() {
    std::function<int()> source;
    {
        std::lock_guard lock(mutex_);
        // The source is copied under the mutex and called outside it, so the draw never runs while
        // mutex_ is held.
        source = numberSource_;
    }
    // A missing source gives 1 and out-of-range draws are clamped: 95 becomes 80 and loads
    // "80.m4a".
    const int number = std::clamp(source ? source() : 1, 1, 80);
    const std::string name = std::to_string(number);
    auto url = Bundle::main().url(name, "m4a");
    {
        std::lock_guard lock(mutex_);
        fileURL_ = url;
        loadFailure_.reset();
        // A missing resource clears fileURL_ and records the reason; file_ keeps what was loaded
        // before, because load is not called.
        if (!url) loadFailure_ = fmt::format("the loop '{}.m4a' is missing from the program's resources", name);
    }
    if (!url) {
        line(fmt::format("AUEnginePlayer::ERROR: The audio file '{}.m4a' was not found inside the resource folder for the app.",
                         name));
        return;
    }
    load(url);
    line(url->path());
    // Runs after every found resource, whether or not opening the file succeeded.
    engine_.prepare();
}

void AUEnginePlayer::setSessionActive(bool active) {
    auto& session = AVAudioSession::sharedInstance();
    // The category is set on every call, before activating or deactivating; a failure here skips
    // setActive and is only logged.
    auto result = session.setCategory(AVAudioSession::Category::playback, AVAudioSession::Mode::defaultMode, 0);
    if (result) result = session.setActive(active, 0);
    if (!result) {
        line(fmt::format("AUEnginePlayer::ERROR: Could not set audio session active {}. system error: {}.",
                         active ? "true" : "false", result.error().localizedDescription));
        return;
    }
    line("AUEnginePlayer: Audio session was set active.");
}

void AUEnginePlayer::start() {
    // The draw and load happen before entering the state queue, so load, and its onFileSelect, run
    // on the caller's thread.
    randomizeFile();
    auto self = shared_from_this();
    // The transition completes before start returns, so toggle's isPlaying() reflects it; the
    // delegate hears of it later on the main queue.
    stateChangeQueue_.sync([this, self] {
        if (isPlaying()) return;
        startPlayingInternal();
        if (!isPlaying()) return;  // nothing to play, or the engine refused: no state change
        DispatchQueue::main().async([self] {
            line("AUEnginePlayer: Audio engine starting.");
            if (auto d = self->delegate()) d->onPlayerStateChanged(true);
        });
    });
}

void AUEnginePlayer::startPlayingInternal() {
    std::lock_guard lock(mutex_);
    // The new generation makes completions of passes scheduled in earlier runs return without
    // requeuing or counting.
    ++generation_;
    if (!file_) {
        // Nothing was ever loaded: report it and stay stopped rather than claim a start.
        scheduleEffectLoop();
        // isPlaying_ stays false here, so start reports no state change; the message carries the
        // load failure when there is one.
        startFailure_ = "no loop could be loaded: " + loadFailure_.value_or("there is none");
        return;
    }
    setSessionActive(true);
    // Two passes end up queued (this one and the lookahead); since each completion adds exactly
    // one, two stay ahead while the loop plays.
    scheduleEffectLoop();
    // One pass more stays queued ahead, so the pass after a seam is already there when the
    // seam is rendered (a completion arrives only after the cycle that finished the pass).
    scheduleLookahead();
    // The engine and the player start as one change: the engine renders its first cycle once
    // the player plays, so the take begins with the loop, not with a cycle of silence.
    engine_.beginGraphChanges();
    engine_.connect(engine_.mainMixerNode(), engine_.outputNode(), engine_.outputNode()->outputFormatForBus(0));
    const std::int64_t startedAt = engine_.manualRenderingSampleTime();  // the take's first frame
    if (auto started = engine_.start(); !started) {
        (void)engine_.endGraphChanges();
        line(fmt::format("AUEnginePlayer::ERROR: Could not start audio engine. error: {}.",
                         started.error().localizedDescription));
        startFailure_ = started.error().localizedDescription;
        // After an engine failure the node is stopped and the session deactivated; isPlaying_
        // stays false and takeStart_ stays -1.
        player_->stop();
        setSessionActive(false);
        return;
    }
    player_->play();
    (void)engine_.endGraphChanges();
    isPlaying_.store(true, std::memory_order_release);
    startFailure_.reset();
    // The sample time read before the engine started marks the take's first frame, so that frame
    // is counted.
    takeStart_ = startedAt;
    // Read after the start; playedAudio divides frames by it.
    outputRate_ = engine_.outputNode()->outputFormatForBus(0)->sampleRate();
    // With a unit, the load wired it between the player and the mixer.
    if (activeAVAudioUnit_ && !effectFrom_) effectFrom_ = playedFrames_;
}

void AUEnginePlayer::scheduleLookahead() {
    std::lock_guard lock(mutex_);
    if (file_) scheduleFileLocked();
}

void AUEnginePlayer::scheduleEffectLoop() {
    std::lock_guard lock(mutex_);
    if (!file_) {
        line("AUEnginePlayer::ERROR: `file` parameter must not be nil.");
        return;
    }
    scheduleFileLocked();
}

void AUEnginePlayer::scheduleFileLocked() {
    // Captured now and compared with the current generation when the pass completes.
    const std::uint64_t generation = generation_;
    const std::string path = file_->url().path();  // the loop line names what is scheduled
    std::weak_ptr<AUEnginePlayer> weak = weak_from_this();
    // The completion holds only a weak pointer, so passes still queued do not keep the player
    // alive; it may run off the state queue, hence the hop onto it.
    player_->scheduleFile(file_, std::nullopt, [weak, generation, path] {
        auto self = weak.lock();
        if (!self) return;
        self->stateChangeQueue_.async([weak, generation, path] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            // Passes completing after a stop, or belonging to an earlier run, end here.
            if (!self->isPlaying() || generation != self->generation_) return;
            DispatchQueue::main().async([self, path] {
                // onLoop gets the count before the increment: the first completed pass reports 0
                // and logs 1.
                if (auto d = self->delegate()) d->onLoop(self->loopCount_.load());
                const std::int64_t count = self->loopCount_.fetch_add(1) + 1;
                line(fmt::format("AUEnginePlayer: Current audio file '{}' looped: {}.", path, count));
            });
            // One new pass replaces the completed one; re-locking mutex_ inside it is allowed
            // because the mutex is recursive.
            self->scheduleEffectLoop();
        });
    });
}

void AUEnginePlayer::stop() {
    auto self = shared_from_this();
    stateChangeQueue_.sync([this, self] {
        // Stopping a stopped player does nothing and sends no notice.
        if (!isPlaying()) return;
        stopPlayingInternal();
        DispatchQueue::main().async([self] {
            line("AUEnginePlayer: Audio engine stopping.");
            if (auto d = self->delegate()) d->onPlayerStateChanged(false);
        });
    });
}

void AUEnginePlayer::stopPlayingInternal() {
    std::lock_guard lock(mutex_);
    ++generation_;
    isPlaying_.store(false, std::memory_order_release);
    // The engine first: a cycle rendered after the player stopped would end the take (and a
    // recording of it) with silence.
    engine_.stop();
    player_->stop();
    if (takeStart_ >= 0) {
        // Folds the running take into playedFrames_ and marks none running, so it is not counted
        // twice: takeStart_ 1000 stopping at sample time 49000 adds 48000.
        playedFrames_ += std::max<std::int64_t>(0, engine_.manualRenderingSampleTime() - takeStart_);
        takeStart_ = -1;
    }
    setSessionActive(false);
}

bool AUEnginePlayer::toggle() {
    if (isPlaying()) stop();
    else start();
    // The transition already ran synchronously, so this reports its outcome; a failed start
    // returns false.
    return isPlaying();
}
