// MIDIPattern: a song object of one platform track. Every track index answers that one track,
// so every event written into a pattern lands there, whatever its channel. The track is filled
// from a pattern node (its events, then its length bars × beats, loop, mute, solo and start
// offset) or from a track node, and its ranges can be cleared, cut, moved, merged and copied
// between patterns, each range first held against the pattern's length.
//
// A pattern keeps a one-track sequence tree beside its track (made with every new platform
// sequence), so saving writes the tree's first track node and loading reads the file back into
// it; every event read or written goes into that track node, whatever its channel, without a
// line (nothing is moved in the file: each event keeps its channel). A track node a caller adds
// to the tree is saved too, into the same one track. After a load the pattern works on the loaded sequence's first track, into which the
// file's other tracks are merged. A load replaces the pattern's song only once the new one is
// read whole: a load that breaks off (a delegate that throws) leaves the song it had.
//
// A platform sequence a caller hands over (setMusicSequence) stays the caller's and is never
// changed here: the pattern takes its content as a load takes a file's, into a sequence of its
// own (every track merged into the one pattern track, read into the tree), so its saves and
// edits keep every event the caller gave and the caller's sequence stays as it was.
//
// The tree is the pattern's content, the track its platform form: a save writes the tree, so
// every change of the track is followed by reading the track back into the tree. A range edit
// first writes the tree into the track(s) it works on (edits made in the tree are then part of
// what it cuts, moves or copies), makes its platform call, and reads the changed track back; a
// pattern or track node written into the track is read back the same way. So every edit, made
// in the tree, by an event writer, by range or by writing a node, is in the next save. Without
// a tree (a caller took it away) the track is the content: nothing overwrites it.
//
// A change the track cannot take whole (a node or a tree holding an event a writer refuses, a
// channel above 15 say) is not made, since read back the tree would lose that event and the next
// save would report success without it: the range edits refuse, and a node written in place of
// the song is not taken (a line each). The tree keeps the event, and the saves refuse, naming
// it, until it is mended or removed.
//
// Make objects with `MIDISequence::make<MIDIPattern>()`. Used by one thread at a time; its own
// lines are printed at once (not queued), those of the base class go through safeprint.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "midi/sequence/MIDISequence.h"

class MIDIPattern : public MIDISequence {
public:
    MIDIPattern() = default;

    // The number of tracks a pattern asks for; also its import's track limit.
    std::uint16_t getTrackCount() const { return trackCount_; }

    virtual MusicTrack getMusicTrack() const { return musicTrack_; }
    virtual void setMusicTrack(MusicTrack track) { musicTrack_ = track; }
    virtual MusicTrack& modifyMusicTrack() { return musicTrack_; }

    // [caller's thread] A new platform sequence with one track (whatever the argument) and a
    // new one-track tree; on a failure the fields keep what they named before.
    void create(std::uint16_t numberOfTracks = 1) override;
    // The pattern's track, for every index.
    MusicTrack getTrack(std::int64_t trackIndex) override;
    // The track length in beats; 0.0 when it cannot be read.
    double getLength() override;

    // The tree's track nodes into the track (emptied first): the first one, then any other a
    // caller added, since the one track holds every channel; then the tree's tempo track into
    // the platform tempo track, whose tempo and meta events it replaces (the conductor's
    // metas the import filed into the first node are written there, so each is in the file
    // once). A tempo event the platform refuses (not finite and above 0) or a node of another
    // kind there is left out by name. The tempo getTempo() reports stays. Without a tree, or a
    // tree without tracks, one line and the track stays as it is.
    void sequenceNodeToMusicSequence() override;
    // The tempo writers keep the tree's tempo track in step with the platform's, since a save
    // writes the tree's: setTempo(tempo) and removeTempoEvents(tempo track) leave the tree the
    // tempo events the platform holds then, setTempo(tempo, at) adds the one it wrote.
    using MIDISequence::setTempo;
    void setTempo(double tempo) override;
    void setTempo(double tempo, double at) override;
    void removeTempoEvents(MusicTrack track) override;
    // A track node into the pattern's own track (whatever `musicTrack` names): the track is
    // emptied once, then the node's events and every one of its patterns are written, the
    // track properties taken from each pattern in turn (the last one's stay). Unless the node
    // is the tree's own first track node, the tree then reads the track back.
    void trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, MusicTrack musicTrack) override;
    // As trackNodeToMusicTrack, without emptying the song length first.
    void trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) override;
    // A pattern node into the pattern's own track (emptied first): its events at their own
    // positions, the length bars × beats, and, when set, loop (every bars × beats beats),
    // mute, solo, and a start offset of 0.0 or more. The tree then reads the track back.
    void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, MusicTrack musicTrack) override;
    // Empties the song (length 0), then patternNodeToMusicTrack.
    void patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) override;
    // Writes the tree into the track, then the sequence to the file.
    void saveToFile(const URL& url) override;
    // Reads the file into a new sequence (a fresh one-track sequence when it cannot be read),
    // points the pattern at its first track (made when the file has none), merges the file's
    // other tracks into that one and reads it into the tree: a loaded pattern is one track.
    void loadFromFile(const URL& url) override;
    // Null is taken as it is (with the base class's line). An earlier sequence this pattern
    // made becomes its sequence again, as after a load of it. A caller's sequence is copied, as its Standard MIDI File would hold it, into a sequence
    // of the pattern's own, which the pattern then works on as after a load; the caller's
    // sequence is only read. When it cannot be copied (one line), the pattern keeps its song:
    // so for a sequence that lacks events of the song written into it, which no file holds.
    void setMusicSequence(MusicSequence sequence) override;
    // Does nothing: a pattern writes every channel into its one track.
    void setChannel(std::uint8_t channel);

    // ---- Range editing (MIDIPatternRanges.cpp) -------------------------------------------------
    // Each edit first writes the tree of every pattern it touches into that pattern's track
    // and, after its platform call, reads the changed track back into its tree. The checks
    // alone change nothing.
    // Holds a range against this pattern's length: ends below 0.0 or past the length are
    // clamped, reversed ends swapped (each with a warning). False, with an error line, when
    // the ends are then equal.
    bool check(double& from, double& to);
    // Clamps a target position to 0.0 … this pattern's length (with a warning); always true.
    bool check(double& to);
    // Removes the events of [from, to); nothing shifts.
    void clearRange(double from, double to);
    // Removes the events of [from, to) and moves later events back by its span.
    void cut(double from, double to);
    // Moves the events of [begin, end) so that the range starts at `to`.
    void move(double begin, double end, double to);
    // Merges the whole of `other` (as long as it is) into this pattern at 0.0.
    void mergeFrom(const std::shared_ptr<MIDIPattern>& other);
    // Merges this pattern, from 0.0 over the other pattern's length, into `other` at 0.0.
    void mergeTo(const std::shared_ptr<MIDIPattern>& other);
    // Merges [begin, end) of `other` into this pattern at `to` (nothing shifts).
    void mergeFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to);
    // Merges [begin, end) of this pattern into `other` at `to`.
    void mergeTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to);
    // Inserts [begin, end) of `other` at `to`, moving this pattern's later events back.
    void copyFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to);
    // Inserts [begin, end) of this pattern into `other` at `to`.
    void copyTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to);

protected:
    friend class MIDISequence;  // make() runs the initialisation and the release
    void initialise() override;
    // The pattern's one track, whatever the event's channel.
    MusicTrack messageTrack(const EventNode&, std::int64_t index) override { return getTrack(index); }
    // A writer's node goes into the tree's first track node, whatever its channel (the one
    // track holds every channel), then into the pattern's track.
    void addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write) override;

private:
    // Moves the events of every other track of the (just loaded) sequence into the pattern's
    // track and deletes those tracks; the track length becomes the longest of them.
    void mergeLoadedTracks();
    // After the platform sequence was replaced by a loaded or copied one: the pattern moves to
    // its first track (made when it has none), merges the others into it and reads it into the
    // tree. When the read throws, the pattern's sequence, track, tree and import records are
    // those it had before `previous` was taken, a line says so, and the exception goes on.
    struct Song;
    void takeLoadedSequence(const Song& previous);
    Song currentSong() const;
    // Writes a pattern's events and its track properties into the track (not emptied here).
    void writePattern(const PatternNode& patternNode);
    // Writes a track node's events, then its patterns, into the track (not emptied here).
    void writeTrackContent(const TrackNode& trackNode);
    // The tree's tempo track into the platform tempo track, in place of its tempo and meta events.
    void writeTempoTrackNode(const TrackNode& tempoNode, MusicTrack tempoTrack);
    // The tree's tempo track takes the platform's tempo events in place of its own.
    void takeTempoEventsIntoTree();
    // The platform sequence's tempo track; null without one.
    MusicTrack platformTempoTrack();
    // A track node into the track, emptied once (the checks and lines of trackNodeToMusicTrack);
    // false when it wrote nothing. The tree is not read back.
    bool writeTrackNode(const std::shared_ptr<TrackNode>& trackNode);
    // True when `trackNode` is the tree's first track node, the one a save writes.
    bool isOwnTrackNode(const std::shared_ptr<TrackNode>& trackNode) const;
    // Brings the track up to the tree, as a save does first (nothing without a tree). The song
    // length stays as it was. False when the track could not take every event of the tree (the
    // writers named them; the sequence records them and its saves refuse).
    bool writeTreeToTrack();
    // After a node was written into the emptied track in place of the song: true when the
    // track took every event of it. Otherwise one line, the tree is written back into the
    // track (the pattern keeps its song) and false.
    bool tookWholeNode();
    // Reads the track back into the tree after the track changed (nothing without a tree). The
    // song length stays as it was.
    void readTrackIntoTree();
    // One merge or copy-insert of [begin, end) of `source` into `destination` at `to`: both
    // trees written into their tracks, the range checked on `source` (its end the length of
    // `endFrom` when that is given), the target on `destination`, the platform call, then
    // `destination` reads its track back.
    enum class RangeCall { Merge, CopyInsert };
    static void transfer(MIDIPattern& source, MIDIPattern& destination, double begin, double end,
                         MIDIPattern* endFrom, double to, RangeCall call, std::string_view failure);

    const std::uint16_t trackCount_ = 1;
    MusicTrack musicTrack_ = nullptr;
};
