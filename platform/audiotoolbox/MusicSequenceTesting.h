// Test hooks for the music-sequence service and the music player. Product code never includes
// this header. [any-thread]
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/audiotoolbox/MusicSequence.h"

namespace music_sequence_testing {

// Makes the public call named `function` (for example "MusicSequenceNewTrack") return
// `status` without doing anything, `times` times in a row, after letting `skip` calls through.
void failCall(std::string_view function, OSStatus status, int times = 1, int skip = 0);
// Forgets every pending failure.
void resetFailures();

// Makes the next `times` successful GetEventInfo calls hand out a null payload pointer.
void nullPayloadOnGetEventInfo(int times = 1);

// Inserts an event of any type number up to 63 (also ones the service never makes), copying
// `size` bytes of `record` (a note record is 8 bytes). Returns the insert's status (-50 for a
// type or size a track cannot hold).
OSStatus insertEventOfType(MusicTrack track, MusicTimeStamp time, MusicEventType type, const void* record,
                           UInt32 size);

// How many sequences NewMusicSequence has made so far, and how many objects (sequences,
// tracks, iterators, players) are alive now.
std::uint64_t sequencesCreated();
std::size_t liveObjects();

// How many events the range copies and merges (MusicTrackMerge, MusicTrackCopyInsert) have put
// in order so far: each counts every event of the track it copied into, the work it does.
std::uint64_t eventsReordered();

// Replaces the clock players read (seconds, monotonic); an empty function restores the
// steady clock.
void setPlayerClock(std::function<double()> secondsNow);

}  // namespace music_sequence_testing
