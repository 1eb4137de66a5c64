/*
 * Builds and edits the song root: one tempo track on channel 255 and a list of ordinary tracks
 * whose channels come from their positions. Each new track is made by newTrack, which links it
 * back to the song weakly, and is then appended. Every make() restarts the process-wide uid
 * counter that patterns and tracks draw event uids from. numberOfTracks is set to the list size
 * after each add, grow and remove, but not by setTracks.
 */
#include "midi/model/SequenceNode.h"

#include <algorithm>
#include <atomic>

#include "midi/model/MIDIModelText.h"
#include "platform/foundation/LineSink.h"

namespace {

std::atomic<std::int64_t>& uidCounter() {
    static std::atomic<std::int64_t> value{1};
    return value;
}

// The most tracks init can number: a track's channel is its position, in 8 bits.
constexpr std::uint16_t kChannelLimit = 256;

}  // namespace

// Relaxed atomics: each step is indivisible, but orders no other memory.
std::int64_t SequenceNode::counter() { return uidCounter().load(std::memory_order_relaxed); }
void SequenceNode::setCounter(std::int64_t value) { uidCounter().store(value, std::memory_order_relaxed); }
std::int64_t SequenceNode::takeCounter() { return uidCounter().fetch_add(1, std::memory_order_relaxed); }

// Only creates the track; the caller decides whether it joins tracks_.
std::shared_ptr<TrackNode> SequenceNode::newTrack(std::uint8_t channel) {
    auto t = std::make_shared<TrackNode>();
    t->channel = channel;
    t->sequence = weak_from_this();
    return t;
}

void SequenceNode::limitMessage(unsigned limit) const {
    writeLine("Fehler: Die Anzahl der Spuren ist auf " + std::to_string(limit) + " begrenzt");
}

// The counter is reset before any track exists, so events added afterwards are numbered from 1
// again. The tempo track is kept apart from tracks_, and addTrack() gives the one channel-0 track.
std::shared_ptr<SequenceNode> SequenceNode::make() {
    auto song = std::make_shared<SequenceNode>(Key{});
    setCounter(1);
    song->tempoTrack = song->newTrack(255);
    song->tempoTrack->isTempoTrack = true;
    song->addTrack();
    return song;
}

// make() already holds the channel-0 track, so the loop starts at 1. Example: 3 gives channels 0,
// 1 and 2, while 0 or 1 adds nothing. 1001 and above fail the first check; 257 to 1000 fail the
// second.
std::shared_ptr<SequenceNode> SequenceNode::make(std::uint16_t trackCount) {
    auto song = make();
    if (trackCount > song->maxTracks) {
        song->limitMessage(song->maxTracks);
        return song;
    }
    if (trackCount > kChannelLimit) {
        song->limitMessage(kChannelLimit);
        return song;
    }
    for (unsigned i = 1; i < trackCount; ++i) song->tracks_.push_back(song->newTrack(static_cast<std::uint8_t>(i)));
    song->numberOfTracks = static_cast<std::uint16_t>(song->tracks_.size());
    return song;
}

void SequenceNode::setTracks(TrackList list) {
    if (!listHasNoNull(list, "Spur")) return;
    tracks_ = std::move(list);
}

// The larger of the two counts is checked because setTracks can leave numberOfTracks out of step
// with the list. The new track goes on channel 0 whatever its position.
std::uint16_t SequenceNode::addTrack() {
    if (std::max<std::size_t>(numberOfTracks, tracks_.size()) >= maxTracks) {
        limitMessage(maxTracks);
        return 0;
    }
    auto t = newTrack(0);
    tracks_.push_back(t);
    numberOfTracks = static_cast<std::uint16_t>(tracks_.size());
    return t->id;
}

// The limit stays at or below 256, so every position fits the 8-bit channel. Example: 2 tracks and
// count 4 add tracks on channels 2 and 3.
std::uint16_t SequenceNode::growTo(std::uint16_t count) {
    const std::size_t limit = std::min<std::size_t>({count, maxTracks, kChannelLimit});
    while (tracks_.size() < limit) tracks_.push_back(newTrack(static_cast<std::uint8_t>(tracks_.size())));
    numberOfTracks = static_cast<std::uint16_t>(tracks_.size());
    return static_cast<std::uint16_t>(tracks_.size());
}

void SequenceNode::removeTrack(std::uint16_t id) {
    const auto it = std::find_if(tracks_.begin(), tracks_.end(), [id](const auto& t) { return t->id == id; });
    if (it == tracks_.end()) return;
    tracks_.erase(it);
    numberOfTracks = static_cast<std::uint16_t>(tracks_.size());
}

// Searches by track id, unlike getTrack, which takes a position.
std::shared_ptr<TrackNode> SequenceNode::getrack(std::uint16_t id) const {
    for (const auto& t : tracks_) {
        if (t->id == id) return t;
    }
    return nullptr;
}

std::shared_ptr<TrackNode> SequenceNode::getTrack(std::uint16_t index) const {
    if (index < tracks_.size()) return tracks_[index];
    writeLine("Warnung: Der Spur Index wurde auf das Maximum (" + std::to_string(tracks_.size()) + ") gesetzt. ");
    if (tracks_.empty()) return nullptr;
    return tracks_.back();
}

// If a caller lowered lackedEvents, the names beyond it are cut first. Example: 3 names and
// lackedEvents set to 0 leave no names, the count becomes 1, and this name is kept if namedAtMost
// is above 0.
void SequenceNode::noteLackedEvent(std::string name, std::size_t namedAtMost) {
    if (lackedEventNames.size() > lackedEvents) lackedEventNames.resize(static_cast<std::size_t>(lackedEvents));
    ++lackedEvents;
    if (lackedEventNames.size() < namedAtMost) lackedEventNames.push_back(std::move(name));
}

// The tempo track loses only its events; each ordinary track's clear() also empties its patterns.
void SequenceNode::clear() {
    if (tempoTrack) tempoTrack->clearEvents();
    for (const auto& t : tracks_) t->clear();
    lackedEvents = 0;
    lackedEventNames.clear();
}

void SequenceNode::diagnostics() const {
    const std::string plus37(37, '+');
    writeLine("\n\n" + plus37 + " Sequence " + plus37 + "START\n\n");
    writeLine(debugDescription(*this));
    writeLine("\n\tTrack 0 / Tempo Track:");
    if (tempoTrack) tempoTrack->dumpout();
    writeLine("\nDie Anzahl der (Music) Tracks ist " + std::to_string(tracks_.size()) + ".");
    writeLine("Tracks:");
    for (const auto& t : tracks_) {
        writeLine("\n\tTrack " + debugDescription(*t) + ":");
        t->dumpout();
    }
    writeLine("\n\n" + plus37 + " Sequence " + std::string(38, '+') + "STOP\n\n");
}
