// MIDIPatternSequence: a song held as a grid: sections (rows, in song order) of 16 channel
// patterns (columns). The platform sequence it wraps is a rendering of the grid: an export
// writes every non-empty pattern to a track of its own, which starts with two stamps at beat 0
// naming the pattern's place (a channel-prefix meta event with the column, then a
// sequence-number meta event with the section, low byte first). The stamps are written into the
// track, never added to the cell: a cell holds only the events put into it. Loading a Standard
// MIDI File resets the grid and walks every track back into it, however many tracks the file
// has, the cell chosen by the last stamps read (which move the cursor and are reported; the
// grid's own stay out of the cells, see below); tempo events go to the sequence tree instead, and notes and user
// events go to the tree (reported to the delegate) and, as a copy, to the cell, so patterns
// keep their notes.
//
// Saving and loading give back what was saved: an export rebuilds the platform sequence from
// the grid alone, and a load starts from an empty grid, so save → load → save writes the same
// bytes again. A file's own channel prefixes and sequence numbers (on its conductor track, later
// in a track) are not the grid's stamps, which only ever lead a track as a pair at beat 0: they
// move the cursor too, and stay in the cell they name, at their place, so a save writes them
// where they were (after the cell's own stamps).
//
// The grid is what a save writes, so the event writers inherited from MIDISequence
// (createNoteEvent, createMetaTextEvent, …) put their node into a cell: the section that holds
// its position (sections follow each other every four beats) and the column of its channel (0
// for kinds without one), the node keeping its position. The message writers, which write a
// node the caller holds into the platform sequence, write only while the grid is exported:
// called on their own they would write what the next save drops, so they refuse with a line.
//
// No event is lost without a refusal. An event the grid's song holds that no cell can keep (a
// write on a channel above 15, at a position outside the grid, of a stamp that names another
// cell than the one it lands in, or refused while an adopted sequence is unread; a message written on its own that no
// cell holds; an event a load finds after a channel prefix over 15, or cannot read because the
// platform failed) is left out: it is named
// in the tree's record of what the song lacks (SequenceNode::lackedEvents), which every export
// writes onto the platform sequence, so every save of the sequence, through any holder,
// refuses with kMusicSequenceErr_EventsLeftOut until the caller accepts the loss (sets
// lackedEvents to 0) or another song replaces the grid's. A stamp in a cell that names another
// cell (a load would file the events after it there) is not written either, and counted so on
// every export, until it is taken out; one that names its own cell is written in place.
//
// A sequence adopted through setMusicSequence belongs to the caller: until the grid has read it
// (musicTrackToPatterns), an export would delete the tracks the caller gave, so updateSequence()
// and saveToFile() refuse with a line and change nothing while it holds events, and the event
// writers refuse with a line too (the read replaces the grid, so a write kept there would be
// lost). A read asked for on its own says so with a warning when it drops events of the grid.
// An adopted sequence without such events is read by the first export, save or write, so it
// replaces the grid's song as any adoption does: a save holds what it held, plus later writes.
//
// A load (or read) replaces the grid and the tree. One that breaks off (a delegate throws)
// leaves both empty, with a line, and the exception goes on to the caller.
//
// Make objects with `MIDISequence::make<MIDIPatternSequence>()`. Used by one thread at a
// time; the grid's own lines are printed at once (not queued), the base class's through
// safeprint; the delegate is told synchronously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/sequence/MIDISequence.h"

struct DecodedEvent;

// Told when the grid gains or loses a section. [caller's thread]
class PatternSequenceDelegate {
public:
    virtual ~PatternSequenceDelegate() = default;
    // A section was appended; `count` is the new number of sections.
    virtual void createdSection(std::uint16_t count) = 0;
    // The section at `index` was removed.
    virtual void deletedSection(std::uint16_t index) = 0;
};

class MIDIPatternSequence : public MIDISequence {
public:
    // One row of the grid: a pattern for each of the 16 channels.
    class Section {
    public:
        static constexpr std::int64_t channelCount = 16;

        // 16 patterns; pattern 0 holds the track name "New Pattern" at beat 0.0.
        Section() { create(); }
        virtual ~Section() { clear(); }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

        virtual std::vector<std::shared_ptr<PatternNode>> getPatterns() const { return patterns_; }
        // Takes a list of exactly 16 patterns, none null; any other list is refused with a
        // line and the old one stays.
        virtual void setPatterns(std::vector<std::shared_ptr<PatternNode>> v);
        virtual std::vector<std::shared_ptr<PatternNode>>& modifyPatterns() { return patterns_; }

        // Appends 16 new patterns (the list is not emptied first) and adds the "New Pattern"
        // name to the first pattern of the list.
        virtual void create();
        // Empties every pattern; the patterns and their track handles stay.
        virtual void clear();

    private:
        std::vector<std::shared_ptr<PatternNode>> patterns_;
    };

    // Most sections a grid holds (section indexes are 16 bits).
    static constexpr std::size_t maxSections = 65535;
    // Most sections a loaded file may address, and the furthest getPattern() grows the grid:
    // a larger section number in a file is taken as the last of these, and getPattern()
    // refuses one, so neither a damaged file nor one call can make the grid grow without bound.
    static constexpr std::uint16_t maxImportedSections = 4096;

    MIDIPatternSequence() = default;

    // ---- Fields -----------------------------------------------------------------------------------
    // The delegate is held weakly: its owner usually owns the grid too.
    virtual std::shared_ptr<PatternSequenceDelegate> getPatternDelegate() const { return pattern_delegate_.lock(); }
    virtual void setPatternDelegate(const std::shared_ptr<PatternSequenceDelegate>& v) { pattern_delegate_ = v; }
    virtual const std::vector<std::shared_ptr<Section>>& getSections() const { return sections_; }
    virtual void setSections(std::vector<std::shared_ptr<Section>> v) { sections_ = std::move(v); }
    virtual std::vector<std::shared_ptr<Section>>& modifySections() { return sections_; }
    // The import cursor: the section and column a load is filling, and the cell that took the
    // last event.
    virtual std::uint16_t getCurrentPatternIndex() const { return currentPatternIndex_; }
    virtual void setCurrentPatternIndex(std::uint16_t v) { currentPatternIndex_ = v; }
    virtual std::uint8_t getCurrentChannelIndex() const { return currentChannelIndex_; }
    virtual void setCurrentChannelIndex(std::uint8_t v) { currentChannelIndex_ = v; }
    virtual std::shared_ptr<PatternNode> getCurrentPattern() const { return currentPattern_; }
    virtual void setCurrentPattern(std::shared_ptr<PatternNode> v) { currentPattern_ = std::move(v); }

    // ---- Grid ---------------------------------------------------------------------------------------
    // Appends a section and tells the delegate; refused (with a line) at maxSections.
    virtual void createSection();
    // Empties the section (deleting its patterns' tracks), removes it and tells the delegate.
    virtual void deleteSection(std::uint16_t at);
    // Deletes the tracks of the section's patterns and empties them; the section stays.
    virtual void clearSection(std::uint16_t at);
    // Deletes every section (last first), then creates one new section.
    virtual void clearAllSections();
    // The grid's own pattern of a cell. A section past the end is created first, with every
    // section before it (a warning, one delegate call per section; a load and the writers grow
    // the grid without the warning), up to maxImportedSections
    // sections; a section index past that, or a channel of 16 or more, gives null (a line).
    virtual std::shared_ptr<PatternNode> getPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex);
    // Puts `patternNode` in an existing cell. The old pattern, when it has a track, loses the
    // track and its events.
    virtual void setPattern(const std::shared_ptr<PatternNode>& patternNode, std::uint16_t sectionIndex,
                            std::uint8_t channelIndex);
    // A cell's pattern with a track loses the track and its events; one without stays as it is.
    virtual void clearPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex);
    // Placeholders: accept their arguments and change nothing.
    virtual void moveSection(std::uint16_t, std::uint16_t) {}
    virtual void muteSection(std::uint16_t) {}
    virtual void soloSection(std::uint16_t) {}
    virtual void copyPattern(const std::shared_ptr<PatternNode>&, std::uint16_t, std::uint8_t) {}
    virtual void movePattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void soloPattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void mutePattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void muteTrack(std::uint8_t) {}
    virtual void soloTrack(std::uint8_t) {}

    // ---- Export (MIDIPatternSequenceExport.cpp) -------------------------------------------------
    // Rebuilds the platform sequence from the grid: every track is removed and every pattern
    // unlinked, the song length is 0, then every section is exported. Refused (one line,
    // nothing changes) while an adopted sequence the grid has not read holds events.
    virtual void updateSequence();
    // Exports the non-empty patterns of one section (a pattern emptied since its last export
    // loses its track). Refused like updateSequence() while an adopted sequence is unread.
    virtual void updateSection(std::uint16_t sectionIndex);
    // Exports the pattern of one column in every section, empty ones too. Refused like
    // updateSequence() while an adopted sequence is unread.
    virtual void updateTrack(std::uint8_t channelIndex);
    // Does nothing.
    virtual void updatePattern(std::uint16_t) {}
    // Runs updateSequence().
    virtual void patternsToMusicSequence();
    // A pattern's events into `musicTrack`, at their own positions, whatever their channel.
    void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, MusicTrack musicTrack) override;
    // Does nothing: the grid, not the tree, is what a pattern sequence exports.
    void sequenceNodeToMusicSequence() override {}
    // Exports the grid, then writes the platform sequence to the file. Refused (one line,
    // nothing written or changed) while an adopted sequence the grid has not read holds events.
    void saveToFile(const URL& url) override;
    // While an export writes a pattern, every track index answers that pattern's track.
    MusicTrack getTrack(std::int64_t trackIndex) override;

    // ---- Import (MIDIPatternSequenceImport.cpp) -------------------------------------------------
    // Reads the file into a new platform sequence (16 empty tracks when it cannot be read),
    // then musicTrackToPatterns().
    void loadFromFile(const URL& url) override;
    // Resets the grid to one empty section (the platform tracks stay: they are what it reads)
    // and walks the platform sequence into it (a warning
    // first, outside a load, when the grid held events of its own). When the walk throws, the
    // grid is one empty section and the tree is empty (a line), and the exception goes on.
    virtual void musicTrackToPatterns();
    // The walk over the tempo track (index -1) and every track (the track limit ends no walk),
    // with its frame lines and one line counting the events it found no cell for; the tree is
    // emptied first.
    void musicSequenceToSequenceNode() override;
    // Reads one platform track into the grid at the import cursor.
    void iterateEvents(MusicTrack track, std::int64_t index) override;
    // Adopts another platform sequence; the patterns forget the tracks of the one they leave.
    void setMusicSequence(MusicSequence sequence) override;

    // The grid's song is its cells; its tree only keeps the record of what the song lacks. A tree
    // taken away or replaced hands that record over to the grid's next tree (the old tree's
    // record is emptied, so that given back it counts nothing twice).
    void setSequenceNodeField(std::shared_ptr<SequenceNode> v) override;
    // A new platform sequence and tree; the cells stay, and so does the record of what they
    // lack, whether or not the grid had a tree.
    void create(std::uint16_t numberOfTracks = 1) override;

protected:
    friend class MIDISequence;  // make() runs the initialisation and the release
    void initialise() override;
    // An event writer's node goes into its cell (section of its position, column of its
    // channel), then into that cell's platform track; refused with a line when the position
    // lies outside the grid, or while an adopted sequence holding events is unread.
    void addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write) override;
    // The track of the pattern being exported or written; outside that, none (with a line).
    MusicTrack messageTrack(const EventNode& event, std::int64_t index) override;

private:
    // True while the platform sequence is one a caller handed over that the grid has not read
    // and that holds events an export would delete (events of its tracks, meta events of its
    // tempo track); `refusal` is then printed.
    bool keepsUnreadAdoption(std::string_view refusal);
    // True (with `refusal` printed) while keepsUnreadAdoption() holds; an unread adopted
    // sequence without such events is read into the grid (musicTrackToPatterns) instead.
    bool refusesUnreadAdoption(std::string_view refusal);
    // Adds the stamps for (section, column) in front of the pattern's events, after removing
    // those of earlier exports; sets its channel and start beat; gives it a new track and
    // writes it there.
    void exportPattern(const std::shared_ptr<PatternNode>& pattern, std::uint16_t sectionIndex, std::uint8_t channel);
    // Writes the place stamps of cell (section, channel) into `track` (not null).
    void writeStamps(MusicTrack track, std::uint16_t sectionIndex, std::uint8_t channel);
    // Deletes the pattern's track, if it has one, and forgets it.
    void unlink(PatternNode& pattern);
    // Every pattern forgets its track without deleting it (for callers that delete every
    // track at once, or whose load replaces the sequence holding them).
    void forgetTracks();
    // Removes every ordinary track of the platform sequence (last first).
    void deleteAllTracks();
    // The cell that takes a node read at the cursor; null when the cursor's column is past 15
    // (the node is then left out of the grid, and counted).
    std::shared_ptr<PatternNode> cursorPattern(const DecodedEvent& event);
    // A place stamp read (a sequence number or a channel prefix): moves the cursor.
    void moveCursor(const DecodedEvent& event);
    // A place stamp of the file's own (not the grid's pair at the head of a track): moves the
    // cursor and goes into the cell it names, at its place; left out by name when it names no
    // cell (a column past 15) or a section past the grid's last.
    void keepFileStamp(const DecodedEvent& event);
    // The cell under the cursor, its section made when missing; the cursor's column is 0 to 15.
    std::shared_ptr<PatternNode> cellAtCursor();
    // An event of the grid's song that no cell holds (a write on channel 16 or at a place
    // outside the grid, a stamp written in place of the grid's own, an event a read found
    // after a channel prefix over 15 or could not read) is left out of the song as the base
    // class leaves one out (leaveOutOfSong, noteUnread); a grid without a tree gets a new one
    // to keep the record in.
    std::shared_ptr<SequenceNode> lackedEventsRecord() override;
    // The slot of cell (section, channel) in an existing section; null, with a line, when the
    // section's list does not reach the channel.
    std::shared_ptr<PatternNode>* cellSlot(std::uint16_t sectionIndex, std::uint8_t channelIndex);
    // Appends sections (each through createSection()) until the section exists, up to
    // maxImportedSections, without a line: for the grid's own placing of what a load reads or a
    // writer writes, where growing loses nothing (a caller's getPattern() past the end says so).
    void growToSection(std::uint16_t sectionIndex);

    std::weak_ptr<PatternSequenceDelegate> pattern_delegate_;
    std::vector<std::shared_ptr<Section>> sections_;
    std::uint16_t currentPatternIndex_ = 0;
    std::uint8_t currentChannelIndex_ = 0;
    std::shared_ptr<PatternNode> currentPattern_;
    // The track an export is writing into; null otherwise.
    MusicTrack exportTarget_ = nullptr;
    // True when a cell holds an event other than the name a new grid starts with.
    bool holdsWrittenEvents() const;

    // A sequence a caller handed over that the grid has not read yet.
    bool adoptedUnread_ = false;
    // True while loadFromFile() reads the loaded sequence into the grid.
    bool loading_ = false;
    // Events the running read found no cell for (a column past 15).
    std::uint64_t droppedAtRead_ = 0;
    // The node addWrittenEvent() is writing (it records what it cannot place itself).
    const EventNode* placing_ = nullptr;
    // True when `event` is in a cell of the grid.
    bool heldInCell(const EventNode& event) const;
};
