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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/model/EventNode.h"
#include "platform/audiotoolbox/MusicSequence.h"

class URL;
class SequenceNode;
class PlaybackList;
struct DecodedEvent;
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

// Node and record kinds the writers, tempo operations and export take.
class TrackNode;
class PatternNode;
class EventNode;
class AUMIDIEventEx;
class MidiNoteEvent;
class MidiPolyPressureEvent;
class MidiControllerEvent;
class MidiProgramChangeEvent;
class MidiChannelPressureEvent;
class MidiPitchBendEvent;
class SystemExclusiveEvent;
class SystemTimeCodeEvent;
class SystemSongPositionPointerEvent;
class SystemSongSelectEvent;
class SystemTuneRequestEvent;
class SystemClockEvent;
class SystemStartEvent;
class SystemContinueEvent;
class SystemStopEvent;
class SystemActiveSensingEvent;
class SystemResetEvent;
class MetaSequenceNumberEvent;
class MetaTextEvent;
class MetaCopyrightEvent;
class MetaTrackNameEvent;
class MetaInstrumentNameEvent;
class MetaLyricsEvent;
class MetaMarkerEvent;
class MetaCuePointEvent;
class MetaProgramNameEvent;
class MetaDeviceNameEvent;
class MetaChannelPrefixEvent;
class MetaMidiPortEvent;
class MetaEndOfTrackEvent;
class MetaSetTempoEvent;
class MetaSMTPOffsetEvent;
class MetaTimeSignatureEvent;
class MetaKeySignatureEvent;
class MetaSequencerSpecificEvent;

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
    // A tree set here takes over the record of what the song lacks, from the tree it replaces
    // (which keeps none) and of what was left out while the object had none (a write without a
    // tree), so that its exports keep the refusal until the caller accepts the loss (the
    // lackedEvents of the tree then set to 0) or a new song is made or loaded.
    virtual void setSequenceNodeField(std::shared_ptr<SequenceNode> v);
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

    // ---- Event writers ----------------------------------------------------------------------------
    // Each kind has an event writer, which makes the node, adds it to the tree track of its
    // channel and hands it to the message writer, and a message writer, which writes one node
    // (in a tree or not) into the platform track of its channel, then tells the delegate on the
    // main queue and, for the channel, system-exclusive and system kinds, raises the song
    // length to the node's position. Failures are logged; the node stays in the tree.
    // Channel kinds refuse channels above 15 (the status byte would become another kind); every
    // kind refuses a data byte above 127 and a note a velocity of 0 (the file would hold another
    // event: the byte masked, a note-off). A refused event is left out (refusedWrite), so the
    // saves refuse until it is mended or removed. The platform track of a channel is the one
    // that holds it (writerTrack), made when the song has none yet.
    // [caller's thread], one writer at a time per sequence.
    virtual void createNoteEvent(double position, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                 std::uint8_t releaseVelocity, float duration);
    virtual void createNoteMessage(const std::shared_ptr<MidiNoteEvent>& event);
    virtual void createPolyphonicPressureEvent(double position, std::uint8_t channel, std::uint8_t number,
                                               std::uint8_t value);
    virtual void createPolyphonicPressureMessage(const std::shared_ptr<MidiPolyPressureEvent>& event);
    virtual void createControllerEvent(double position, std::uint8_t channel, std::uint8_t number,
                                       std::uint8_t value);
    virtual void createControllerMessage(const std::shared_ptr<MidiControllerEvent>& event);
    virtual void createProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value);
    virtual void createProgramChangeMessage(const std::shared_ptr<MidiProgramChangeEvent>& event);
    virtual void createAfterTouchEvent(double position, std::uint8_t channel, std::uint8_t value);
    virtual void createAfterTouchMessage(const std::shared_ptr<MidiChannelPressureEvent>& event);
    virtual void createPitchWheelEvent(double position, std::uint8_t channel, std::uint8_t msb, std::uint8_t lsb);
    virtual void createPitchWheelMessage(const std::shared_ptr<MidiPitchBendEvent>& event);
    // System exclusive: the payload as given (no F0/F7 added or removed), always on track 0.
    // A length beyond data.size() writes the bytes given, with a warning; a length short of them
    // would cut the message and leaves the event out by name. `length` holds 16 bits: a longer
    // message is written as a tree node (SystemExclusiveEvent, 32-bit length) and exported.
    virtual void createSysExEvent(double position, std::uint16_t length, const std::vector<std::uint8_t>& data);
    virtual void createSysExMessage(const std::shared_ptr<SystemExclusiveEvent>& event);

    // System common and real-time kinds: status byte alone (no channel), data bytes as given (one
    // above 127 is refused and left out).
    virtual void createSystemTimeCodeEvent(double position, std::uint8_t value);
    virtual void createSystemTimeCodeMessage(const std::shared_ptr<SystemTimeCodeEvent>& event);
    virtual void createSystemSongPositionPointerEvent(double position, std::uint8_t msb, std::uint8_t lsb);
    virtual void createSystemSongPositionPointerMessage(const std::shared_ptr<SystemSongPositionPointerEvent>& event);
    virtual void createSystemSongSelectEvent(double position, std::uint8_t value);
    virtual void createSystemSongSelectMessage(const std::shared_ptr<SystemSongSelectEvent>& event);
    virtual void createSystemTuneRequestEvent(double position);
    virtual void createSystemTuneRequestMessage(const std::shared_ptr<SystemTuneRequestEvent>& event);
    virtual void createSystemTimingClockEvent(double position);
    virtual void createSystemTimingClockMessage(const std::shared_ptr<SystemClockEvent>& event);
    virtual void createSystemStartEvent(double position);
    virtual void createSystemStartMessage(const std::shared_ptr<SystemStartEvent>& event);
    virtual void createSystemContinueEvent(double position);
    virtual void createSystemContinueMessage(const std::shared_ptr<SystemContinueEvent>& event);
    virtual void createSystemStopEvent(double position);
    virtual void createSystemStopMessage(const std::shared_ptr<SystemStopEvent>& event);
    virtual void createSystemActiveSensingEvent(double position);
    virtual void createSystemActiveSensingMessage(const std::shared_ptr<SystemActiveSensingEvent>& event);
    virtual void createSystemResetEvent(double position);
    virtual void createSystemResetMessage(const std::shared_ptr<SystemResetEvent>& event);

    // Meta events. The generic writer takes a raw meta message (`FF type len` header, then the
    // payload; `length` counts the whole message) and writes the payload with type `type` to
    // track 0, raising the song length; a message of just its header (`length` 3) is a meta
    // event without payload. Refused with a line and left out of the song (leaveOutOfSong: every
    // save refuses until the caller accepts the loss): a `length` below 3 (no header), and type
    // 0x20 (a channel prefix, which decides where a reader files the events after it;
    // createMetaChannelPrefixEvent, which every class checks, writes one). The kind writers
    // write the node's payload and leave the song length alone. A payload past the file data
    // limit (32 MiB) is refused by name.
    virtual void createMetaEvent(double position, std::int64_t length, const std::vector<std::uint8_t>& data,
                                 std::uint8_t type);
    virtual void createMetaSequenceNumberEvent(double position, std::uint16_t value);
    virtual void createMetaSequenceNumberMessage(const std::shared_ptr<MetaSequenceNumberEvent>& event);
    virtual void createMetaTextEvent(double position, const std::string& text);
    virtual void createMetaTextMessage(const std::shared_ptr<MetaTextEvent>& event);
    virtual void createMetaCopyrightEvent(double position, const std::string& text);
    virtual void createMetaCopyrightMessage(const std::shared_ptr<MetaCopyrightEvent>& event);
    virtual void createMetaTrackNameEvent(double position, const std::string& text);
    virtual void createMetaTrackNameMessage(const std::shared_ptr<MetaTrackNameEvent>& event);
    virtual void createMetaInstrumentNameEvent(double position, const std::string& text);
    virtual void createMetaInstrumentNameMessage(const std::shared_ptr<MetaInstrumentNameEvent>& event);
    virtual void createMetaLyricsEvent(double position, const std::string& text);
    virtual void createMetaLyricsMessage(const std::shared_ptr<MetaLyricsEvent>& event);
    virtual void createMetaMarkerEvent(double position, const std::string& text);
    virtual void createMetaMarkerMessage(const std::shared_ptr<MetaMarkerEvent>& event);
    virtual void createMetaCuePointEvent(double position, const std::string& text);
    virtual void createMetaCuePointMessage(const std::shared_ptr<MetaCuePointEvent>& event);
    virtual void createMetaProgramNameEvent(double position, const std::string& text);
    virtual void createMetaProgramNameMessage(const std::shared_ptr<MetaProgramNameEvent>& event);
    virtual void createMetaDeviceNameEvent(double position, const std::string& text);
    virtual void createMetaDeviceNameMessage(const std::shared_ptr<MetaDeviceNameEvent>& event);
    virtual void createMetaChannelPrefixEvent(double position, std::uint8_t prefix);
    virtual void createMetaChannelPrefixMessage(const std::shared_ptr<MetaChannelPrefixEvent>& event);
    virtual void createMetaMidiPortEvent(double position, std::uint8_t port);
    virtual void createMetaMidiPortMessage(const std::shared_ptr<MetaMidiPortEvent>& event);
    virtual void createMetaEndOfTrackEvent(double position);
    virtual void createMetaEndOfTrackMessage(const std::shared_ptr<MetaEndOfTrackEvent>& event);
    virtual void createMetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2,
                                         std::uint8_t value3);
    virtual void createMetaSetTempoMessage(const std::shared_ptr<MetaSetTempoEvent>& event);
    virtual void createMetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes,
                                           std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract);
    virtual void createMetaSMTPOffsetMessage(const std::shared_ptr<MetaSMTPOffsetEvent>& event);
    // `denumerator` is stored as given (the power of two, as in a file).
    virtual void createMetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator,
                                              std::uint8_t _8th, std::uint8_t _32nd);
    virtual void createMetaTimeSignatureMessage(const std::shared_ptr<MetaTimeSignatureEvent>& event);
    virtual void createMetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi);
    virtual void createMetaKeySignatureMessage(const std::shared_ptr<MetaKeySignatureEvent>& event);
    // `length` is not used: the payload is every byte of `data`.
    virtual void createMetaSequencerSpecificEvent(double position, std::uint32_t length,
                                                  const std::vector<std::uint8_t>& data);
    virtual void createMetaSequencerSpecificMessage(const std::shared_ptr<MetaSequencerSpecificEvent>& event);
    // Write no event: only raise the song length to `position` (track 0 must exist).
    virtual void createUserEvent(double position);
    virtual void createExtraEvent(double position);

    // ---- Tempo ----------------------------------------------------------------------------------
    // Raises the song length to `length` beats (never lowers it; NaN changes nothing).
    virtual void ensureSongLength(double length);
    // Replaces every tempo event of the tempo track by one of `tempo` bpm at beat 0.
    virtual void setTempo(double tempo);
    virtual double getTempo();
    // Deletes every extended tempo event of `track` (other events stay); tempo back to 120.
    virtual void removeTempoEvents(MusicTrack track);
    // The extended tempo events of `track` as render tempo events (sample time at a fixed
    // 2 beats per second, ids from 1 000 000). Tempos the payload cannot hold are skipped.
    virtual std::vector<std::shared_ptr<AUMIDIEventEx>> getTempoEvents(MusicTrack track, double samplerate);
    // Adds a tempo event of `tempo` bpm at beat `at`; earlier ones stay.
    virtual void setTempo(double tempo, double at);
    // The platform tempo track; null after a failure or without a sequence.
    virtual MusicTrack getTempoTrack();

    // ---- Export of the tree ---------------------------------------------------------------------
    // The whole tree (tempo events, then every track node) into the platform sequence, which
    // is emptied once first. Every event goes to the platform track of its channel (the track
    // nodes to the track of theirs): tracks the sequence lacks for that are appended first, so
    // that no event of a channel without a track is lost (a file loaded with its channels on
    // tracks of their own has only as many tracks as channels in use). A sequence adopted
    // through setMusicSequence is not emptied: the export goes into a copy of this object's
    // own, which getMusicSequence() returns from then on (the caller's sequence stays as it is).
    virtual void sequenceNodeToMusicSequence();
    // One track node (its events, then its patterns' events) into `musicTrack`, emptied first.
    virtual void trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, MusicTrack musicTrack);
    // One event through its kind's message writer, moved by `offset` beats first (the node
    // keeps the moved position). The event lands on the track of its own channel.
    virtual void eventsToMusicTrack(const std::shared_ptr<EventNode>& event, MusicTrack track, double offset = 0.0);
    // One track node (or pattern) as the whole platform sequence: every track is emptied, then
    // the node is written. The record of left-out events starts over with what the node's song
    // lacks and what this export leaves out.
    virtual void trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode);
    virtual void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, MusicTrack musicTrack);
    virtual void patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode);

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
    // data; the node's length is the caller's. Both imports copy every meta, system-exclusive
    // and user payload through these, one record at a time, so a subclass's replacement
    // decides what the nodes hold.
    virtual void fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest);
    virtual void fillSysExData(const MIDIRawDataEx& source, SystemExclusiveEvent& dest);
    virtual void fillUserData(const MusicEventUserDataEx& source, UserEvent& dest);

    // ---- Playback (PlaybackEvents.cpp) ----------------------------------------------------------
    // [caller's thread] The tempo events and every track node as render events owned by the
    // caller, sorted by sample time (120 beats per minute); `cable` marks the track events.
    std::vector<std::shared_ptr<AUMIDIEventEx>> nodesToAUMIDIEvent(double samplerate, std::uint8_t cable = 0);
    // [caller's thread] What musicSequenceToSequenceNode() followed by nodesToAUMIDIEvent()
    // give (the same channel assignments, patches, song length, events and lines), in compact
    // form, without building the tree: the platform sequence is read straight into render
    // events, and the tree is left empty (cleared, as the import clears it; run
    // musicSequenceToSequenceNode() to fill it). Memory grows with the events made, 32 bytes
    // each, never with tree nodes. With a delegate set (it must be told of every node), or
    // without a platform sequence or tree, it builds the tree and converts that instead.
    // Reads as MIDISequence's own import does; a subclass's own import is not consulted.
    PlaybackList importForPlayback(double samplerate, std::uint8_t cable = 0);
    // [caller's thread] The compact form of a list of render events.
    static PlaybackList compactEvents(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events);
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
    // Writes the held platform sequence as a Standard MIDI File (replacing the file). Refused,
    // with a line and the file left as it was, when the platform sequence cannot be written
    // whole, or while it lacks events of the song written into it (named in the line).
    //
    // Events left out: every event a writer or an export could not write into the platform
    // sequence (a channel above 15, a position or payload the platform refuses, a kind the
    // export has no writer for, a missing track) is recorded on the platform sequence itself
    // (MusicSequenceAddLeftOutEvent), so that every save of that sequence, through this object
    // or any other that holds it, refuses until the sequence holds the whole song again: a load
    // into it, or an export of the whole tree that writes every event (which starts by
    // forgetting what earlier writes left out). A caller who wants the file without such an
    // event removes it from the tree and exports again.
    virtual void saveToFile(const URL& url);
    // The outcome of the last saveToFile(): noErr when the file was written, else why not (the
    // platform's status: kMusicSequenceErr_EventsLeftOut while the sequence lacks events of
    // its song). Also set by the saves of the subclasses, which end in this class's
    // saveToFile().
    OSStatus getSaveStatus() const { return saveStatus_; }
    // Replaces the platform sequence by one read from a file; on failure the object holds a
    // fresh sixteen-track sequence and tree. The tree is left for the import to rebuild.
    virtual void loadFromFile(const URL& url);
    // The outcome of the last loadFromFile(): noErr when the file was read, else the status of
    // the step that failed (no new sequence, or a file the platform could not read).
    OSStatus getLoadStatus() const { return loadStatus_; }
    // Takes a diagnostic text and discards it.
    void diagnose(std::string_view text);

    // Memory that runs out inside loadFromFile, saveToFile, musicSequenceToSequenceNode or
    // sequenceNodeToMusicSequence is not thrown to the caller: the call ends with a line and
    // the status kAudio_MemFullError (getLoadStatus, getSaveStatus, getConversionStatus), and
    // nothing is left that a save could write short. A failed load holds a fresh sequence (as
    // any failed load), a failed save leaves the file as it was, a failed import leaves the
    // tree empty and marked as lacking the song's events, and a failed export leaves the
    // platform sequence marked as lacking events: every later save of either refuses until a
    // load, an import or an export succeeds.
    //
    // The outcome of the last musicSequenceToSequenceNode() or sequenceNodeToMusicSequence() as
    // far as memory goes: noErr, or kAudio_MemFullError when memory ran out part way.
    OSStatus getConversionStatus() const { return conversionStatus_; }

protected:
    // Runs once after construction: the fields have their initial values; creates one track.
    virtual void initialise();
    // Runs when the last reference goes, before destruction.
    virtual void release();

    // For a subclass's save that refuses before it reaches this class's saveToFile(): the
    // status getSaveStatus() reports.
    void setSaveStatus(OSStatus status) { saveStatus_ = status; }

    // Remembers a sequence this object made, to dispose of it when the object goes.
    void adoptOwned(MusicSequence sequence);
    // True for a sequence this object made (not one a caller handed over).
    bool ownsSequence(MusicSequence sequence) const;

    // Deletes from the tempo track the meta events an import copied into the model, which the
    // export writes again from there, so that an export after an import leaves one copy of
    // each: those the import files in the first tree track, or all of them with `allMetas` (a
    // pattern grid takes every one). Tempo events, and the names the tree keeps on its tempo
    // track (which the export does not write), stay.
    void removeReexportedTempoMetas(MusicTrack tempoTrack, bool allMetas);

    // Posts `report(node)` to the main queue when a delegate is set now; the job keeps this
    // object and the node alive and asks for the delegate again when it runs.
    template <class Node>
    void notifyDelegate(const std::shared_ptr<Node>& node,
                        void (SequenceFoundDelegate::*report)(const std::shared_ptr<Node>&));

    // Files a node an event writer has just made and runs `write`, the node's message writer:
    // the base adds the node to the tree track of its channel (treeTrackOfChannel). Without a
    // tree nothing is written: one line, and the event is left out (refusedWrite), so the saves
    // refuse rather than write the song without it. A subclass whose saved content is not the
    // tree files it there.
    virtual void addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write);
    // The platform track a message writer writes `event` into (`index`: its channel, or 0 for
    // the kinds that go to the first track): writerTrack(). Null when there is none; the writer
    // then says so.
    virtual MusicTrack messageTrack(const EventNode& event, std::int64_t index) { return writerTrack(event, index); }

    // The meta write path shared by the kind writers: the node's whole payload with its type
    // into the track of its channel; `kind` names the kind in the failure text.
    template <class Node>
    void writeMetaMessage(const std::shared_ptr<Node>& event, std::string_view kind,
                          void (SequenceFoundDelegate::*report)(const std::shared_ptr<Node>&));
    // The platform half of the generic meta writer, for a plain meta node that holds a whole
    // message (three header bytes, then the payload, `length` bytes in all): writes its type and
    // payload into `track` (not null), tells the delegate and raises the song length.
    void writeRawMetaMessage(const std::shared_ptr<MetaEvent>& node, MusicTrack track);
    // Writes a meta node of the tree's tempo track (a conductor track's name, say) onto the
    // platform tempo track, where the import found it; a refusal is a left-out event.
    void writeTempoTrackMeta(const std::shared_ptr<MetaEvent>& event, MusicTrack tempoTrack);
    // The exports' emptying of every platform track (and the song length) or of one track:
    // clear() and clear(track) without the line about a track already empty, since an export
    // empties every track it writes, events or not.
    void emptyTracksForExport();
    void emptyTrackForExport(MusicTrack track);
    // Deletes the extended tempo events of `tempoTrack` without a line (the export, which
    // writes the tree's tempo events in their place); a refused deletion is reported.
    void deleteTempoEvents(MusicTrack tempoTrack);
    // setTempo() for a song that has one tempo by design (a recording): the tempo events it
    // replaces go without the lines of removeTempoEvents(), which would warn of a loss where
    // the song only changes its one tempo. Refusals are reported as setTempo() reports them.
    void setOnlyTempo(double tempo);
    // Writes one channel message for `event` into the track of its channel; true on success.
    bool writeChannelMessage(const EventNode& event, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                             std::string_view failureLine);
    // The event the next platform write makes takes the place its node has in the order of
    // the file it was read from (a note the place of its end too), so that a save writes it
    // where that file had it among the events of its tick. Nothing for a node made here. Called
    // right before the write.
    static void keepFilePlace(EventPlace place, EventPlace endPlace = {});
    // The flags saveToFile hands the platform: the existing file is replaced. A class whose
    // tracks mean something in its files (the pattern grid's) keeps every track's events in
    // its own chunk.
    virtual MusicSequenceFileFlags saveFileFlags() const { return kMusicSequenceFileFlags_EraseFile; }
    // A writer or an export that leaves `event` out of the platform sequence says so here (after
    // its own line): the sequence records it, and every save of it refuses until it holds its
    // whole song again (saveToFile). `what` names the event's kind.
    void refusedWrite(const EventNode& event, std::string_view what);
    // The same, the kind named by the event's status (for events no writer took).
    void refusedWrite(const EventNode& event);
    // Every event of a track node (its own, then its patterns') left out, each as refusedWrite.
    void refusedWrites(const TrackNode& trackNode);
    // An event of the song that no node of the tree stands for (a write refused before its
    // node was filed, an event a read could not read or place): the tree notes it among the
    // events the song lacks, which every export records on the platform sequence again, so
    // every save, through any holder, refuses until the caller accepts the loss (the tree's
    // lackedEvents set to 0) or a load replaces the song. `onSequence`: the platform sequence
    // records it now too (unless a writer's refusal did already). Without a tree only the
    // platform sequence can record it.
    virtual void leaveOutOfSong(const EventNode& event, bool onSequence);
    // A read of the platform sequence into the tree that could not read an event, a track or
    // the rest of one (the platform failed): the tree lacks what the sequence holds there, so
    // it is noted among the events the song lacks (by `what`), as leaveOutOfSong() notes an
    // event; the platform sequence, which still holds it, records nothing.
    void noteUnread(std::string what);
    // What noteUnread() names a track by: "Tempo Spur" for index -1, else "Spur <index>"; an
    // event of it the platform could not describe (after the last one read), one whose record
    // came without its payload, one of a kind the tree has no node for, and the rest of the
    // track after the last event read.
    static std::string readTrackName(std::int64_t index);
    static std::string unreadEventName(std::int64_t index, MusicTimeStamp after);
    static std::string emptyEventName(std::int64_t index, MusicTimeStamp time);
    // An event of a kind the tree has no node for (an extended note, which no file holds
    // either): "Extended Note (Spur 1, Position 0.25)".
    static std::string noNodeEventName(std::int64_t index, MusicTimeStamp time);
    static std::string restUnreadName(std::int64_t index, MusicTimeStamp after);
    // The tree that keeps the record of the events the song lacks: the tree (null without
    // one); the pattern grid makes one when its caller took it away.
    virtual std::shared_ptr<SequenceNode> lackedEventsRecord();
    // How the record of left-out events names `event`: `what` (its kind), then its position,
    // status and channel; leftOutKind() is the kind its status names.
    static std::string leftOutText(const EventNode& event, std::string_view what);
    static std::string_view leftOutKind(const EventNode& event);
    // How many events the platform sequence lacks of the song written into it (0 without one).
    std::uint64_t leftOutEventCount();
    // The sentence a refused save (events left out) ends with: how the caller saves without
    // them. This class's song is its tree: remove them from it and export again.
    virtual std::string leftOutRemedy() const;
    // An export of the whole song `source` starts here: what earlier writes left out is
    // forgotten, since the export writes every event again (and records those it cannot). The
    // events `source` itself lacks (read from a sequence that lacked them) stay recorded.
    void forgetLeftOutEvents(const SequenceNode* source);
    // A read of the platform sequence into the tree starts here (after the tree is emptied):
    // the events the sequence lacks are not in the tree it makes either.
    void noteLackedEventsInTree();

    // ---- The track of an event's channel (MIDISequenceChannelTracks.cpp) --------------------------
    // The platform track a writer writes `event` into, asked for at `index` (the node's channel,
    // or 0 for the kinds that go to the first track). A channel-voice event (0x80–0xEF, channel
    // 0–15) goes to the track that holds its channel: the first track whose channel events all
    // use it, else the first that holds it among others, else the track at the channel's index
    // when that holds no channel events (a track per channel, as made or exported), else a track
    // made for it at the end (a loaded song lays out only the channels it uses, in order, so
    // index 2 may be channel 9's track). Other kinds take the track at `index`; tracks missing
    // up to it are made while `index` is below getMaxTracks(). Null (with a line) when there is
    // no track and none can be made.
    MusicTrack writerTrack(const EventNode& event, std::int64_t index);
    // The tree track an event writer files a node of `channel` in: the track at the channel's
    // index when it is on that channel, else the first track on it, else one made for it (the
    // tree grows to the channel while it is below getMaxTracks()); past that the tree's own
    // choice (its last track, with its warning). Null without tracks.
    std::shared_ptr<TrackNode> treeTrackOfChannel(SequenceNode& tree, std::uint8_t channel);
    // Which platform track holds which channel is worked out from the tracks' events once and
    // kept while writers add to them; whatever empties, makes, deletes or replaces tracks (or
    // the sequence) forgets it.
    void forgetChannelTracks();

private:
    // The import's walk over the tempo track (index -1) and every track, with its lines and
    // status reports; `read` reads one track.
    // The ticks a beat of the platform sequence (a loaded file's division), 0 when it cannot
    // be read; asked quietly (the playback conversions' note ends lie on its grid).
    double fileResolution();
    // After a load: one warning line when the file held note-offs that end no sounding note
    // (left out) or notes that no note-off ends (they sound to the song's end).
    void reportNoteEnds(const URL& url);
    void walkSequence(const std::function<void(MusicTrack, std::int64_t)>& read);
    // The start of reading one track: its channel assignment (listed for tracks 0 to 15), or
    // null with a line when the track is missing.
    std::shared_ptr<ChannelAssignment> beginTrackRead(MusicTrack track, std::int64_t index);
    // The import's walk over the events of one track (not null; `index` as the walk gives it),
    // with its lines and status reports; `onEvent` takes each event the platform describes.
    // What the platform's failures leave unread is noted (noteUnread).
    // `onEvent` also takes the event's place in the order of the file it was read from.
    // `inBlocks`: the events are read a block at a time (MusicEventIteratorReadEvents), for a
    // reader whose `onEvent` writes nothing into the platform sequence.
    void walkTrack(
        MusicTrack track, std::int64_t index,
        const std::function<void(MusicTimeStamp, MusicEventType, const void*, UInt32, const MusicEventPlace&)>& onEvent,
        bool inBlocks = false);
    // The channels of a track's notes and channel-voice messages, one bit each (all of them
    // when the platform cannot say).
    static std::uint16_t voiceChannels(MusicTrack track);
    // What the import knows of the track it reads: its index (-1: the tempo track) and, once
    // the walk over it has learnt it, the one MIDI channel that all its notes and channel-voice
    // messages use.
    struct TrackReading {
        TrackReading(MusicTrack readTrack, std::int64_t readIndex) : track(readTrack), index(readIndex) {}
        MusicTrack track = nullptr;
        std::int64_t index = -1;
        bool channelKnown = false;  // soleChannel has been worked out
        std::optional<std::uint8_t> soleChannel;
        // The bit of the channel an event of the platform's description counts for (a note,
        // or a channel message of status 0xA0 to 0xEF); 0 for any other event.
        static std::uint16_t channelBit(MusicEventType type, const void* payload, UInt32 size) {
            if (payload == nullptr) return 0;
            const std::uint8_t status = *static_cast<const std::uint8_t*>(payload);
            if (type == kMusicEventType_MIDINoteMessage) {
                return size >= kNoteMessageSize ? static_cast<std::uint16_t>(1u << (status & 0x0F)) : 0;
            }
            if (type == kMusicEventType_MIDIChannelMessage && size >= kChannelMessageSize && status >= 0xA0 &&
                status < 0xF0) {
                return static_cast<std::uint16_t>(1u << (status & 0x0F));
            }
            return 0;
        }
        static constexpr UInt32 kNoteMessageSize = 8;     // sizeof(MIDINoteMessage)
        static constexpr UInt32 kChannelMessageSize = 4;  // sizeof(MIDIChannelMessage)
        // Takes the channels (one bit each) of all the track's notes and channel-voice
        // messages (voiceChannels) as what soleChannel is worked out from.
        void learnChannels(std::uint16_t channels);
    };
    // Whether `event` is a name of the track being read whose place needs the channel of that
    // track, not yet worked out: the walk then learns the track's channels (learnChannels with
    // voiceChannels) before it files the name, so nothing of the track waits.
    static bool waitsForTrackChannel(const DecodedEvent& event, const TrackReading& reading);
    // The tree container the import files a decoded node into (null: none). A channel's track
    // is added to the tree when the tree lacks it (up to getMaxTracks()), so events stay on
    // their channel's track. A name of the track (track, instrument, program or device name)
    // takes the channel of the track it was read from, when all that track's channel events
    // use one channel, and goes on that channel's track (the export writes it there).
    std::shared_ptr<PatternNode> placeInTree(SequenceNode* tree, const DecodedEvent& event, TrackReading& reading);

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
    // False while a whole-sequence export runs: it has emptied every track once already, so
    // the per-track export must not empty a track that earlier track nodes wrote into.
    bool trackExportClears_ = true;
    // Channels of the platform tracks as writerTrack() last worked them out: one bit per channel
    // for each track, by index, of `sequence` while it had that many tracks.
    struct ChannelTracks {
        MusicSequence sequence = nullptr;
        std::vector<std::pair<MusicTrack, std::uint16_t>> tracks;
    };
    ChannelTracks channelTracks_;
    MusicTrack trackOfChannel(std::uint8_t channel);
    MusicTrack writerTrackAt(std::int64_t index);
    OSStatus loadStatus_ = noErr;
    OSStatus saveStatus_ = noErr;
    OSStatus conversionStatus_ = noErr;

    // setTempo() and setOnlyTempo(): `announceRemoval` removes the earlier tempo events with
    // the lines of removeTempoEvents().
    void setSongTempo(double tempo, bool announceRemoval);
    // The bodies of the public calls that guard against memory running out.
    void loadFile(const URL& url);
    void saveFile(const URL& url);
    void exportWholeTree();
    // Events left out of the song while the object had no tree (how many, the first names): the
    // next tree set takes them over; a new song (a load, create) forgets them.
    std::uint64_t treelessLacked_ = 0;
    std::vector<std::string> treelessLackedNames_;
    // Whether the tree's record of what the song lacks belongs to the song this object holds
    // (false after create or a load, until an import or a tree set): a tree set then takes it
    // over from the tree it replaces.
    bool carryTreeRecord_ = true;

protected:
    // Notes an event the song lacks while the object has no tree: the next tree set takes it over.
    void noteLackedWithoutTree(std::string name);
    // A new song replaces the old one (create, a load): what the old one lacked is forgotten.
    void beginNewSong();
};
