/*
 * Keeps a track's pattern list and attaches events and patterns to the track through
 * weak_from_this, so the back-references are set only when the node is already owned by a
 * shared_ptr; otherwise they stay null. Index access and removal print one error line and fail
 * rather than throw. The dump writes the track fields, the inherited event lines, then each
 * pattern's own dump.
 */
#include "midi/model/TrackNode.h"

#include "midi/model/MIDIModelText.h"
#include "midi/model/SequenceNode.h"
#include "platform/foundation/LineSink.h"

namespace {
// Reports the bad index with the list size, e.g. index 5 on a 3-pattern list.
void indexLine(std::int64_t index, std::size_t count) {
    writeLine("Fehler: Der Pattern Index " + std::to_string(index) + " liegt ausserhalb der Liste (" +
              std::to_string(count) + " Patterns).");
}
}  // namespace

TrackNode::TrackNode() {
    text = "Spur Beschreibung";
    name = "Spur Name";
}

void TrackNode::setPatterns(PatternList list) {
    // When the check fails, patterns_ keeps its old content.
    if (!listHasNoNull(list, "Pattern")) return;
    patterns_ = std::move(list);
}

std::int64_t TrackNode::addEvent(const std::shared_ptr<EventNode>& event) {
    if (!event) return -1;
    event->track = std::static_pointer_cast<TrackNode>(weak_from_this().lock());
    return appendEvent(event);
}

std::uint16_t TrackNode::addPattern(const std::shared_ptr<PatternNode>& pattern) {
    if (!pattern) return 0;
    // Advances the shared counter once per added pattern; the returned id is still the pattern's
    // own.
    SequenceNode::takeCounter();
    const auto self = std::static_pointer_cast<TrackNode>(weak_from_this().lock());
    pattern->sequence = sequence;
    pattern->track = self;
    patterns_.push_back(pattern);
    // Events already inside the pattern are pointed at this track too; their pattern and sequence
    // links are left as they were.
    for (const auto& e : pattern->eventChildren()) e->track = self;
    return pattern->id;
}

std::shared_ptr<PatternNode> TrackNode::getPattern(std::uint16_t id) const {
    for (const auto& p : patterns_) {
        if (p->id == id) return p;
    }
    // A miss yields a fresh pattern rather than nullptr, so callers cannot detect absence by a
    // null check.
    return std::make_shared<PatternNode>();
}

bool TrackNode::removePattern(std::uint16_t id) {
    for (auto it = patterns_.begin(); it != patterns_.end(); ++it) {
        if ((*it)->id == id) {
            patterns_.erase(it);
            return true;
        }
    }
    return false;
}

bool TrackNode::removePattern(const std::shared_ptr<PatternNode>& event) {
    for (auto it = patterns_.begin(); it != patterns_.end(); ++it) {
        if (*it == event) {
            patterns_.erase(it);
            return true;
        }
    }
    return false;
}

bool TrackNode::removePatternAtIndex(std::int64_t index) {
    // Comparing as signed 64-bit values keeps a negative index from wrapping to a huge size_t.
    if (index < 0 || index >= getPatternCount()) {
        indexLine(index, patterns_.size());
        return false;
    }
    patterns_.erase(patterns_.begin() + index);
    return true;
}

std::shared_ptr<PatternNode> TrackNode::patternChildAtIndex(std::int64_t index) const {
    if (index < 0 || index >= getPatternCount()) {
        indexLine(index, patterns_.size());
        return nullptr;
    }
    return patterns_[static_cast<std::size_t>(index)];
}

// Swapping with an empty vector releases the storage, not just the elements.
void TrackNode::clearPatterns() { PatternList().swap(patterns_); }

void TrackNode::clear() {
    clearEvents();
    clearPatterns();
}

void TrackNode::dumpout() const {
    writeLine("\tsequence: " + optionalDescription(sequence) + ".");
    writeLine(std::string("\tisTempoTrack: ") + (isTempoTrack ? "true" : "false") + ".");
    writeLine("\tchannel: " + std::to_string(channel) + ".");
    dumpEvents("\t");
    writeLine("\n\tDie Anzahl der Patterns ist " + std::to_string(patterns_.size()) + ".");
    writeLine("\tPatterns:");
    for (const auto& p : patterns_) {
        writeLine("\n\t\tPattern " + debugDescription(*p) + ":");
        p->dumpout();
    }
}
