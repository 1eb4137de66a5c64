// TrackNode: one track of the sequence tree: a pattern node whose own list holds the track's
// events, plus a list of patterns. A song has one tempo track (isTempoTrack, channel 255) and
// ordinary tracks whose channel is their list position. Up-references are weak; the track owns
// its events and patterns. Plain data used from one thread at a time; `dumpout` writes straight
// to standard output. Create with std::make_shared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/model/PatternNode.h"

class TrackNode : public PatternNode {
public:
    using PatternList = std::vector<std::shared_ptr<PatternNode>>;

    // [any-thread] An empty track: texts "Spur Beschreibung" / "Spur Name".
    TrackNode();

    bool isTempoTrack = false;

    // The pattern list, as a copy; writing replaces the whole list.
    PatternList patterns() const { return patterns_; }
    // A list holding a null entry is refused (one line); the old list stays.
    void setPatterns(PatternList list);

    // Appends `event` to the track's own list, gives it the next uid and this track as its
    // track (its pattern is left as it was); returns the uid.
    std::int64_t addEvent(const std::shared_ptr<EventNode>& event) override;

    // Attaches `pattern` (its sequence and track, and the track of its events) and appends
    // it; advances the uid counter by one; returns the pattern's id (0 for no pattern).
    std::uint16_t addPattern(const std::shared_ptr<PatternNode>& pattern);
    // The first pattern with `id`; a new detached pattern when there is none.
    std::shared_ptr<PatternNode> getPattern(std::uint16_t id) const;
    bool removePattern(std::uint16_t id);
    // Removes the first entry that is `event` (a pattern); false when none matched.
    bool removePattern(const std::shared_ptr<PatternNode>& event);
    // Out of range: one line, false, nothing changes.
    bool removePatternAtIndex(std::int64_t index);
    std::int64_t getPatternCount() const { return static_cast<std::int64_t>(patterns_.size()); }
    PatternList patternChildren() const { return patterns_; }
    std::shared_ptr<PatternNode> patternChild(std::uint16_t withUID) const { return getPattern(withUID); }
    // Out of range: one line and nullptr.
    std::shared_ptr<PatternNode> patternChildAtIndex(std::int64_t index) const;
    void clearPatterns();
    // Removes all events and all patterns.
    void clear();

    void dumpout() const override;

private:
    PatternList patterns_;
};
