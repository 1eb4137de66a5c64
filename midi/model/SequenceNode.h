// SequenceNode: the root of the sequence tree: one song with a tempo track (channel 255) and
// ordinary tracks on channels 0, 1, …; and the process-wide uid counter from which every event
// added to a pattern or track takes its uid (restarted at 1 by every song construction).
// The song owns its tracks; tracks refer back to it weakly. Plain data used from one thread at
// a time (the counter itself is atomic); messages and `diagnostics` go straight to standard
// output. Create with SequenceNode::make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/model/TrackNode.h"

class SequenceNode : public std::enable_shared_from_this<SequenceNode> {
    struct Key {};

public:
    using TrackList = std::vector<std::shared_ptr<TrackNode>>;

    // [any-thread] A song with its tempo track and one track on channel 0; restarts the uid
    // counter at 1.
    static std::shared_ptr<SequenceNode> make();
    // [any-thread] A song with `trackCount` tracks on channels 0..trackCount-1. 0 counts as 1.
    // Above maxTracks (1000), or above 256 (a track's channel is 8 bits), the count is refused
    // with a message and the song keeps one track.
    static std::shared_ptr<SequenceNode> make(std::uint16_t trackCount);
    explicit SequenceNode(Key) {}
    SequenceNode(const SequenceNode&) = delete;
    SequenceNode& operator=(const SequenceNode&) = delete;

    // The process-wide uid counter. [any-thread]
    static std::int64_t counter();
    static void setCounter(std::int64_t value);
    // Returns the current value and advances the counter by one.
    static std::int64_t takeCounter();

    const std::uint16_t maxTracks = 1000;
    std::uint16_t numberOfTracks = 1;
    std::shared_ptr<TrackNode> tempoTrack;
    std::string text = "Song Beschreibung";
    std::string copyright = "Copyright (c) QOV Audio. All rights reserved.";
    // Events of its song that the platform sequence it was read from lacked (an earlier export
    // could not write them): no export of this tree holds them either, so every export records
    // them as left out again. The count and the descriptions of the first few; set by a read of
    // a sequence, emptied by clear(). A caller who accepts the song without them sets it to 0.
    std::uint64_t lackedEvents = 0;
    std::vector<std::string> lackedEventNames;
    // Notes one more event the song lacks, named by `name` while fewer than `namedAtMost` are
    // named. The names of events a caller accepted the loss of (lackedEvents set lower) go
    // first, so the record names what the song lacks now.
    void noteLackedEvent(std::string name, std::size_t namedAtMost);

    // The ordinary tracks, as a copy; writing replaces the list (numberOfTracks unchanged). A
    // list holding a null entry is refused (one line); the old list stays.
    TrackList tracks() const { return tracks_; }
    void setTracks(TrackList list);

    // Appends a track on channel 0 and returns its id; 0 (and a message) when the song already
    // holds maxTracks tracks.
    std::uint16_t addTrack();
    // Appends tracks on the channels of their positions until the song holds `count` tracks;
    // never more than maxTracks, nor 256 (a track's channel is 8 bits), and never removes one.
    // Prints nothing. Returns the number of tracks the song holds then.
    std::uint16_t growTo(std::uint16_t count);
    // Removes the first track with `id`; nothing when none has it.
    void removeTrack(std::uint16_t id);
    // The first track with `id`, or nullptr.
    std::shared_ptr<TrackNode> getrack(std::uint16_t id) const;
    // The track at `index`; beyond the last track the last one, with a warning that names the
    // track count. A song without tracks gives nullptr (with the warning).
    std::shared_ptr<TrackNode> getTrack(std::uint16_t index) const;
    std::shared_ptr<TrackNode> child(std::uint16_t index) const { return getTrack(index); }
    std::shared_ptr<TrackNode> getTempoTrack() const { return tempoTrack; }
    std::uint16_t getTrackCount() const { return static_cast<std::uint16_t>(tracks_.size()); }
    TrackList children() const { return tracks_; }
    // Empties the tempo track's events and every track (events and patterns), and forgets the
    // events it lacked; keeps tracks.
    void clear();
    // Writes the whole tree between two banners.
    void diagnostics() const;

private:
    std::shared_ptr<TrackNode> newTrack(std::uint8_t channel);
    void limitMessage(unsigned limit) const;

    TrackList tracks_;
};
