// AUMIDISequencer: plays a Standard MIDI File (or a platform music sequence) sample-accurately
// inside an audio unit's render cycle. A load turns the whole file into one time-sorted list of
// render events (two beats per second of samples, whatever the file's tempo); once per render
// cycle `process` hands out the events due in that cycle, the messages injected from the control
// side and note-offs for notes left sounding, as a chain of render events the sequencer owns.
//
// Threads. The control side (the owner's thread: loading, transport, seeks, tempo, channel
// control, queries) and the render thread (`process`, `processInternal`) never share a lock:
// - the control side sends every change of the playback state (messages, start, stop, pause,
//   continue, seeks, new material, channel moves) through a bounded single-producer/single-
//   consumer queue; the render thread applies them in order at the start of its next cycle;
// - loads are read and converted on the control side; the render thread swaps the prepared
//   material in (at once for a forced load, at the loop restart for a pending one), and the
//   control side frees material the render thread no longer holds. A load that a newer one
//   supersedes before the render thread took it is freed at once, on the control side, so
//   the sequencer holds about two loads' worth (what plays and what waits) whether or not
//   render cycles run;
// - flags, speeds and the channel and status masks are atomics; the render thread publishes
//   its playback state after each cycle, and control-side queries read what it published, or,
//   while changes of their own are still on their way, the state those changes lead to;
// - the render cycle allocates nothing and takes no lock, whether or not the host marked its
//   thread as real time: the output chain is carved from a preallocated record pool, running
//   notes live in a fixed table (notes beyond it in a fixed count per key) and log lines go
//   through the main queue's preallocated records.
// Only one thread may act as the control side at a time, and one as the render thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/MIDIConstants.h"
#include "midi/records/AUMIDIMonitor.h"
#include "midi/live/SpscQueue.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/URL.h"

class MIDISequence16;
class MIDIPhraseArranger;

// The sequencer's callbacks. The render thread calls onSequencerEnd and onSequencerLoop (and
// onSequencerLoad for a load swapped in at a loop restart); a forced load calls onSequencerLoad
// on the loading thread. Calls made on the render thread must not block or allocate.
// From a callback on the render thread the delegate may call, on the sequencer that calls it,
// setChannel, sendEvent, the channel control calls (allNotesOff to resetControllers, solo, mute,
// unmute, unmuteAll, muteAll), setTempoFactor, setRate, setStatusFilter and isLooping, whatever
// the control thread does meanwhile (loads included). They are commands like the others, taken
// by the render thread when the callback returns (after the swap of a load that waited for the
// loop restart): a channel move reaches what plays from then on, messages go out with the next
// cycle. Loads, transport and resets are the control thread's: called from a callback they are
// refused with a line. Queries are the control thread's too.
class AUMIDISequencerDelegate {
public:
    virtual ~AUMIDISequencerDelegate() = default;
    // Playback reached the end of a file that does not loop, and stopped.
    virtual void onSequencerEnd() {}
    // Playback reached the end of a looping file and restarted; `loopCount` counts from 1.
    virtual void onSequencerLoop(std::int64_t loopCount) { (void)loopCount; }
    // A load replaced the playing material.
    virtual void onSequencerLoad() {}
};

// A file path with its events; a plain holder for callers.
class SequencerFile {
public:
    SequencerFile(std::string filePath = {}, std::vector<std::shared_ptr<AUMIDIEventEx>> fileEvents = {})
        : filePath(std::move(filePath)), fileEvents(std::move(fileEvents)) {}
    std::string filePath;
    std::vector<std::shared_ptr<AUMIDIEventEx>> fileEvents;
};

class AUMIDISequencer : public AUMIDIMonitor {
public:
    using EventList = std::vector<std::shared_ptr<AUMIDIEventEx>>;

    // Messages and transport commands waiting for the render thread (two queues: messages
    // carry their bytes, commands are small). A full queue refuses with a log line.
    static constexpr std::size_t kMessageCapacity = 1024;
    static constexpr std::size_t kCommandCapacity = 4096;
    // Messages one cycle can hold back for the next (queued ones plus the resets of a stop).
    static constexpr std::size_t kLocalCapacity = kMessageCapacity + 128;
    // Longest injected message (longer system-exclusive data is refused with a log line).
    static constexpr std::size_t kMaxMessageBytes = AUMIDIEventEx::MAXBYTES;
    // Records one cycle's chain can hold, and the bytes of the record pool behind them. The
    // note-offs of a silencing and the injected messages come first; injected messages beyond
    // either limit are dropped, counted (getDroppedEventCount) and reported with one warning
    // per cycle. File events are never dropped for room: see process().
    static constexpr std::size_t kChainCapacity = 4096;
    static constexpr std::size_t kPoolBytes = 256 * 1024;
    // Notes the render side keeps as sounding (beyond it new notes are not tracked).
    static constexpr std::size_t kRunningNoteCapacity = 512;
    // Meta events waiting for the control side to collect them (beyond it they are dropped).
    static constexpr std::size_t kSpecialCapacity = 256;

    // [control] A stopped, empty sequencer: not looping, multi-channel, 48000 Hz, cable 1, all
    // 16 channels heard.
    AUMIDISequencer();
    // [control] Frees the chain still held and every prepared material.
    ~AUMIDISequencer() override;

    // ---- State, construction and loading ----------------------------------------------------

    // [control] Back to the unloaded state: not looping, multi-channel, no file, channel 0, loop
    // count 0, tempo factor 1, stopped, all channels heard, no events, no queued messages.
    void reset() override;
    // [control] Sample rate in Hz for the next load (loaded events keep their times).
    virtual void setSamplerate(double samplerate);
    double getSamplerate() const { return samplerate_; }

    // [control] The loaded events, ascending by file time (the records are shared).
    virtual EventList getEventList();
    // [control] The event at the current index; null past the end.
    virtual std::shared_ptr<AUMIDIEventEx> getCurrentEvent();
    virtual std::int64_t getCurrentEventIndex();
    // [control] True while no file is named (a sequence loaded with loadSequence is not a file).
    virtual bool isEmpty();

    // [control] Names a Standard MIDI File and loads it now (`force`) or at the next loop
    // restart. The file is read and converted here, on the caller's thread, in both cases. A
    // missing file is reported and drops a pending load; a file that cannot be read is reported
    // as a failure and the previous material stays. True when the file was read and plays now,
    // or waits for the loop restart. Events of it that cannot be loaded for playing (a
    // system-exclusive message too long for one render event, say) are each named in a line as
    // the load meets them and counted in one warning at its end (getSkippedEventCount). The
    // render cycle never sends a file's system-exclusive messages, loaded or not, nor its meta
    // events (it collects those: getSpecialEvents).
    virtual bool loadMIDIFile(const URL& url, bool force = true);
    // [control] Loads a platform music sequence at once. The sequence stays the caller's, who
    // may dispose of it when the call has returned: the events and the sequence tree are read
    // during the call. (getTempoEvents and saveMIDIFile read the platform sequence itself; once
    // the caller has disposed of it they report the failure.) What of it cannot be played (an
    // extended note, which has no MIDI form, say) is named and counted as for loadMIDIFile.
    virtual void loadSequence(MusicSequence musicSequence);
    // [control] Plays the arranger's mix: asks the arranger to load its tracks 0 and 1 (which
    // changes nothing: the tracks load through their own operations), mixes them and converts
    // the mix to render events at the arranger's 24000 samples per beat (cable 1, every note
    // started released, moved to currentChannel when isMultiChannel is false). With `force`
    // playback stops and rewinds and the mix plays from the next start; without it the mix
    // replaces the playing material at the next loop restart and playback goes on. Without an
    // arranger, or when the mix holds no event, the failure is reported and the previous
    // material stays. Returns whether the mix was loaded or is pending.
    virtual bool loadArranger(bool force = true);
    // [control] The tempo events of the loaded sequence; empty without a tempo track.
    virtual EventList getTempoEvents();
    // [control] The program last seen on `channel` by the last load (0 when none, above 15).
    virtual std::uint8_t getPatchForChannel(std::uint8_t channel);
    // [control] Writes the loaded sequence as a Standard MIDI File, replacing `url`.
    virtual void saveMIDIFile(const URL& url);
    // [control] Does nothing.
    virtual void saveMIDIFile2(const URL& url) { (void)url; }
    // [control] Events the last loadMIDIFile or loadSequence left out because they cannot be
    // played (0 after a load that loaded nothing).
    std::size_t getSkippedEventCount() const { return skippedEvents_; }
    // [control] Logs every loaded event: " - <time> : (<b0>, <b1>, <b2>)".
    virtual void dumpout();
    // [control] The sequence of the loaded material (a fresh empty one before any load), its
    // tree built on the first call after a load (a load reads the file without it).
    std::shared_ptr<MIDISequence16> getSequence();

    // ---- Playback and transport ---------------------------------------------------------------

    // [render-thread] One render cycle at sample time `time` of `frameCount` frames: the chain
    // of events to send (null when none), sorted by time, immediate stamps first: note-offs
    // that end sounding notes, then the queued messages (a frame apart from the cycle's first
    // frame on, none later than the cycle's first file event), then the file events. The chain is
    // the sequencer's; it stays valid until the next call or deallocateRealtimeEventListHead.
    // A cycle's work is bounded by its chain, whatever the file holds: it examines at most
    // kChainCapacity file events, and stops at the first due event its chain has no room for.
    // The due events it did not reach follow in the next cycles, in file order, from their
    // first frame on: the file position waits for them, so the file's later events come that
    // many cycles later (a warning says so once when it begins). Nothing is dropped for room,
    // and a looping file restarts only once its last event has been examined.
    virtual AURenderEvent* process(AUEventSampleTime time, std::int64_t frameCount);
    // [render-thread] The list variant: the due file events of heard channels stamped with
    // their render time, without speed, filters by kind or window correction. Allocates its
    // result (the chain variant above does not).
    virtual std::vector<AUMIDIEvent> processInternal(AUEventSampleTime time, std::int64_t frameCount);
    // [render-thread] Releases the chain of the last cycle (its records go back to the pool).
    virtual void deallocateRealtimeEventListHead();

    // [control] Queues a channel message (status + channel, two data bytes; one for program
    // change and channel pressure) for the next cycle. A channel above 15 is refused.
    virtual void sendEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // [control] Queues system-exclusive data, every byte of it (up to kMaxMessageBytes).
    virtual void sendEvent(const std::vector<std::uint8_t>& data);

    // [control] Stops, then plays from the beginning; `time` becomes the start time.
    virtual void start(AUEventSampleTime time);
    // [control] Silences every channel, rewinds and halts playback.
    virtual void stop();
    // [control] Halts at the current position and silences notes.
    virtual void pause();
    // [control] Resumes after pause().
    virtual void _continue();
    virtual bool isPlaying();
    // [control] Moves the file position to `value` (fraction of the duration, 0.0-1.0).
    virtual void seekToPosition(double value);
    // [control] Moves the file position to the event at `index` (out of range: no move).
    virtual void seekToEvent(std::int64_t index);
    // [control] Sets the file position (file samples) and the index of the next event to play
    // independently, as a host restoring saved playback state does. An index out of range
    // leaves the index as it is. When the two disagree, the next cycles send what lies between
    // as late events, a list's worth per cycle (late notes are dropped); one warning line gives
    // the counts of the whole run.
    virtual void setFilePosition(std::int64_t samples, std::int64_t eventIndex);
    // [control] Playback speed factors, each kept within 0.1-10.0; the speed is their product.
    virtual void setTempoFactor(double value);
    virtual double getTempoFactor();
    virtual void setRate(double value);
    virtual double getRate();

    // [control] File position and length in file samples, beats and seconds; progress 0.0-1.0.
    virtual std::int64_t getCurrentPositionInSamples();
    virtual std::int64_t getDurationInSamples();
    virtual double getCurrentPositionInBeats();
    virtual double getDurationInBeats();
    virtual double getPositionInSeconds();
    virtual double getDurationInSeconds();
    virtual double getCurrentTimeInSeconds();
    virtual double getProgress();

    // ---- Channel control --------------------------------------------------------------------

    // [control] Queue All Notes Off / All Sound Off / program 0 / Reset All Controllers and
    // sustain 0 on one channel (0-15; others refused with a log line) or on all 16.
    virtual void allNotesOff(std::uint8_t channel);
    virtual void allNotesOff();
    virtual void allSoundsOff(std::uint8_t channel);
    virtual void allSoundsOff();
    virtual void resetProgram(std::uint8_t channel);
    virtual void resetPrograms();
    virtual void resetControllers(std::uint8_t channel);
    virtual void resetControllers();
    // [control] Moves every channel message of the loaded events to `channel` (0-15) and makes
    // it the current channel. The move reaches what plays when the render thread takes it (a
    // load swapped in at a loop restart just before, too), and the notes sounding on the other
    // channels end there, as a mute ends them (their note-offs would come on the new channel).
    // A load waiting for the loop restart is moved as well only when it was loaded with
    // isMultiChannel false (its load moves it to the current channel); a multi-channel file
    // keeps its channels.
    virtual void setChannel(std::uint8_t channel);
    // [control] Only `channel` is heard; the others get All Notes Off.
    virtual void solo(std::uint8_t channel);
    // [control] `channel` is no longer heard and gets All Notes Off.
    virtual void mute(std::uint8_t channel);
    virtual void unmute(std::uint8_t channel);
    virtual void unmuteAll();
    virtual void muteAll();
    // [control] Does nothing.
    virtual void transpose(std::int64_t semitones) { (void)semitones; }

    // ---- Fields -----------------------------------------------------------------------------

    // [control] The delegate, held strongly; replacing it takes effect at the next cycle.
    void setDelegate(std::shared_ptr<AUMIDISequencerDelegate> delegate);
    std::shared_ptr<AUMIDISequencerDelegate> getDelegate() const { return delegate_; }
    // [control] The file named by the last load that found its file.
    std::optional<URL> getCurrentFile() const { return currentFile_; }
    // [control] The channel of the last channel move (setChannel here or from a callback).
    std::uint8_t getCurrentChannel();
    std::int64_t getLoopCount();
    bool isSeeking();
    bool isLoadPending();
    std::uint8_t getCable() const { return cable_; }
    // [control] Heard channels, ascending.
    std::vector<std::uint8_t> getChannelFilter() const;
    // [control] Message kinds (0x80, 0x90, ... 0xE0) whose file events are not played.
    std::vector<std::uint8_t> getStatusFilter() const;
    void setStatusFilter(const std::vector<std::uint8_t>& kinds);
    // [control] Meta events that fell due, each with the render time at which it fell due.
    EventList getSpecialEvents();
    void clearSpecialEvents();
    // [control] Notes the render side holds as sounding after its last cycle.
    std::int64_t getRunningNoteCount() const;
    // [any-thread] Injected messages not sent because a cycle's chain was full, meta events not
    // kept because the meta list was full, and messages refused because the queue was full.
    std::int64_t getDroppedEventCount() const { return dropped_.load(std::memory_order_relaxed); }

    // [control] Whether a load with isMultiChannel false moves every event to currentChannel.
    bool isMultiChannel = true;
    // [control] The phrase arranger that loadArranger() plays; never touched by the render
    // thread (a mix changes the arranger's tracks).
    std::shared_ptr<MIDIPhraseArranger> arranger;
    // [any-thread] Whether playback wraps at the end of the file (read once per render cycle).
    std::atomic<bool> isLooping{false};

    struct Material;

private:
    // The playback state. The render thread owns the authoritative copy; the control side
    // keeps a view of it.
    struct Transport {
        std::int64_t currentEventIndex = 0;
        std::int64_t sequencerStartTime = 0;
        std::int64_t sequencerPosition = 0;
        std::int64_t sequencerPositionV = 0;
        std::int64_t currentSampleTime = 0;
        std::int64_t currentFrames = 512;
        std::int64_t pausedSampletime = 0;
        std::int64_t suspendTime = 0;
        std::int64_t loopCount = 0;
        bool stopped = true;
        bool seeking = false;
        bool isLoadPending = false;
    };

    enum class Op : std::uint8_t {
        Start, Stop, Pause, Continue, Seek, SeekEvent, Position, Load, Pending, Channel, Delegate, Reset
    };
    // What plays and what waits for the loop restart, each with the channel a channel move set
    // for it (-1: none; the events keep the channels they were loaded with).
    struct Holding {
        const Material* current = nullptr;
        const Material* pending = nullptr;
        std::int8_t currentChannel = -1;
        std::int8_t pendingChannel = -1;
    };
    struct Command {
        Op op = Op::Stop;
        std::int64_t value = 0;
        std::int64_t samples = 0;
        double position = 0.0;
        const Material* material = nullptr;
        AUMIDISequencerDelegate* delegate = nullptr;
    };
    struct Message {
        std::uint64_t serial = 0;
        AUMIDIEvent event{};
        std::uint8_t bytes[kMaxMessageBytes]{};
    };
    struct Special {
        AUMIDIEvent event{};
        std::uint8_t meta = 127;
        double beats = 0.0;
        std::uint16_t count = 0;
        std::uint8_t bytes[kMaxMessageBytes]{};
    };
    struct PendingMessage {
        AUMIDIEvent event{};
        std::uint8_t bytes[kMaxMessageBytes]{};
    };

    // Control side.
    void syncView();
    bool pushCommand(const Command& command);
    bool pushMessage(const Message& message);
    void queueMessage(const AUMIDIEvent& event, const std::uint8_t* bytes);
    void applyToView(const Command& command);
    std::unique_ptr<Material> readFile(const URL& url);
    // The loaded material's sequence as the load left it (no tree built).
    std::shared_ptr<MIDISequence16> loadedSequence();
    std::unique_ptr<Material> fromSequence(std::shared_ptr<MIDISequence16> sequence);
    std::unique_ptr<Material> fromRecords(const std::vector<AUMIDIEvent>& records, double samplesPerBeat,
                                          std::shared_ptr<MIDISequence16> sequence);
    bool swapIn(std::unique_ptr<Material> material, bool force);
    void moveToChannel(Material& material, std::uint8_t channel);
    const Material* viewMaterial();
    void collectMaterials();
    void logSeek(double value);
    void stopControl();
    void sendControl(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Both sides: one command's effect on a playback state, and on the playing and pending
    // material.
    static void apply(Transport& state, const Material* material, const Command& command);
    static void applyToMaterials(Holding& held, const Command& command);
    static void rewind(Transport& state, const Material* material, bool keepLoopCount);
    static void seek(Transport& state, const Material* material, double value);

    // Callbacks. While the render thread runs a delegate callback of this sequencer, the calls
    // the delegate may make there act on the render side's own state (see the delegate). The
    // thread running the callback is noted in a member, which other threads read too (to them
    // it is never their own); never in thread-local storage, which in a module loaded with
    // dlopen is set up with malloc at a thread's first use.
    std::atomic<std::thread::id> callbackThread_{};
    bool inCallback() const {
        return callbackThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    bool refusedInCallback(const char* call);
    template <class Call>
    void callDelegate(Call&& call) {
        if (!renderDelegate_) return;
        const std::thread::id outer = callbackThread_.load(std::memory_order_relaxed);
        callbackThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        call(*renderDelegate_);
        callbackThread_.store(outer, std::memory_order_relaxed);
    }
    void applyCallbackCommands();

    // Render side.
    void drainCommands();
    void drainCommandQueue();
    void drainMessageQueue();
    void publish();
    void playFile(AUEventSampleTime time, std::int64_t frameCount, double speed, bool looping);
    void endOfFile(std::int64_t lastTime, bool looping, bool fromListVariant);
    void stopRender();
    void queueLocal(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t length);
    // The render path handles a record's bytes 16-23 (type, reserved, length, cable and the
    // three inline data bytes) as one word in a register: a byte written into a copy in memory
    // and read back as a word would stall the store forwarding on every event.
    AURenderEvent* makeRecord(std::uint64_t word, const std::uint8_t* bytes, std::size_t available,
                              AUEventSampleTime stamp);
    void makeOrDrop(std::uint64_t word, const std::uint8_t* bytes, std::size_t available, AUEventSampleTime stamp);
    void trackNote(std::uint64_t word);
    void collectSpecial(const Material& material, std::size_t index, AUEventSampleTime stamp);
    void reportWindowRun();
    void updateActions(std::uint16_t channels, std::uint16_t kinds);
    // Note-offs (and what else ends them) for the sounding notes of the channels in `channels`
    // (one bit each), at `time`; they end.
    void silenceNotes(std::uint16_t channels, AUEventSampleTime time);
    AURenderEvent* linkChain();

    // ---- Control-side fields
    std::shared_ptr<AUMIDISequencerDelegate> delegate_;
    std::shared_ptr<MIDISequence16> emptySequence_;
    double samplerate_ = 48000.0;
    std::optional<URL> currentFile_;
    std::uint8_t currentChannel_ = 0;
    const std::uint8_t cable_ = 1;
    std::size_t skippedEvents_ = 0;
    // The serial of the last channel set on this side (setChannel or reset) and the number of
    // channel moves made from callbacks the control side has taken in.
    std::uint64_t channelCommandSent_ = 0;
    std::uint64_t seenCallbackMoves_ = 0;
    Transport view_;
    Holding viewHeld_;
    std::uint64_t sent_ = 0;
    std::uint64_t commandsSent_ = 0;
    // Every material not yet freed; what the render side published last (commands taken, what
    // it holds), as the freeing reads it.
    std::vector<std::unique_ptr<Material>> materials_;
    std::uint64_t seenCommands_ = 0;
    const Material* seenCurrent_ = nullptr;
    const Material* seenPending_ = nullptr;
    std::vector<std::shared_ptr<AUMIDISequencerDelegate>> delegates_;
    EventList specialEvents_;

    // ---- Shared
    SpscQueue<Command> commands_{kCommandCapacity};
    SpscQueue<Message> messages_{kMessageCapacity};
    std::uint64_t messageSerial_ = 0;
    SpscQueue<Special> specials_{kSpecialCapacity};
    std::atomic<double> tempoFactor_{1.0};
    std::atomic<double> tempoRate_{1.0};
    std::atomic<std::uint16_t> channelMask_{0xFFFF};
    std::atomic<std::uint16_t> statusMask_{0};
    std::atomic<std::int64_t> dropped_{0};
    // Published by the render thread after each cycle (a sequence lock: odd while writing).
    struct Published {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> consumed{0};
        std::atomic<std::uint64_t> commands{0};
        // The nine numbers of a Transport, in declaration order.
        static constexpr std::size_t kFieldCount = 9;
        std::atomic<std::int64_t> fields[kFieldCount]{};
        std::atomic<bool> stopped{true}, seeking{false}, isLoadPending{false};
        std::atomic<const Material*> current{nullptr}, pending{nullptr};
        std::atomic<std::int8_t> currentChannel{-1}, pendingChannel{-1};
        std::atomic<AUMIDISequencerDelegate*> delegate{nullptr};
        std::atomic<std::int64_t> runningNotes{0};
        // Channel moves made from callbacks: how many, the last one's channel, and how many
        // commands the render side had taken when it made it.
        std::atomic<std::uint64_t> callbackMoves{0}, callbackMoveAfter{0};
        std::atomic<std::uint8_t> callbackChannel{0};
    } published_;

    // ---- Render-side fields
    Transport render_;
    Holding held_;
    AUMIDISequencerDelegate* renderDelegate_ = nullptr;
    // A channel move a callback asked for (-1: none), and the moves made so far.
    int callbackChannel_ = -1;
    std::uint64_t callbackMoves_ = 0;
    std::uint64_t callbackMoveAfter_ = 0;
    std::uint8_t lastCallbackChannel_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t commandsConsumed_ = 0;
    std::uint64_t discardBefore_ = 0;
    std::unique_ptr<PendingMessage[]> local_;
    std::size_t localCount_ = 0;
    std::unique_ptr<std::uint8_t[]> pool_;
    std::size_t poolUsed_ = 0;
    // This cycle's records, linked in building order as they are made (note-offs, messages,
    // file events; each group ascending by time): the first, the last, the last of each of the
    // first two groups (null: the group ended before any record), and room to merge them by
    // time when the groups do not meet in order.
    AURenderEvent* firstRecord_ = nullptr;
    AURenderEvent* lastRecord_ = nullptr;
    AURenderEvent* groupLast_[2]{};
    std::unique_ptr<AURenderEvent*[]> records_;
    std::unique_ptr<AURenderEvent*[]> merged_;
    std::size_t recordCount_ = 0;
    std::size_t groupEnd_[2]{};
    std::int64_t droppedThisCycle_ = 0;
    // The last cycle left due file events for the next one (their warning is written once).
    bool carrying_ = false;
    // Events out of the cycle's window since the run of them began (a run goes on while cycles
    // carry due events to the next): late ones sent at once, late notes not sent, early ones
    // moved to the window's end. One line per run reports them (reportWindowRun).
    struct WindowRun {
        std::int64_t lateSent = 0;
        std::int64_t lateNotes = 0;
        std::int64_t early = 0;
        AUEventSampleTime lateFrom = 0;   // frame time of the cycle of the run's first late event
        AUEventSampleTime earlyFrom = 0;  // the same for early events
        double speed = 1.0;
        bool any() const { return lateSent + lateNotes + early > 0; }
    } windowRun_;
    // What each status byte of a file event asks for under the masks of the cycle (kSkip, kSend,
    // kMeta), rebuilt when the channel or status mask changes.
    static constexpr std::uint8_t kSkip = 0, kSend = 1, kMeta = 2;
    std::array<std::uint8_t, 256> actions_{};
    std::uint64_t actionMasks_ = ~std::uint64_t{0};  // channel mask << 16 | status mask of actions_ (none yet)
    // Channel and status masks of the last cycle: a channel muted (or note messages filtered)
    // since then has its sounding notes ended.
    std::uint16_t lastChannels_ = 0xFFFF;
    std::uint16_t lastKinds_ = 0;
    // A channel move taken since the last cycle: the notes it left on other channels end (their
    // note-offs and pedal releases now come on the new channel).
    bool channelMoved_ = false;
    // A sounding note: what its note-off record needs, keyed by channel and note number.
    struct RunningNote {
        std::uint16_t key = 0;  // channel << 8 | note
        std::uint16_t length = 0;
        std::uint16_t nextSameKey = 0;  // slot of the next younger note of the same key
        std::uint8_t status = 0;
        std::uint8_t cable = 0;
        AURenderEventType type = AURenderEventType::MIDI;
        std::uint8_t reserved = 0;
    };
    // Sounding notes in the order they began. An ended note leaves a gap (key kEndedNote) that
    // the next compaction closes, so ending one costs no shifting: slots [runningHead_,
    // runningEnd_) hold runningLive_ sounding notes. The notes of each key are linked from the
    // oldest to the youngest, and a bit per key tells which keys have notes, so ending the
    // oldest note of a key, or releasing the sustain of a channel, costs no search of the table
    // however full it is (a release visits only its own channel's keys).
    static constexpr std::uint16_t kEndedNote = 0xFFFF;
    static constexpr std::uint16_t kNoSlot = 0xFFFF;
    static constexpr std::size_t kKeyCount = std::size_t{16} << 8;
    static constexpr std::array<std::uint16_t, kKeyCount> noSlots() {
        std::array<std::uint16_t, kKeyCount> slots{};
        slots.fill(kNoSlot);
        return slots;
    }
    std::array<RunningNote, kRunningNoteCapacity> running_{};
    std::size_t runningHead_ = 0;
    std::size_t runningEnd_ = 0;
    std::size_t runningLive_ = 0;
    std::array<std::uint16_t, kKeyCount> keyOldest_ = noSlots();
    std::array<std::uint16_t, kKeyCount> keyYoungest_ = noSlots();
    // Per key: whether it has sounding notes in the table (bit key & 63 of word key >> 6).
    std::array<std::uint64_t, kKeyCount / 64> keyBits_{};
    // Per key: its sounding notes in the table.
    std::array<std::uint16_t, kKeyCount> keyNotes_{};
    // Notes that began while the table was full: a count per key (what their note-offs need,
    // the table's cable and kind aside), with a bit per key that has any. They end as the
    // table's do, and every silencing sends their note-offs too, so no note stays on however
    // many sound.
    std::array<std::uint16_t, kKeyCount> overflow_{};
    std::array<std::uint64_t, kKeyCount / 64> overflowBits_{};
    std::uint64_t overflowLive_ = 0;
    // Per key: its notes that a note-off released while the channel's pedal was down (the
    // oldest ones: a note-off releases the oldest note it has not released yet). They sound on,
    // held by the pedal, until it comes up. A bit per key that has any.
    std::array<std::uint16_t, kKeyCount> released_{};
    std::array<std::uint64_t, kKeyCount / 64> releasedBits_{};
    void clearReleased(std::size_t word) {
        for (std::uint64_t bits = releasedBits_[word]; bits != 0; bits &= bits - 1) {
            released_[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = 0;
        }
        releasedBits_[word] = 0;
    }
    static void setBit(std::array<std::uint64_t, kKeyCount / 64>& bits, std::uint16_t key, bool on) {
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        bits[key >> 6] = on ? (bits[key >> 6] | bit) : (bits[key >> 6] & ~bit);
    }
    bool channelHasTableNotes(std::uint8_t channel) const {
        const std::size_t w = std::size_t{channel} * 4;
        return (keyBits_[w] | keyBits_[w + 1] | keyBits_[w + 2] | keyBits_[w + 3]) != 0;
    }
    // Appends the note in `slot` (the youngest) to its key's links.
    [[gnu::always_inline]] void linkRunningNote(std::size_t slot) {
        RunningNote& r = running_[slot];
        r.nextSameKey = kNoSlot;
        std::uint16_t& youngest = keyYoungest_[r.key];
        if (youngest == kNoSlot) {
            keyOldest_[r.key] = static_cast<std::uint16_t>(slot);
            setBit(keyBits_, r.key, true);
        } else {
            running_[youngest].nextSameKey = static_cast<std::uint16_t>(slot);
        }
        youngest = static_cast<std::uint16_t>(slot);
        ++keyNotes_[r.key];
    }
    // Empties the links of every sounding note (the slots stay as they are).
    void unlinkRunningNotes() {
        for (std::size_t i = runningHead_; i < runningEnd_; ++i) {
            const std::uint16_t key = running_[i].key;
            if (key != kEndedNote) {
                keyOldest_[key] = keyYoungest_[key] = kNoSlot;
                keyNotes_[key] = 0;
            }
        }
        keyBits_.fill(0);
    }
    void clearOverflow() {
        if (overflowLive_ == 0) return;
        for (std::size_t w = 0; w < overflowBits_.size(); ++w) {
            for (std::uint64_t bits = overflowBits_[w]; bits != 0; bits &= bits - 1) {
                overflow_[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = 0;
            }
        }
        overflowBits_.fill(0);
        overflowLive_ = 0;
    }
    void clearRunningNotes() {
        for (std::size_t w = 0; w < releasedBits_.size(); ++w) {
            if (releasedBits_[w] != 0) clearReleased(w);
        }
        unlinkRunningNotes();
        runningHead_ = runningEnd_ = runningLive_ = 0;
        clearOverflow();
    }
    // Counts a note that found the table full.
    void addOverflowNote(std::uint16_t key) {
        if (overflow_[key] == 0xFFFF) return;  // beyond the count: the channel's All Notes Off ends it
        if (overflow_[key]++ == 0) setBit(overflowBits_, key, true);
        ++overflowLive_;
    }
    void endOverflowNote(std::uint16_t key) {
        if (overflow_[key] == 0) return;
        if (--overflow_[key] == 0) setBit(overflowBits_, key, false);
        --overflowLive_;
    }
    // A note-off while the pedal of the key's channel is down: the key's oldest note not yet
    // released is released (a note-off for a key with none is a stray one and changes nothing).
    void releaseNote(std::uint16_t key) {
        if (released_[key] >= std::uint32_t{keyNotes_[key]} + overflow_[key]) return;
        if (released_[key]++ == 0) setBit(releasedBits_, key, true);
    }
    // Ends the oldest sounding note of `key`, if there is one.
    [[gnu::always_inline]] void endRunningNote(std::uint16_t key) {
        const std::uint16_t slot = keyOldest_[key];
        if (slot == kNoSlot) [[unlikely]] {
            if (overflowLive_ != 0) endOverflowNote(key);
            return;
        }
        RunningNote& r = running_[slot];
        --keyNotes_[key];
        keyOldest_[key] = r.nextSameKey;
        if (r.nextSameKey == kNoSlot) {
            keyYoungest_[key] = kNoSlot;
            setBit(keyBits_, key, false);
        }
        r.key = kEndedNote;
        if (--runningLive_ == 0) {
            runningHead_ = runningEnd_ = 0;  // every link is empty already
            return;
        }
        while (running_[runningHead_].key == kEndedNote) ++runningHead_;
        while (running_[runningEnd_ - 1].key == kEndedNote) --runningEnd_;
    }
    // Ends every sounding note of `channel` (a pedal release): visits only the channel's keys
    // that have notes and leaves gaps, so the cost does not grow with the notes of other
    // channels in the table.
    void endChannelNotes(std::uint8_t channel) {
        for (std::size_t word = std::size_t{channel} * 4; word < std::size_t{channel} * 4 + 4; ++word) {
            for (std::uint64_t bits = keyBits_[word]; bits != 0; bits &= bits - 1) {
                const std::size_t key = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                for (std::uint16_t slot = keyOldest_[key]; slot != kNoSlot;) {
                    RunningNote& r = running_[slot];
                    slot = r.nextSameKey;
                    r.key = kEndedNote;
                    --runningLive_;
                }
                keyOldest_[key] = keyYoungest_[key] = kNoSlot;
                keyNotes_[key] = 0;
            }
            keyBits_[word] = 0;
            if (releasedBits_[word] != 0) clearReleased(word);
            if (overflowLive_ != 0) {
                for (std::uint64_t bits = overflowBits_[word]; bits != 0; bits &= bits - 1) {
                    std::uint16_t& count = overflow_[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
                    overflowLive_ -= count;
                    count = 0;
                }
                overflowBits_[word] = 0;
            }
        }
        if (runningLive_ == 0) {
            runningHead_ = runningEnd_ = 0;
            return;
        }
        while (runningHead_ < runningEnd_ && running_[runningHead_].key == kEndedNote) ++runningHead_;
        while (runningEnd_ > runningHead_ && running_[runningEnd_ - 1].key == kEndedNote) --runningEnd_;
    }
    // The pedal of `channel` comes up: the notes released while it was down end (the oldest of
    // each key), the notes still pressed sound on until their own note-offs. Visits only the
    // keys that had a note-off under the pedal, one step per note it ends.
    void releaseChannelNotes(std::uint8_t channel) {
        for (std::size_t word = std::size_t{channel} * 4; word < std::size_t{channel} * 4 + 4; ++word) {
            const std::uint64_t keys = releasedBits_[word];
            releasedBits_[word] = 0;
            for (std::uint64_t bits = keys; bits != 0; bits &= bits - 1) {
                const auto key = static_cast<std::uint16_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                for (std::uint16_t n = released_[key]; n > 0; --n) endRunningNote(key);
                released_[key] = 0;
            }
        }
    }
    // Closes the gaps, dropping the notes `ends` accepts; keeps the order of the rest.
    template <class Ends>
    void compactRunningNotes(Ends&& ends) {
        unlinkRunningNotes();
        std::size_t out = 0;
        for (std::size_t i = runningHead_; i < runningEnd_; ++i) {
            if (running_[i].key != kEndedNote && !ends(running_[i])) running_[out++] = running_[i];
        }
        runningHead_ = 0;
        runningEnd_ = runningLive_ = out;
        for (std::size_t i = 0; i < out; ++i) linkRunningNote(i);
    }
    std::array<bool, 16> sustained_{};
    // This cycle compacted the table of sounding notes already.
    bool compactedThisCycle_ = false;
    AURenderEvent* lastResult_ = nullptr;
};
