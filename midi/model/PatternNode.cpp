/*
 * Keeps one pattern's ordered list of shared event nodes, with each event's uid taken from
 * SequenceNode's counter and the node's own 16-bit id taken at construction. A reader can hand
 * over a PendingEvents batch instead of finished nodes; every reader and changer of the list calls
 * settle() first, which makes that batch through addEvent and then carries on. Lookups search the
 * list from the front in order, and the typed queries filter it with dynamic_pointer_cast. Errors
 * and dumps are written as lines to standard output.
 */
#include "midi/model/PatternNode.h"

#include <atomic>

#include "common/NumberText.h"
#include "midi/model/MIDIModelText.h"
#include "midi/model/SequenceNode.h"
#include "platform/foundation/LineSink.h"

namespace {

// Ids are taken from the construction count; it skips 0 ("refused") when it wraps.
std::atomic<std::uint16_t>& constructionCount() {
    // Starts at 1, so the first node gets id 1 and patternCount() reports the next id to be handed
    // out.
    static std::atomic<std::uint16_t> count{1};
    return count;
}

// fetch_add returns the old value. After 65535 the counter wraps to 0, and the loop takes one more
// step so that 0 is never returned.
std::uint16_t takeNodeId() {
    auto& count = constructionCount();
    std::uint16_t id = count.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) id = count.fetch_add(1, std::memory_order_relaxed);
    return id;
}

}  // namespace

PatternNode::PatternNode() : id(takeNodeId()) {}

// The list is taken as it is: entries keep their uid and pattern. A pending batch is dropped,
// because otherwise the next read would append it to the new list.
void PatternNode::setEvents(EventList list) {
    if (!listHasNoNull(list, "Event")) return;
    pending_.reset();
    events_ = std::move(list);
}

// Settling first makes an earlier batch before this one replaces it. This keeps both batches, in
// hand-over order.
void PatternNode::setPendingEvents(std::shared_ptr<PendingEvents> pending) {
    settle();
    pending_ = std::move(pending);
}

// makeInto calls addEvent, which calls settle() again. Because pending_ is already empty by then,
// that inner settle() does nothing and there is no recursion.
void PatternNode::makePending() const {
    // Taken out first: adding the made nodes reads the list.
    const std::shared_ptr<PendingEvents> pending = std::move(pending_);
    pending_.reset();
    // The node is only ever made non-const (std::make_shared); reading it makes its nodes.
    pending->makeInto(const_cast<PatternNode&>(*this));
}

// Wraps with the ids, so after 65535 constructions it reads small again.
std::uint16_t PatternNode::patternCount() { return constructionCount().load(std::memory_order_relaxed); }

// Settling first gives pending events the earlier uids and positions. Example: with the counter at
// 5, this event gets uid 5 and the counter moves to 6.
std::int64_t PatternNode::appendEvent(const std::shared_ptr<EventNode>& event) {
    settle();
    event->uid = SequenceNode::takeCounter();
    events_.push_back(event);
    return event->uid;
}

// A null event returns -1 and changes nothing. If this node is not owned by a shared_ptr,
// weak_from_this() gives an empty pattern link.
std::int64_t PatternNode::addEvent(const std::shared_ptr<EventNode>& event) {
    if (!event) return -1;
    event->pattern = weak_from_this();
    return appendEvent(event);
}

// A miss returns a new event rather than nullptr, so callers cannot test the result for null.
std::shared_ptr<EventNode> PatternNode::getEvent(std::int64_t uid) const {
    settle();
    for (const auto& e : events_) {
        if (e->uid == uid) return e;
    }
    return std::make_shared<EventNode>();
}

// Returns straight after erase, so the invalidated iterator is never advanced. A removed event
// still refers to this pattern.
bool PatternNode::removeEvent(std::int64_t uid) {
    settle();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)->uid == uid) {
            events_.erase(it);
            return true;
        }
    }
    return false;
}

// Compares pointers, not contents, so only that exact node matches.
bool PatternNode::removeEvent(const std::shared_ptr<EventNode>& event) {
    settle();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (*it == event) {
            events_.erase(it);
            return true;
        }
    }
    return false;
}

bool PatternNode::removeEventAtIndex(std::int64_t index) {
    // getEventCount() settles first, so the index also counts events made from a pending batch.
    if (index < 0 || index >= getEventCount()) {
        writeLine("Fehler: Der Event Index " + std::to_string(index) + " liegt ausserhalb der Liste (" +
                  std::to_string(events_.size()) + " Events).");
        return false;
    }
    events_.erase(events_.begin() + index);
    return true;
}

std::shared_ptr<EventNode> PatternNode::eventChildAtIndex(std::int64_t index) const {
    if (index < 0 || index >= getEventCount()) {
        writeLine("Fehler: Der Event Index " + std::to_string(index) + " liegt ausserhalb der Liste (" +
                  std::to_string(events_.size()) + " Events).");
        return nullptr;
    }
    return events_[static_cast<std::size_t>(index)];
}

std::vector<std::shared_ptr<MidiNoteEvent>> PatternNode::getNotes(double begin, double end) const {
    return getElementsOfClass<MidiNoteEvent>(begin, end);
}

// Both ends are inclusive. Example: high 64, low 60 keeps keys 60 to 64. If low is above high, the
// result is empty.
std::vector<std::shared_ptr<MidiNoteEvent>> PatternNode::getNotesInRange(std::uint8_t high, std::uint8_t low, double begin,
                                                                  double end) const {
    std::vector<std::shared_ptr<MidiNoteEvent>> out;
    for (auto& n : getNotes(begin, end)) {
        if (n->number >= low && n->number <= high) out.push_back(std::move(n));
    }
    return out;
}

std::vector<std::shared_ptr<MidiControllerEvent>> PatternNode::getControllers(std::uint8_t number, double begin,
                                                                              double end) const {
    std::vector<std::shared_ptr<MidiControllerEvent>> out;
    for (auto& c : getElementsOfClass<MidiControllerEvent>(begin, end)) {
        if (c->number == number) out.push_back(std::move(c));
    }
    return out;
}

// Swapping with an empty vector also frees the storage, which clear() would keep.
void PatternNode::clearEvents() {
    pending_.reset();
    EventList().swap(events_);
}

void PatternNode::dumpEvents(const char* indent) const {
    // Settling first makes the printed count include pending events.
    settle();
    writeLine(std::string("\n") + indent + "Die Anzahl der Events ist " + std::to_string(events_.size()) + ".");
    writeLine(std::string(indent) + "Events:");
    for (const auto& e : events_) {
        writeLine("\n\t\tEvent " + debugDescription(*e) + ":");
        e->dumpout();
    }
}

void PatternNode::dumpout() const {
    writeLine("\tsequence: " + optionalDescription(sequence) + ".");
    writeLine("\ttrack: " + optionalDescription(track) + ".");
    writeLine("\tid: " + std::to_string(id) + ".");
    writeLine("\tchannel: " + std::to_string(channel) + ".");
    writeLine("\toffset: " + numberText(offset) + ".");
    writeLine("\tbars: " + std::to_string(bars) + ".");
    writeLine("\tbeats: " + std::to_string(beats) + ".");
    writeLine("\tloop: " + boolText(loop) + ".");
    writeLine("\tmute: " + boolText(mute) + ".");
    writeLine("\tsolo: " + boolText(solo) + ".");
    dumpEvents("\t");
}
