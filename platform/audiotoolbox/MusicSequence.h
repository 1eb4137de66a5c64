// The music-sequence service: sequences of tracks of time-stamped events (beats), an event
// iterator, track properties, range edits, a tempo track and Standard MIDI File reading and
// writing. The MIDI library builds its song object on it; tests and tools may use it directly.
//
// Handles (`MusicSequence`, `MusicTrack`, `MusicEventIterator`) are opaque numbers checked
// against a registry of live objects and never reused: a null, stale or foreign handle gives a
// status code, never undefined behaviour. Every call is [any-thread] and serialised by one
// lock inside the service; a sequence is meant to be used by one thread at a time.
//
// Events of a track are sorted by time; equal times keep insertion order. Records are copied
// in at insertion (header plus the bytes the length field names) and stay at one address until
// the event is deleted, so a payload pointer from `MusicEventIteratorGetEventInfo` remains
// valid until then. An iterator stands on the same event across inserts; when its event is
// removed by any call it moves on to the event that followed.
//
// Standard MIDI Files (MidiFile.h holds the codec):
// - written as format 1, chunk 0 the tempo track, then one chunk per track in index order
//   (empty tracks too), the events of each tick in the order of their places (an event of a
//   track goes into another track's chunk where only that keeps the order, never into the
//   tempo chunk; events without places keep the spot after the event before them in track
//   order); division = the resolution given, or the tempo track's resolution
//   (480 for a new sequence, the file's division after a load); no running status; note-offs
//   as 8n with the release velocity; system messages as F7 escapes; an end of track at the
//   later of the last event and the track length. Two events further apart than a delta can
//   say (2^28 - 1 ticks) are bridged by empty sequencer-specific meta events, their length
//   spelt in two bytes (FF 7F 80 00), which no player sends anywhere and our reader drops (no
//   other event is ever written so). A sequence of 65,535 tracks (what a file whose conductor
//   chunk also held notes, channel messages or raw data loads as) is written with the tempo
//   track and the first track in chunk 0. A read splits them again: the first track's notes,
//   channel messages and raw data make a track of their own, its meta events join the tempo
//   track's (a first track of meta events alone comes back as no track, its metas on the tempo
//   track). User, parameter, preset and extended-note
//   events have no file form: a sequence that holds one is not written (see
//   MusicSequenceGetEventsWithoutFileForm). A sequence whose file the reader would refuse
//   (past one of the limits below, or with a tempo meta event that is no tempo) is not
//   written: the call fails before any file is touched, so every file written reopens.
// - read: formats 0 and 1, PPQ division (a whole file of format 2, or timed in SMPTE frames, is
//   refused with a status of its own that says so), running status, velocity-0 note-offs, at most
//   kMusicSequenceMaxFileBytes (96 MiB) in all, 4,194,304 events (note-offs and ends of track
//   not counted; a file is refused as soon as its count passes the cap) and 32 MiB of data
//   named by the length fields of meta, SysEx and escape events (a SysEx message's leading F0
//   is its status, not data). The first 131,070 channel prefixes (FF 20 01) and sequence
//   numbers (FF 00 02) of a file count toward neither cap: they place a chunk's events (a
//   pattern grid writes two in front of each of its at most 65,535 tracks), so a song within
//   the caps is still within them with its places written. Every length is checked; gap
//   fillers (FF 7F 80 00) are passed over; the sequence changes only once the whole file has
//   parsed. An F7 escape holding one system common or real-time
//   message becomes that message, any other (an empty one too) raw data as it stands.
//   Load flag 0 keeps the file's tracks; flag 1 puts each MIDI channel on a track of its own,
//   in ascending channel order, then one track for SysEx, escaped system and other meta
//   events; the track, instrument, program and device names of a chunk whose notes and
//   channel messages all use one channel go on that channel's track, at their place among the
//   chunk's events there. Tempo meta events always land on the tempo track. The chunks are
//   read as a player that merges them hears them (by tick, a tick's events in chunk order):
//   every event keeps its place in that order (see "Places" below), and a note-off ends the
//   oldest sounding note of its channel and key, whichever chunk holds either. A note-off that
//   ends no sounding note is left out, and a note no note-off ends lasts to the end of the song
//   (the latest end of track); MusicSequenceGetLoadReport counts both.
// - saves go to a temporary file in the target folder, flushed, then renamed over the target;
//   loads open regular files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/audiotoolbox/MIDIChannelMessage.h"
#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDINoteMessage.h"
#include "platform/audiotoolbox/MIDIRawData.h"
#include "platform/audiotoolbox/MusicEventRecords.h"

class URL;

typedef struct OpaqueMusicSequence* MusicSequence;
typedef struct OpaqueMusicTrack* MusicTrack;
typedef struct OpaqueMusicEventIterator* MusicEventIterator;
typedef struct OpaqueMusicPlayer* MusicPlayer;

using MusicTimeStamp = double;  // beats (quarter notes)
using MusicEventType = std::uint32_t;
using MusicSequenceLoadFlags = std::uint32_t;
using MusicSequenceFileTypeID = std::uint32_t;
using MusicSequenceFileFlags = std::uint32_t;
using Boolean = std::uint8_t;
using UInt32 = std::uint32_t;
using SInt16 = std::int16_t;
using Float64 = double;

// Event type numbers, as GetEventInfo reports them.
enum : MusicEventType {
    kMusicEventType_NULL = 0,
    kMusicEventType_ExtendedNote = 1,
    kMusicEventType_ExtendedTempo = 3,
    kMusicEventType_User = 4,
    kMusicEventType_Meta = 5,
    kMusicEventType_MIDINoteMessage = 6,
    kMusicEventType_MIDIChannelMessage = 7,
    kMusicEventType_MIDIRawData = 8,
    kMusicEventType_Parameter = 9,
    kMusicEventType_AUPreset = 10,
};

// Track property ids (value type, size): loop info (MusicTrackLoopInfo, 16), offset (Float64,
// 8), mute (Boolean, 1), solo (Boolean, 1), automated parameters (UInt32, 4), length
// (Float64, 8), time resolution (SInt16, 2; tempo track only, read only).
enum : UInt32 {
    kSequenceTrackProperty_LoopInfo = 0,
    kSequenceTrackProperty_OffsetTime = 1,
    kSequenceTrackProperty_MuteStatus = 2,
    kSequenceTrackProperty_SoloStatus = 3,
    kSequenceTrackProperty_AutomatedParameters = 4,
    kSequenceTrackProperty_TrackLength = 5,
    kSequenceTrackProperty_TimeResolution = 6,
};

enum : MusicSequenceLoadFlags {
    kMusicSequenceLoadSMF_PreserveTracks = 0,
    kMusicSequenceLoadSMF_ChannelsToTracks = 1,
};

inline constexpr MusicSequenceFileTypeID kMusicSequenceFile_AnyType = 0;
inline constexpr MusicSequenceFileTypeID kMusicSequenceFile_MIDIType = 0x6D696469;  // 'midi'

enum : MusicSequenceFileFlags {
    kMusicSequenceFileFlags_Default = 0,
    kMusicSequenceFileFlags_EraseFile = 1,
    // Not part of the platform's interface: every track's events stay in its own chunk, where
    // a tick's events go out in the order of their places; the tempo track's may move into
    // the chunk of the event they follow (a file whose chunks mean something, a pattern grid's).
    // Then a note written on a track whose chunk comes before the chunk of an earlier note of
    // its channel and key that ends on the note's tick is heard before that off (and cut by it):
    // only an event moved to the later chunk could follow it.
    kMusicSequenceFileFlags_KeepTrackChunks = 2,
};

// A time beyond every event: clears "to the end of the track".
inline constexpr MusicTimeStamp kMusicTimeStamp_EndOfTrack = 1.0e9;

// Status codes of the service.
enum : OSStatus {
    kAudioToolboxErr_InvalidSequenceType = -10846,
    kAudioToolboxErr_TrackIndexError = -10859,
    kAudioToolboxErr_TrackNotFound = -10858,
    kAudioToolboxErr_EndOfTrack = -10857,
    kAudioToolboxErr_StartOfTrack = -10856,
    kAudioToolboxErr_IllegalTrackDestination = -10855,
    kAudioToolboxErr_NoSequence = -10854,
    kAudioToolboxErr_InvalidEventType = -10853,
    kAudioToolboxErr_InvalidPlayerState = -10852,
    kAudioToolboxErr_CannotDoInCurrentContext = -10863,
    kMusicSequenceErr_FileNotFound = -43,   // fnfErr: missing or not openable
    kMusicSequenceErr_FileExists = -48,     // dupFNErr: create without the erase flag
    kMusicSequenceErr_IO = -36,             // ioErr: read, write or rename failed otherwise
    kMusicSequenceErr_DiskFull = -34,       // dskFulErr: no space left (or the quota used up)
    // 'fsz?': the file would pass the process's file-size limit (ulimit -f); nothing is written.
    kMusicSequenceErr_FileSizeLimit = 0x66737A3F,
    kMusicSequenceErr_VolumeReadOnly = -44,  // wPrErr: the file system is read-only
    kMusicSequenceErr_NoPermission = -54,   // permErr: the file or its folder may not be written or read
    kMusicSequenceErr_NotAFile = -1302,     // notAFileErr: a folder (a pipe, a device) stands at the path
    kMusicSequenceErr_InvalidFile = 0x6474613F,  // 'dta?': malformed file
    // A valid Standard MIDI File this reader does not read: 'fm2?' format 2 (a set of
    // independent patterns), 'smp?' a time division in SMPTE frames rather than ticks a beat.
    kMusicSequenceErr_FileFormat2 = 0x666D323F,
    kMusicSequenceErr_SMPTEDivision = 0x736D703F,
    // 'big?': a file past the reader's limits (events or data), which is therefore not written.
    kMusicSequenceErr_FileTooLarge = 0x6269673F,
    // A file the reader refuses at one of its limits (below): 'evt?' more events than
    // kMusicSequenceMaxFileEvents, 'dat?' more data than kMusicSequenceMaxFileDataBytes, 'len?'
    // more bytes than kMusicSequenceMaxFileBytes.
    kMusicSequenceErr_TooManyEvents = 0x6576743F,
    kMusicSequenceErr_TooMuchData = 0x6461743F,
    kMusicSequenceErr_FileTooLong = 0x6C656E3F,
    // 'lft?': a sequence that lacks events of the song written into it (see
    // MusicSequenceAddLeftOutEvent), whose file would therefore lose them; nothing is written.
    kMusicSequenceErr_EventsLeftOut = 0x6C66743F,
};

// [any-thread] The system's reason behind a file status of this service, as the system words
// it ("No space left on device" for kMusicSequenceErr_DiskFull, "File too large" for
// kMusicSequenceErr_FileSizeLimit, "Not a regular file" for
// kMusicSequenceErr_NotAFile), and what a valid file the reader does not read is
// (kMusicSequenceErr_FileFormat2, _SMPTEDivision); empty for any other status.
std::string MusicSequenceFileErrorReason(OSStatus status);

// What one Standard MIDI File may hold: the reader refuses a file past any of these, and the
// writer refuses to write one. The event and data caps bound what a loaded sequence takes in
// memory; the byte limit covers everything the writer makes of a sequence within those caps
// (MidiFile.h works the bound out), so a file that loads also loads again after a save.
inline constexpr std::uint64_t kMusicSequenceMaxFileEvents = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kMusicSequenceMaxFileDataBytes = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kMusicSequenceMaxFileBytes = 96ull * 1024 * 1024;
// Channel prefixes and sequence numbers of their usual sizes that count toward neither cap:
// two for each chunk a file may hold.
inline constexpr std::uint64_t kMusicSequenceMaxFilePlaceStamps = 2ull * 0xFFFF;

// ---- Sequences ------------------------------------------------------------------------------

// A new sequence: an empty tempo track (resolution 480) and no ordinary track.
OSStatus NewMusicSequence(MusicSequence* outSequence);
// Frees the sequence with its tracks and iterators; -10863 while a player holds it.
OSStatus DisposeMusicSequence(MusicSequence sequence);
// Appends a track (length 0, loop {0, 1}, offset 0, mute and solo off).
OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack);
// Removes an ordinary track; later indexes shift down; its handle and iterators die.
// -10858 for a track of another sequence or a dead one, -10855 for the tempo track.
OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track);
// Ordinary tracks only.
OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, UInt32* outCount);
// -10859 for an index at or past the count; *outTrack is then left as it was.
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, UInt32 index, MusicTrack* outTrack);
// -10858 for the tempo track or a track of another sequence.
OSStatus MusicSequenceGetTrackIndex(MusicSequence sequence, MusicTrack track, UInt32* outIndex);
OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);

// Reads a Standard MIDI File into `sequence`, replacing its tracks and tempo track content.
// `fileTypeHint` is 'midi' or 0. Nothing changes unless the whole file parses. A missing file
// gives -43, a folder (or another item that is no regular file) -1302, one that may not be
// read -54, one past a limit
// kMusicSequenceErr_TooManyEvents, _TooMuchData or _FileTooLong, a malformed one
// kMusicSequenceErr_InvalidFile, any other failure to read -36.
OSStatus MusicSequenceFileLoad(MusicSequence sequence, const URL& fileURL,
                               MusicSequenceFileTypeID fileTypeHint, MusicSequenceLoadFlags flags);
OSStatus MusicSequenceFileLoadData(MusicSequence sequence, const std::vector<std::uint8_t>& data,
                                   MusicSequenceFileTypeID fileTypeHint, MusicSequenceLoadFlags flags);
// Writes `sequence` as a Standard MIDI File; `resolution` 0 means the default (see above).
// A sequence that lacks events of its song (see MusicSequenceAddLeftOutEvent), or holds an
// event a file has no form for (see MusicSequenceGetEventsWithoutFileForm), gives
// kMusicSequenceErr_EventsLeftOut. Without the erase flag an existing file gives -48. A write the
// file system refuses gives -34 (no space left), -44 (read-only), -54 (no permission), -43 (no
// such folder), -1302 (a folder at the path) or -36 (any other failure). A sequence past the
// file limits gives
// kMusicSequenceErr_FileTooLarge, a tempo meta event that is no tempo (not 3 bytes, or 0 µs)
// -10853 and an event further from the one before than a file can say -50; the file is then
// left as it was.
OSStatus MusicSequenceFileCreate(MusicSequence sequence, const URL& fileURL, MusicSequenceFileTypeID fileType,
                                 MusicSequenceFileFlags flags, SInt16 resolution);
OSStatus MusicSequenceFileCreateData(MusicSequence sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags flags, SInt16 resolution,
                                     std::vector<std::uint8_t>* outData);

// ---- Events a sequence lacks ----------------------------------------------------------------
// Not part of the platform's interface: a song object that writes its song into a sequence
// records here each event the sequence could not take (a writer refused it, an export could not
// place it), so that the fact travels with the sequence to whoever holds it. While a sequence
// lacks events, MusicSequenceFileCreate and MusicSequenceFileCreateData refuse it with
// kMusicSequenceErr_EventsLeftOut and write nothing (every file of it would lose them). A load
// into the sequence (the whole file parsed) clears the record, and so does
// MusicSequenceClearLeftOutEvents, which an export that writes the whole song calls first.
// A new sequence lacks nothing. The fact travels with the song's events: a range copy
// (MusicTrackMerge, MusicTrackCopyInsert) from a track of a sequence that lacks events into a
// track of another sequence makes that sequence lack them too, whatever the range held (the
// left-out events have no place in the source a range could leave behind); further copies of
// the same song's events, straight or through other sequences, add only what it lacks beyond
// them.

// How many left-out events a sequence keeps descriptions of (the first ones).
inline constexpr std::size_t kMusicSequenceLeftOutNamed = 3;
// Records one event the sequence lacks, described by `description` (kept for the first
// kMusicSequenceLeftOutNamed).
OSStatus MusicSequenceAddLeftOutEvent(MusicSequence sequence, std::string_view description);
// Forgets every left-out event: the sequence holds its whole song again.
OSStatus MusicSequenceClearLeftOutEvents(MusicSequence sequence);
// How many events the sequence lacks, and the descriptions of the first of them (either out
// pointer may be null).
OSStatus MusicSequenceGetLeftOutEvents(MusicSequence sequence, std::uint64_t* outCount,
                                       std::vector<std::string>* outDescriptions);
// The events the tracks of a sequence hold that a Standard MIDI File has no form for (user,
// extended-note, parameter and AU preset events, which every track but the tempo track
// takes): how many, and the descriptions of the first kMusicSequenceLeftOutNamed ("User Event
// (Spur 1, Position 2.0)"); either out pointer may be null. While there are any, a file of the
// sequence would lose them, so MusicSequenceFileCreate and MusicSequenceFileCreateData refuse
// it with kMusicSequenceErr_EventsLeftOut and write nothing; deleting them from their tracks
// (MusicEventIteratorDeleteEvent, MusicTrackClear) ends that. Unlike the events a sequence
// lacks, they are its own and travel as events: a range copy copies them.
OSStatus MusicSequenceGetEventsWithoutFileForm(MusicSequence sequence, std::uint64_t* outCount,
                                               std::vector<std::string>* outDescriptions);

// ---- Places in a file's order ---------------------------------------------------------------
// Not part of the platform's interface. A Standard MIDI File orders the events of one tick by
// the order of its chunks, and within a chunk by their order there; a player that merges the
// chunks (every format-1 player) sends them in that order. Tracks do not say it once a load
// has put a file's events on tracks of their own (one per channel, say): each event read from
// a file keeps its place in the file's merged order, and a note the place of its end (its
// note-off) too. Places compare events of one time only (a later place at another time says
// nothing); kMusicEventPlace_None is none (an event written by a call of this service). The
// writer sends each tick's events in the order of their places (see MidiFile.h); range copies
// and moves keep them. A note struck at the tick where an earlier note of its channel and key
// ends goes after that note's off unless the file struck it there before the off (its place
// lies between that note's start and end, and every place from it to the end is held by an
// event of the tick): any other was written, copied or moved there, from this song or another,
// and struck first the note would be ended by that off.
struct MusicEventPlace {
    UInt32 place;     // the event's (a note's start)
    UInt32 endPlace;  // a note's end; none for other kinds
};
inline constexpr UInt32 kMusicEventPlace_None = 0;
inline constexpr UInt32 kMusicEventPlace_Max = 0xFFFFFF;  // places hold 24 bits

// The places of the iterator's current event; -10857 past the end.
OSStatus MusicEventIteratorGetEventPlace(MusicEventIterator iterator, MusicEventPlace* outPlace);
// MusicEventIteratorGetEventInfo and MusicEventIteratorGetEventPlace in one call (a reader that
// walks millions of events takes the service's lock once for each); it fails (and counts) as
// MusicEventIteratorGetEventInfo does.
OSStatus MusicEventIteratorGetEventInfoAndPlace(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                                MusicEventType* outEventType, const void** outEventData,
                                                UInt32* outEventDataSize, MusicEventPlace* outPlace);
// Not part of the platform's interface: the events from the iterator's current one on, up to
// `capacity` of them, into `outEvents` (their data as MusicEventIteratorGetEventInfo gives it),
// and the iterator moved past them, under one lock (a reader that walks millions of events
// takes it once for each block, not three times an event). *outCount is 0 at the end of the
// track. The data stay valid while nothing is written into the sequence. While a test makes
// calls of this service fail (music_sequence_testing), it reads nothing and returns
// kMusicEventIteratorErr_ReadOneByOne: the reader reads event by event, and meets the failures.
struct MusicEventInfo {
    MusicTimeStamp time;
    MusicEventType type;
    UInt32 size;
    const void* data;
    MusicEventPlace place;
};
inline constexpr OSStatus kMusicEventIteratorErr_ReadOneByOne = -4;
OSStatus MusicEventIteratorReadEvents(MusicEventIterator iterator, MusicEventInfo* outEvents, UInt32 capacity,
                                      UInt32* outCount);
// The next MusicTrackNew...Event call of the calling thread gives the event it makes these
// places (`endPlace` counts for a note only), whatever the call returns; -50 for a place past
// kMusicEventPlace_Max. A writer that puts back an event read from a file sets them right
// before its call.
OSStatus MusicSequenceSetNextEventPlace(const MusicEventPlace* place);

// The MIDI channels (one bit each) that the notes and the channel-voice messages (status A0 to
// EF) of a track use, in one call: what an import that files a track's names by its one
// channel needs to know before it reads the track.
OSStatus MusicTrackGetVoiceChannels(MusicTrack track, std::uint16_t* outChannels);

// What the last load into a sequence could not keep as the file holds it (the file read
// whole, the rest kept): note-offs that end no sounding note of their channel and key in the
// file's merged order (left out), and notes no note-off ends (they end at the end of the
// song, where a player stops). Zero for a sequence no file was loaded into.
struct MusicSequenceLoadReport {
    std::uint64_t strayNoteOffs;
    std::uint64_t unendedNotes;
};
OSStatus MusicSequenceGetLoadReport(MusicSequence sequence, MusicSequenceLoadReport* outReport);

// ---- Events ---------------------------------------------------------------------------------
// Times must be finite, >= 0 and below kMusicTimeStamp_EndOfTrack (else -50). A meta, raw-data
// or user payload may hold up to kMusicSequenceMaxFileDataBytes, as a file's may (else -50); a
// raw-data payload that starts with F0 (a SysEx message) may hold that many after the F0.
// A note or channel message holds what a file holds as given (else -50): a note's channel is
// 0-15, its key, velocity and release velocity 0-127 and its velocity not 0 (a file's note-on
// of velocity 0 is a note-off); a channel message's data bytes that its kind sends are 0-127.
// Inserting raises the track length to the event's end (a note's start plus duration; other
// kinds their time).

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time, const MIDINoteMessage* message);
OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time, const MIDIChannelMessage* message);
OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time, const MIDIRawData* rawData);
OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent* metaEvent);
OSStatus MusicTrackNewUserEvent(MusicTrack track, MusicTimeStamp time, const MusicEventUserData* userData);
OSStatus MusicTrackNewExtendedNoteEvent(MusicTrack track, MusicTimeStamp time, const ExtendedNoteOnEvent* info);
OSStatus MusicTrackNewParameterEvent(MusicTrack track, MusicTimeStamp time, const ParameterEvent* info);
OSStatus MusicTrackNewAUPresetEvent(MusicTrack track, MusicTimeStamp time, const AUPresetEvent* presetEvent);
// Tempo track only (-10853 elsewhere); bpm finite and > 0.
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, Float64 bpm);

// ---- Track properties -----------------------------------------------------------------------
// Get: `outData` null returns only the size in *ioLength; a buffer smaller than the value
// gives -50 and the true size in *ioLength. Set: the size must match the value's size.
OSStatus MusicTrackGetProperty(MusicTrack track, UInt32 propertyID, void* outData, UInt32* ioLength);
OSStatus MusicTrackSetProperty(MusicTrack track, UInt32 propertyID, const void* inData, UInt32 length);

// ---- Range edits (events chosen by their start time, start <= t < end) ---------------------
// Removes the range; nothing shifts; the length is not lowered.
OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime);
// Removes the range and moves later events back by its span.
OSStatus MusicTrackCut(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime);
// Moves the range by `moveTime` beats; a result below 0 gives -50 and moves nothing.
OSStatus MusicTrackMoveEvents(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime,
                              MusicTimeStamp moveTime);
// Copies the source range into `destTrack` at `destInsertTime`, without shifting. From another
// sequence that lacks events, the destination's sequence takes over that fact (see above); so
// does MusicTrackCopyInsert.
OSStatus MusicTrackMerge(MusicTrack sourceTrack, MusicTimeStamp sourceStartTime, MusicTimeStamp sourceEndTime,
                         MusicTrack destTrack, MusicTimeStamp destInsertTime);
// Moves the destination's events at or after `destInsertTime` later by the range's span, then
// copies the range in.
OSStatus MusicTrackCopyInsert(MusicTrack sourceTrack, MusicTimeStamp sourceStartTime, MusicTimeStamp sourceEndTime,
                              MusicTrack destTrack, MusicTimeStamp destInsertTime);

// ---- Iteration ------------------------------------------------------------------------------
// A new iterator stands on the first event, or past the end of an empty track.
OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, Boolean* outHasCurrentEvent);
// True when another event follows the current one (false on the last event and past the end).
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, Boolean* outHasNextEvent);
OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, Boolean* outHasPreviousEvent);
// From the last event moves past the end and returns 0; already past the end: -10857.
OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
// -10856 on the first event.
OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time);
// Any out pointer may be null; no current event gives -10857.
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType, const void** outEventData,
                                        UInt32* outEventDataSize);
// Moves the current event to a new time (same checks as an insert).
OSStatus MusicEventIteratorSetEventTime(MusicEventIterator iterator, MusicTimeStamp time);
// Deletes the current event; the iterator then stands on the event that followed.
OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator);

// ---- Dump -----------------------------------------------------------------------------------
// Writes a deterministic description of a sequence or track (no addresses) to standard
// output at once; -50 for anything else. A payload longer than 64 bytes shows its first 64,
// then "…" and its size.
OSStatus CAShow(void* object);
// The same text with every payload byte, returned; empty for an unknown object.
std::string CAShowText(void* object);
