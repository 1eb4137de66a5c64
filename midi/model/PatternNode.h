// PatternNode: the event container of the sequence tree (song -> tracks -> patterns ->
// events). An ordered list of events plus what makes it a playable pattern (offset, bars ×
// beats, loop/mute/solo, channel), descriptive texts and the handle of the music track built
// from it. Events get their uid from the process-wide counter (SequenceNode::counter) when
// added. Up-references (to the song and the track) are weak; the node owns its events.
// Plain data used from one thread at a time; `dumpout` writes straight to standard output.
// Create with std::make_shared (an event's `pattern` is this node's weak self-reference).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/model/EventNode.h"

// Opaque handle of a track of the platform's music sequences (not owned here).
typedef struct OpaqueMusicTrack* MusicTrack;

class SequenceNode;
class TrackNode;

class PatternNode : public std::enable_shared_from_this<PatternNode> {
public:
    using EventList = std::vector<std::shared_ptr<EventNode>>;

    // [any-thread] An empty pattern with the defaults below; takes the next node id.
    PatternNode();
    virtual ~PatternNode() = default;
    PatternNode(const PatternNode&) = delete;
    PatternNode& operator=(const PatternNode&) = delete;

    // Node id, unique among nodes constructed since start (1, 2, …; 0 is never handed out).
    std::uint16_t id = 0;
    std::weak_ptr<SequenceNode> sequence;
    std::weak_ptr<TrackNode> track;
    // MIDI channel (255 marks the tempo track).
    std::uint8_t channel = 0;
    // Start in beats; length = bars × beats.
    double offset = 0.0;
    std::uint8_t bars = 1;
    std::uint8_t beats = 4;
    bool loop = false;
    bool mute = false;
    bool solo = false;
    std::string text = "Pattern Beschreibung";
    std::string copyright = "Copyright (c) QOV Audio. All rights reserved.";
    std::string name = "Pattern Name";
    std::string deviceName = "Geraete Name";
    std::string instrumentName = "Instrument Name";
    std::string programName = "Programm Name";
    std::string lyrics = "Songtext";
    std::string marker = "Marker";
    std::string cue = "Abspielmarke";
    // The music track built for this pattern (never disposed of or looked into here).
    MusicTrack link = nullptr;

    // [any-thread] Nodes constructed so far + 1 (the next id).
    static std::uint16_t patternCount();

    // Events a reader hands over before making their nodes (the nodes of a large file take
    // many times the memory of the file): they are made and appended, in order, the first time
    // anything reads or changes the list, so the list is as if they had been added at once.
    class PendingEvents {
    public:
        virtual ~PendingEvents() = default;
        // Makes the nodes and adds each to `container` (with addEvent).
        virtual void makeInto(PatternNode& container) = 0;
    };
    // Events to append after the current ones (those of an earlier hand-over are made first).
    void setPendingEvents(std::shared_ptr<PendingEvents> pending);
    // The hand-over not yet made, if any.
    PendingEvents* pendingEvents() const { return pending_.get(); }

    // The event list, as a copy; writing replaces the whole list.
    EventList events() const {
        settle();
        return events_;
    }
    // The event list itself, for readers that only walk it; valid until the list changes.
    const EventList& eventList() const {
        settle();
        return events_;
    }
    // A list holding a null entry is refused (one line); the old list stays.
    void setEvents(EventList list);

    // Appends `event`, gives it the next uid and this node as its pattern; returns the uid.
    virtual std::int64_t addEvent(const std::shared_ptr<EventNode>& event);
    // The first event with `uid`; a new detached event (uid -1) when there is none.
    std::shared_ptr<EventNode> getEvent(std::int64_t uid) const;
    // Removes the first entry with `uid` / that is `event`; false when none matched.
    bool removeEvent(std::int64_t uid);
    bool removeEvent(const std::shared_ptr<EventNode>& event);
    // Removes the entry at `index`; out of range: one line, false, nothing changes.
    bool removeEventAtIndex(std::int64_t index);
    std::int64_t getEventCount() const {
        settle();
        return static_cast<std::int64_t>(events_.size());
    }
    bool isEmpty() const {
        settle();
        return events_.empty();
    }

    // Events of class T (or derived), in list order. The position window [begin, end] is
    // kept for callers but does not restrict the result.
    template <class T>
    std::vector<std::shared_ptr<T>> getElementsOfClass(double begin = 0.0, double end = 999999.0) const {
        (void)begin;
        (void)end;
        std::vector<std::shared_ptr<T>> out;
        settle();
        for (const auto& e : events_) {
            if (auto hit = std::dynamic_pointer_cast<T>(e)) out.push_back(std::move(hit));
        }
        return out;
    }
    std::vector<std::shared_ptr<MidiNoteEvent>> getNotes(double begin = 0.0, double end = 999999.0) const;
    // Notes with low <= number <= high (note: high first). Named apart from getNotes so that
    // integer arguments cannot be taken for a position window.
    std::vector<std::shared_ptr<MidiNoteEvent>> getNotesInRange(std::uint8_t high, std::uint8_t low,
                                                                double begin = 0.0, double end = 999999.0) const;
    std::vector<std::shared_ptr<MidiControllerEvent>> getControllers(std::uint8_t number, double begin = 0.0,
                                                                     double end = 999999.0) const;

    EventList eventChildren() const { return events(); }
    // Calls `visit(event)` for each event the list holds now, in list order, as a walk over
    // eventChildren() would, without copying the list (a copy of a loaded song's list takes 16
    // bytes an event). The list is read by index at every step, so a visit may change it:
    // events it adds are not visited, and the walk ends early if it removes some.
    template <class Visit>
    void forEachEvent(Visit&& visit) const {
        settle();
        const std::size_t count = events_.size();
        for (std::size_t i = 0; i < count; ++i) {
            settle();
            if (i >= events_.size()) break;
            const std::shared_ptr<EventNode> event = events_[i];
            visit(event);
        }
    }
    std::shared_ptr<EventNode> eventChild(std::int64_t withUID) const { return getEvent(withUID); }
    // The event at `index`; out of range: one line and nullptr.
    std::shared_ptr<EventNode> eventChildAtIndex(std::int64_t index) const;
    // Empties the list (removed events keep their pattern and track).
    virtual void clearEvents();

    // Field lines, event count, then each event's own dump.
    virtual void dumpout() const;

protected:
    // Makes the pending events, if any.
    void settle() const {
        if (pending_) makePending();
    }
    // Takes the next uid for `event` and appends it.
    std::int64_t appendEvent(const std::shared_ptr<EventNode>& event);
    void dumpEvents(const char* indent) const;

    EventList events_;

private:
    void makePending() const;
    mutable std::shared_ptr<PendingEvents> pending_;
};
