// Internal to the music-sequence service: the live objects behind the opaque handles, the one
// lock that serialises every call, and the failure hooks. Not for use outside
// platform/audiotoolbox; tests use MusicSequenceTesting.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiotoolbox/MusicEventStore.h"

namespace music_sequence_registry {

struct SequenceObject;
struct IteratorObject;

struct TrackObject {
    std::uintptr_t handle = 0;
    SequenceObject* owner = nullptr;
    bool isTempo = false;
    music_sequence_store::EventList events;
    std::vector<IteratorObject*> iterators;
    MusicTrackLoopInfo loopInfo{0.0, 1};
    double offset = 0.0;
    Boolean mute = 0;
    Boolean solo = 0;
    UInt32 automatedParameters = 0;
    double length = 0.0;
};

struct SequenceObject {
    std::uintptr_t handle = 0;
    std::unique_ptr<TrackObject> tempo;
    std::vector<std::unique_ptr<TrackObject>> tracks;
    std::int16_t resolution = 480;
    int players = 0;  // players that hold the sequence
    // Events of the song written into the sequence that it lacks (MusicSequenceAddLeftOutEvent),
    // and the descriptions of the first few.
    std::uint64_t leftOut = 0;
    std::vector<std::string> leftOutNames;
    // Range copies (MusicTrackMerge, MusicTrackCopyInsert) from other sequences that lacked
    // events: for each song of origin (the sequence whose own left-out events they are, copied
    // straight or through other sequences) how many of them this sequence took over, so that
    // copying more of one song adds only what that song lacks beyond them. `leftOut` is this
    // sequence's own left-out events plus these.
    std::vector<std::pair<std::uintptr_t, std::uint64_t>> leftOutCarried;
    // What the last load could not keep as the file holds it.
    MusicSequenceLoadReport loadReport{0, 0};
};

struct IteratorObject {
    std::uintptr_t handle = 0;
    TrackObject* track = nullptr;
    std::uint32_t position = music_sequence_store::kNone;  // the event's slot; kNone past the end
};

// The lock every public call takes first.
std::mutex& serviceLock();

// Lookups; null for a null, dead or foreign handle. Call with the lock held.
SequenceObject* findSequence(const void* handle);
TrackObject* findTrack(const void* handle);
IteratorObject* findIterator(const void* handle);

// Players live in the same registry: enrol one (returns its handle), find one by handle, and
// retire a handle when its player goes. Lock held.
std::uintptr_t enrollPlayer(void* player);
void* findPlayer(const void* handle);
void retire(std::uintptr_t handle);

// The status a test asked the named call to return this time, or noErr. Lock held.
OSStatus injectedFailure(std::string_view function);

}  // namespace music_sequence_registry
