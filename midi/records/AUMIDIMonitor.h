// AUMIDIMonitor: collects copies of the MIDI events an audio unit receives, in arrival order,
// and keeps the notes still sounding (running notes), honouring the sustain pedal per channel.
// The audio unit owns one and feeds it from the main queue (the render block never touches it);
// the live sequencer and recorder derive from it. Every operation is [any-thread]: the queued
// operations and the readers run one at a time under the monitor's serial lock, on the
// caller's thread, so callers on different threads are serialised. A queued operation must not
// be called from inside another one (a subclass override running under the lock): it is
// refused, reported on standard error, and does nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"
#include <mutex>
#include <thread>

class AUMIDIMonitor {
public:
    using EventList = std::vector<std::shared_ptr<AUMIDIEventEx>>;

    // List length above which autoClear empties the monitor.
    static constexpr std::int64_t MAXEVENTS = 512;
    // Label of the monitor's serial queue (named in the refusal message).
    static constexpr const char* kQueueLabel = "com.qov.dudurod.aumidi-queue";

    AUMIDIMonitor();
    virtual ~AUMIDIMonitor();
    AUMIDIMonitor(const AUMIDIMonitor&) = delete;
    AUMIDIMonitor& operator=(const AUMIDIMonitor&) = delete;

    // Empties the event list and the running notes (keeping their storage) and releases the
    // sustain pedal on every channel.
    virtual void reset();
    // The same as reset().
    virtual void clearMonitoring();
    // Stores a copy of `event` (next absent, cable 0) and tracks it; then, with autoClear on,
    // empties the monitor once it holds more than MAXEVENTS events.
    virtual void addMonitoring(const AUMIDIEventEx& event);
    // Removes and returns the oldest event; null when there is none.
    virtual std::shared_ptr<AUMIDIEventEx> popMonitoring();
    // Orders the events by sample time (equal times keep their arrival order).
    virtual void sort();
    // Number of collected events, and a copy of their list (the records are shared).
    virtual std::int64_t getSize();
    virtual EventList getEvents();

    std::int64_t getRunningNotesCount();
    EventList getRunningNotes();
    // Whether the sustain pedal of `channel` (0-15) is held; false for other numbers.
    bool isSustainedChannel(int channel);

    // Running-note and sustain bookkeeping for one event. Runs on the queue when called by
    // addMonitoring; a subclass calling it directly guards its own lists.
    void trackEvents(const std::shared_ptr<AUMIDIEventEx>& event);

    // Status tests on the header's first data byte (and the second for a controller number).
    static bool isNote(const AUMIDIEvent& event);
    static bool isNote(const AUMIDIEventEx& event) { return isNote(event.event()); }
    static bool isController(const AUMIDIEvent& event);
    static bool isController(const AUMIDIEventEx& event) { return isController(event.event()); }
    static bool isController(const AUMIDIEvent& event, std::uint8_t controller);
    static bool isController(const AUMIDIEventEx& event, std::uint8_t controller) {
        return isController(event.event(), controller);
    }

    // Whether addMonitoring empties the monitor past MAXEVENTS (true after construction).
    std::atomic<bool> autoClear{true};

protected:
    // Runs `job` serialised with every other queued operation and waits for it; false when
    // refused (called from inside a queued operation on the same thread).
    template <class F>
    bool onQueue(F&& job) {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            reportReentry();
            return false;
        }
        std::lock_guard lock(mutex_);
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        struct Release {
            std::atomic<std::thread::id>& owner;
            ~Release() { owner.store(std::thread::id(), std::memory_order_relaxed); }
        } release{owner_};
        job();
        return true;
    }

    EventList inputList;
    EventList runningNotes;
    std::array<bool, 16> isSustained{};

private:
    static bool isNoteOn(const AUMIDIEvent& event);
    static bool isNoteOff(const AUMIDIEvent& event);
    void addNote(const std::shared_ptr<AUMIDIEventEx>& event);
    void removeNote(const AUMIDIEvent& event);
    void resetOnQueue();
    static void reportReentry();

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};
