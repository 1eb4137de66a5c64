// The MIDI library's song object: one platform music sequence (MusicSequence.h) and, beside
// it, a sequence tree (SequenceNode) that mirrors it in plain objects. This part of the class
// holds the fields and their accessors, creation and release, the making, clearing and
// deleting of platform tracks, the track properties, status reports, the dump and Standard
// MIDI File saving and loading. The writers, tempo operations, export and import add their
// members in their own source files.
//
// Make objects with `MIDISequence::make<T>()`: it constructs, then runs the initialisation
// through dynamic dispatch (so a subclass's `create` runs there), and its deleter runs
// `release()` while the subclass is still whole. An object is used by one thread at a time;
// its log lines go through `safeprint` and so appear later on the main queue, in order.
//
// Ownership of platform sequences: the object disposes of the sequences it made itself
// (`create`, `loadFromFile`) when it goes, never earlier, because callers may still read old
// track handles; a sequence adopted through `setMusicSequence` belongs to the caller and is
// never cleared or disposed of here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiotoolbox/MusicSequence.h"

class URL;
class SequenceNode;
class AUMIDIEventEx;
class MetaEvent;
class SystemExclusiveEvent;
class UserEvent;
struct AUMIDIEvent;
struct MIDIMetaEventEx;
struct MIDIRawDataEx;
struct MusicEventUserDataEx;
// The receiver of event reports (declared by the import subsystem).
class SequenceFoundDelegate;

class MIDISequence : public std::enable_shared_from_this<MIDISequence> {
public:
    // One track-to-channel record of the last import.
    struct ChannelAssignment {
        std::int64_t trackIndex = 0;
        std::uint8_t channel = 0;
    };

    // [caller's thread] Constructs a `T` (MIDISequence or a subclass) and initialises it.
    template <class T = MIDISequence, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        std::shared_ptr<T> object(new T(std::forward<Args>(args)...), [](T* p) {
            p->release();
            delete p;
        });
        object->initialise();
        return object;
    }

    // Constructs an uninitialised object; use make().
    MIDISequence() = default;
    virtual ~MIDISequence();
    MIDISequence(const MIDISequence&) = delete;
    MIDISequence& operator=(const MIDISequence&) = delete;

    // MIDI resolution constant; nothing reads it (files are written with resolution 0).
    const std::int16_t midiResolution = 480;

    // ---- Field accessors (get, set, in-place modify) ------------------------------------------
    virtual std::uint16_t getMaxTracks() const { return maxTracks_; }
    virtual void setMaxTracks(std::uint16_t v) { maxTracks_ = v; }
    virtual std::uint16_t& modifyMaxTracks() { return maxTracks_; }
    virtual MusicSequenceLoadFlags getLoadFlag() const { return loadFlag_; }
    virtual void setLoadFlag(MusicSequenceLoadFlags v) { loadFlag_ = v; }
    virtual MusicSequenceLoadFlags& modifyLoadFlag() { return loadFlag_; }
    // The delegate is held weakly (its owner usually owns this object too); null once it is gone.
    virtual std::shared_ptr<SequenceFoundDelegate> getDelegate() const { return delegate_.lock(); }
    virtual void setDelegate(const std::shared_ptr<SequenceFoundDelegate>& v) { delegate_ = v; }
    virtual std::weak_ptr<SequenceFoundDelegate>& modifyDelegate() { return delegate_; }
    virtual MusicSequence getMusicSequenceField() const { return musicSequence_; }
    virtual void setMusicSequenceField(MusicSequence v) { musicSequence_ = v; }
    virtual MusicSequence& modifyMusicSequence() { return musicSequence_; }
    virtual std::shared_ptr<SequenceNode> getSequenceNodeField() const { return sequenceNode_; }
    virtual void setSequenceNodeField(std::shared_ptr<SequenceNode> v) { sequenceNode_ = std::move(v); }
    virtual std::shared_ptr<SequenceNode>& modifySequenceNode() { return sequenceNode_; }
    virtual double getSequenceLength() const { return sequenceLength_; }
    virtual void setSequenceLength(double v) { sequenceLength_ = v; }
    virtual double& modifySequenceLength() { return sequenceLength_; }
    virtual double getCurrentTempo() const { return currentTempo_; }
    virtual void setCurrentTempo(double v) { currentTempo_ = v; }
    virtual double& modifyCurrentTempo() { return currentTempo_; }

    // ---- Tracks ---------------------------------------------------------------------------------
    // [caller's thread] A new platform sequence with `numberOfTracks` tracks, then a new tree
    // with as many tracks (only when every track was made).
    virtual void create(std::uint16_t numberOfTracks = 1);
    // Appends a platform track; null on failure. The tree is not touched.
    virtual MusicTrack createTrack();
    // Removes a platform track. The tree is not touched.
    virtual void deleteTrack(MusicTrack track);
    // Empties every platform track (the tempo track and the tree stay) and sets the song
    // length to 0.
    virtual void clear();
    // Removes every event of a platform track, to its end.
    virtual void clear(MusicTrack track);
    // The track's index in the platform sequence, 0 on failure.
    virtual std::uint32_t getTrackIndex(MusicTrack track);

    // ---- Track properties -----------------------------------------------------------------------
    virtual double getTrackLength(MusicTrack track);
    virtual MusicTrackLoopInfo getTrackLoopInfo(MusicTrack track);
    virtual double getTrackOffsetTime(MusicTrack track);
    virtual bool getTrackMuteStaus(MusicTrack track);
    virtual bool getTrackSoloStatus(MusicTrack track);
    virtual bool getTrackAutomatedParameters(MusicTrack track);
    virtual std::int16_t getTrackTimeResolution(MusicTrack track);
    // Length in beats; a negative value becomes 0.0.
    virtual void setTrackLength(MusicTrack track, double value = 4.0);
    // Loop duration `to` - `from` in beats (4.0 when negative), repeated `times` times.
    virtual void setLoopInfo(MusicTrack track, double from, double to, std::int32_t times = 0);
    // Offset in beats.
    virtual void setOfssetTime(MusicTrack track, double offset);
    virtual void setMuteStatus(MusicTrack track, bool value);
    virtual void setSoloStatus(MusicTrack track, bool value);
    // Placeholders: take any number of tracks and do nothing.
    virtual void setAutomatedParameters(std::vector<MusicTrack> tracks = {});
    virtual void setTimeResolution(std::vector<MusicTrack> tracks = {});

    // ---- Sequence and tree ----------------------------------------------------------------------
    // Adopts a platform sequence that the caller made and keeps owning.
    virtual void setMusicSequence(MusicSequence sequence);
    virtual MusicSequence getMusicSequence();
    virtual std::shared_ptr<SequenceNode> getSequenceNode();
    virtual double getLength();
    // Platform tracks, the tempo track not counted; -1 without a sequence.
    virtual std::int64_t getNumberOfTracks();
    // The platform track at a 0-based index; null after a failure (negative indexes too).
    virtual MusicTrack getTrack(std::int64_t trackIndex);

    // ---- Import records -------------------------------------------------------------------------
    virtual std::vector<std::shared_ptr<ChannelAssignment>> getChannelAssignments() const { return channelAssignments_; }
    virtual void setChannelAssignments(std::vector<std::shared_ptr<ChannelAssignment>> v) {
        channelAssignments_ = std::move(v);
    }
    virtual std::vector<std::shared_ptr<ChannelAssignment>>& modifyChannelAssignments() { return channelAssignments_; }
    virtual std::vector<std::uint8_t> getPatches() const { return patches_; }
    virtual void setPatches(std::vector<std::uint8_t> v) { patches_ = std::move(v); }
    virtual std::vector<std::uint8_t>& modifyPatches() { return patches_; }
    // The channel of assignment `channel` (used as an index), 0 past the list.
    virtual std::uint8_t getChannelAssignment(std::uint8_t channel);
    // The program the last import recorded for a channel, 0 for channel 16 and above.
    virtual std::uint8_t getPatchForChannel(std::uint8_t channel);
    // True for a null track (with an error line) or a track without events.
    virtual bool isEmpty(MusicTrack track);

    // ---- Import (SequenceImport.cpp) ------------------------------------------------------------
    // [caller's thread] Rebuilds the tree from the platform sequence: empties the channel
    // assignments, the patches, the tree and the song length, then reads the tempo track
    // (index -1) and every track in order, reporting each node to the delegate.
    virtual void musicSequenceToSequenceNode();
    // [caller's thread] Reads every event of one platform track into the tree (`index` is the
    // track's position, -1 for the tempo track); tracks 0–15 get a channel assignment.
    virtual void iterateEvents(MusicTrack track, std::int64_t index);
    // [caller's thread] Append min(count, 1024) payload bytes of a fixed record to the node's
    // data; the node's length is the caller's.
    virtual void fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest);
    virtual void fillSysExData(const MIDIRawDataEx& source, SystemExclusiveEvent& dest);
    virtual void fillUserData(const MusicEventUserDataEx& source, UserEvent& dest);

    // ---- Playback (PlaybackEvents.cpp) ----------------------------------------------------------
    // [caller's thread] The tempo events and every track node as render events owned by the
    // caller, sorted by sample time (120 beats per minute); `cable` marks the track events.
    std::vector<std::shared_ptr<AUMIDIEventEx>> nodesToAUMIDIEvent(double samplerate, std::uint8_t cable = 0);
    // [caller's thread] The track nodes as plain three-byte render records, without tempo events
    // or payloads, sorted by sample time.
    std::vector<AUMIDIEvent> nodesToAUMIDIEventRecords(double samplerate);
    // Does nothing.
    void nodesToPhraseEvents() {}

    // ---- Status, diagnostics, files -------------------------------------------------------------
    // Has the platform print the held sequence.
    virtual void diagnostics();
    // Prints "Fehler: <status>", the platform's description and a German sentence.
    virtual void checkStatus(OSStatus status);
    // Writes the held platform sequence as a Standard MIDI File (replacing the file).
    virtual void saveToFile(const URL& url);
    // Replaces the platform sequence by one read from a file; on failure the object holds a
    // fresh sixteen-track sequence and tree. The tree is left for the import to rebuild.
    virtual void loadFromFile(const URL& url);
    // Takes a diagnostic text and discards it.
    void diagnose(std::string_view text);

protected:
    // Runs once after construction: the fields have their initial values; creates one track.
    virtual void initialise();
    // Runs when the last reference goes, before destruction.
    virtual void release();

    // Remembers a sequence this object made, to dispose of it when the object goes.
    void adoptOwned(MusicSequence sequence);

private:
    std::uint16_t maxTracks_ = 16;
    MusicSequenceLoadFlags loadFlag_ = kMusicSequenceLoadSMF_ChannelsToTracks;
    std::weak_ptr<SequenceFoundDelegate> delegate_;
    MusicSequence musicSequence_ = nullptr;
    std::shared_ptr<SequenceNode> sequenceNode_;
    double sequenceLength_ = 0.0;
    double currentTempo_ = 120.0;
    std::vector<std::shared_ptr<ChannelAssignment>> channelAssignments_;
    std::vector<std::uint8_t> patches_ = std::vector<std::uint8_t>(16, 0);

    std::vector<MusicSequence> ownedSequences_;
};
