/*
 * Implements music sequences, tracks, event iterators and the handle registry they share with the
 * player. Each object lives behind an integer handle in one global table guarded by a single
 * mutex. Most public calls take that mutex, run the test failure hook and look up their handle by
 * kind. Tracks keep their events sorted by time, with equal times in insertion order, and each
 * track lists its iterators so that erasing or sorting events keeps them on valid slots. File
 * loads parse outside the lock and commit under it, while file writes encode under the lock and
 * touch the disk outside it. A per-sequence count of left-out events blocks writing and is carried
 * along when events are copied between sequences.
 */
#include "platform/audiotoolbox/MusicSequence.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/audiotoolbox/MidiFile.h"
#include "platform/audiotoolbox/MusicSequenceRegistry.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/URL.h"

using music_sequence_store::Event;
using music_sequence_store::EventList;
using music_sequence_store::kNone;

namespace music_sequence_registry {

namespace {

// The kind is stored with each handle and checked on lookup, so a track handle passed where a
// sequence is expected resolves to null.
enum class Kind { sequence, track, iterator, player };

struct Entry {
    Kind kind;
    void* object;
};

// A test failure: the first `skip` calls of `function` pass, then the next `times` calls return
// `status`, and after that the entry is removed.
struct Failure {
    std::string function;
    OSStatus status;
    int times;
    int skip;
};

// All fields are guarded by `lock`. Handles start at 0x1000 and grow by 0x10, so 0 and null never
// name an object.
struct State {
    std::mutex lock;
    std::uintptr_t nextHandle = 0x1000;
    std::unordered_map<std::uintptr_t, Entry> live;
    std::vector<Failure> failures;
    int nullPayloads = 0;
    std::uint64_t sequencesCreated = 0;
    std::uint64_t eventsReordered = 0;
};

State& state() {
    static State* s = new State;  // never destroyed: handles may be used during exit
    return *s;
}

// The caller must hold the service lock. Successive handles are 0x1000, 0x1010, 0x1020, and so on.
std::uintptr_t enroll(Kind kind, void* object) {
    State& s = state();
    const std::uintptr_t h = s.nextHandle;
    s.nextHandle += 0x10;  // never reused, so a stale handle can never name a newer object
    s.live.emplace(h, Entry{kind, object});
    return h;
}

// The handle is only compared as an integer key, so a stale or foreign value yields null instead
// of being dereferenced.
void* find(const void* handle, Kind kind) {
    auto& live = state().live;
    auto it = live.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == live.end() || it->second.kind != kind) return nullptr;
    return it->second.object;
}

}  // namespace

// A plain std::mutex, so helpers that run while it is held (eventInfo, writeBytes, commit,
// copyRange) must not lock it again.
std::mutex& serviceLock() { return state().lock; }

SequenceObject* findSequence(const void* handle) { return static_cast<SequenceObject*>(find(handle, Kind::sequence)); }
TrackObject* findTrack(const void* handle) { return static_cast<TrackObject*>(find(handle, Kind::track)); }
IteratorObject* findIterator(const void* handle) { return static_cast<IteratorObject*>(find(handle, Kind::iterator)); }
std::uintptr_t enrollPlayer(void* player) { return enroll(Kind::player, player); }
void* findPlayer(const void* handle) { return find(handle, Kind::player); }
// Only removes the table entry. Deleting the object is left to the caller.
void retire(std::uintptr_t handle) { state().live.erase(handle); }

// Only the first entry for a function is used. For example, with times 2 and skip 1, the first
// call passes, the second and third return the status, and the entry is erased on the third.
// Returning right after the erase keeps the invalidated iterator from being touched.
OSStatus injectedFailure(std::string_view function) {
    auto& failures = state().failures;
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->function != function) continue;
        if (it->skip > 0) {
            --it->skip;
            return noErr;
        }
        const OSStatus status = it->status;
        if (--it->times <= 0) failures.erase(it);
        return status;
    }
    return noErr;
}

namespace {

// The handle is enrolled while the unique_ptr owns the track. `owner` is a raw back-pointer to the
// sequence that holds this pointer.
std::unique_ptr<TrackObject> newTrack(SequenceObject* owner, bool tempo) {
    auto t = std::make_unique<TrackObject>();
    t->owner = owner;
    t->isTempo = tempo;
    t->handle = enroll(Kind::track, t.get());
    return t;
}

// The track is reached through `it` before the delete, so the iterator is unlinked from its
// track's list and never left dangling there.
void disposeIterator(IteratorObject* it) {
    state().live.erase(it->handle);
    auto& list = it->track->iterators;
    list.erase(std::remove(list.begin(), list.end(), it), list.end());
    delete it;
}

// Each disposeIterator call removes that iterator from the list, so the loop ends. The reset
// leaves a null pointer in the owner's vector, which the caller must erase or clear.
void disposeTrack(std::unique_ptr<TrackObject>& t) {
    while (!t->iterators.empty()) disposeIterator(t->iterators.back());
    state().live.erase(t->handle);
    t.reset();
}

}  // namespace

}  // namespace music_sequence_registry

using namespace music_sequence_registry;

namespace {

// Turns a handle into an opaque pointer type for the caller; the pointer is never dereferenced
// here.
template <class T>
T* asPointer(std::uintptr_t h) {
    return reinterpret_cast<T*>(h);
}

// The end-of-track marker value and anything above it are rejected, as are NaN and infinities.
bool validTime(MusicTimeStamp t) { return std::isfinite(t) && t >= 0.0 && t < kMusicTimeStamp_EndOfTrack; }

// An infinite end is allowed, so [0, +inf) covers a whole track; s == e is an empty range.
bool validRange(MusicTimeStamp s, MusicTimeStamp e) { return !std::isnan(s) && !std::isnan(e) && s >= 0.0 && s <= e; }

// The length only grows here. Erasing or moving events earlier never shrinks it.
void raiseLength(TrackObject& t, const Event& e) { t.length = std::max(t.length, e.time() + e.duration()); }

// Inserts after every event with a time <= the new one's, so equal times keep insertion order.
// -50 when the track can take no more events.
OSStatus insertSorted(TrackObject& t, MusicTimeStamp time, MusicEventType type, const void* record,
                      std::uint32_t size, std::uint32_t* outSlot = nullptr) {
    // The size check comes first, so a record the list cannot store is refused before any walk.
    if (!music_sequence_store::EventList::storable(type, size)) return -50;
    std::uint32_t pos = kNone;
    // The walk starts at the end because appends are common. For times 1, 2, 2, 3, inserting at 2
    // passes 3 and stops at the second 2, so the new event goes between it and 3; if every event
    // is later, pos ends at the first event, and kNone means append.
    for (std::uint32_t prev = t.events.last(); prev != kNone; prev = t.events.prev(prev)) {
        if (t.events.at(prev).time() <= time) break;
        pos = prev;
    }
    const std::uint32_t i = t.events.insertBefore(pos, time, type, record, size);
    if (i == kNone) return -50;
    raiseLength(t, t.events.at(i));
    if (outSlot) *outSlot = i;
    return noErr;
}

// Removes one event; iterators standing on it move on to the event that followed.
std::uint32_t eraseEvent(TrackObject& t, std::uint32_t at) {
    // The next slot is taken before the erase, and iterators on the erased event move to it.
    // Callers use the returned slot as the next one to visit, so loops that erase skip nothing.
    const std::uint32_t next = t.events.next(at);
    for (IteratorObject* it : t.iterators) {
        if (it->position == at) it->position = next;
    }
    return t.events.erase(at);
}

// A stable sort that keeps every event in its slot (and so every iterator on it).
void sortTrack(TrackObject& t) { t.events.sortByTime(); }

// Which kinds each track accepts.
OSStatus checkKind(const TrackObject& t, MusicEventType type) {
    // The tempo track takes only tempo and meta events, and the other tracks take any kind except
    // tempo.
    const bool tempoKind = type == kMusicEventType_ExtendedTempo;
    if (t.isTempo) return tempoKind || type == kMusicEventType_Meta ? noErr : kAudioToolboxErr_InvalidEventType;
    return tempoKind ? kAudioToolboxErr_InvalidEventType : noErr;
}

// One payload may hold what a whole file may hold in data: every event a file gives can be
// written again through these calls (the tree exports do that).
constexpr std::uint32_t kMaxPayload = static_cast<std::uint32_t>(kMusicSequenceMaxFileDataBytes);

// The places the next insert of this thread gives its event (MusicSequenceSetNextEventPlace).
thread_local MusicEventPlace nextPlace{kMusicEventPlace_None, kMusicEventPlace_None};

// The places set for this insert, taken: whatever it returns, they are used up.
MusicEventPlace takeNextPlace() { return std::exchange(nextPlace, MusicEventPlace{}); }

OSStatus insertRecord(MusicTrack handle, MusicTimeStamp time, MusicEventType type, const void* record,
                      std::uint32_t size, const MusicEventPlace& place) {
    // The checks run in order: handle, record, time, kind, then insertion. The places are set on
    // the stored event afterwards because insertSorted does not carry them.
    TrackObject* t = findTrack(handle);
    if (t == nullptr || record == nullptr || !validTime(time)) return -50;
    if (OSStatus s = checkKind(*t, type)) return s;
    std::uint32_t slot = kNone;
    if (OSStatus s = insertSorted(*t, time, type, record, size, &slot)) return s;
    Event& e = t->events.at(slot);
    e.setPlace(place.place);
    e.setEndPlace(place.endPlace);
    return noErr;
}

// Reads a variable record's length field at `offset` and returns the whole record size, or 0
// when it is over the payload cap.
std::uint32_t variableSize(const void* record, std::size_t offset, std::uint32_t head) {
    std::uint32_t n;
    // Only the 4-byte length field is read here, so the record must hold at least offset + 4
    // bytes. For a meta event, with offset 4 and head 8, a length of 10 gives 18 bytes.
    std::memcpy(&n, static_cast<const std::uint8_t*>(record) + offset, 4);
    return n > kMaxPayload ? 0 : head + n;
}

bool validChannelStatus(std::uint8_t s) {
    // Channel messages 0x80 through 0xEF, plus the listed one-byte system statuses. Every other
    // status, 0xF0 included, is refused.
    if (s >= 0x80 && s <= 0xEF) return true;
    switch (s) {
        case 0xF1: case 0xF2: case 0xF3: case 0xF6: case 0xF8:
        case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return true;
        default: return false;
    }
}

// The data bytes a channel message of its status sends (0, 1 or 2) all hold 7 bits.
bool dataBytesFit(const MIDIChannelMessage& m) {
    // Program change (C0) and channel pressure (D0) send one byte, and other channel kinds send
    // two. For example, status 0xC5 with data2 0xFF passes, because data2 is not sent.
    int sent = 2;
    if (m.status < 0xF0) {
        const std::uint8_t kind = m.status & 0xF0;
        if (kind == 0xC0 || kind == 0xD0) sent = 1;
    } else {
        // Among the system statuses, F2 sends two bytes, F1 and F3 send one, and the rest send
        // none.
        sent = m.status == 0xF2 ? 2 : (m.status == 0xF1 || m.status == 0xF3) ? 1 : 0;
    }
    return (sent < 1 || m.data1 <= 0x7F) && (sent < 2 || m.data2 <= 0x7F);
}

#define QOV_INJECTED(name)                                          \
    if (OSStatus injected_ = injectedFailure(name); injected_ != noErr) \
    return injected_

}  // namespace

// ---- Sequences ------------------------------------------------------------------------------

OSStatus NewMusicSequence(MusicSequence* outSequence) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("NewMusicSequence");
    if (outSequence == nullptr) return -50;
    auto* seq = new SequenceObject;
    // The tempo track is made before the sequence is enrolled and lasts as long as the sequence.
    seq->tempo = music_sequence_registry::newTrack(seq, true);
    seq->handle = music_sequence_registry::enroll(music_sequence_registry::Kind::sequence, seq);
    ++music_sequence_registry::state().sequencesCreated;
    *outSequence = asPointer<OpaqueMusicSequence>(seq->handle);
    return noErr;
}

OSStatus DisposeMusicSequence(MusicSequence sequence) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("DisposeMusicSequence");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    // A sequence attached to any player is refused. The count is kept by MusicPlayerSetSequence
    // and by player release.
    if (seq->players > 0) return kAudioToolboxErr_CannotDoInCurrentContext;
    // Each track is disposed together with its iterators, the tempo track last, and then the
    // sequence handle is retired before the delete.
    for (auto& t : seq->tracks) music_sequence_registry::disposeTrack(t);
    music_sequence_registry::disposeTrack(seq->tempo);
    music_sequence_registry::state().live.erase(seq->handle);
    delete seq;
    return noErr;
}

OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceNewTrack");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    seq->tracks.push_back(music_sequence_registry::newTrack(seq, false));
    // A null outTrack is allowed: the track is still created and appended, at index count - 1.
    if (outTrack) *outTrack = asPointer<OpaqueMusicTrack>(seq->tracks.back()->handle);
    return noErr;
}

OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceDisposeTrack");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    TrackObject* t = findTrack(track);
    // The owner check stops this call from disposing a track of another sequence through this one.
    if (t == nullptr || t->owner != seq) return kAudioToolboxErr_TrackNotFound;
    if (t->isTempo) return kAudioToolboxErr_IllegalTrackDestination;
    // Looked for from the end, where tracks are usually deleted: deleting the last ones costs
    // nothing in the number of tracks.
    auto it = std::find_if(seq->tracks.rbegin(), seq->tracks.rend(), [&](const auto& p) { return p.get() == t; });
    music_sequence_registry::disposeTrack(*it);
    // `std::next(it).base()` is the forward iterator to the element the reverse iterator names.
    // The pointer there is already null after disposeTrack.
    seq->tracks.erase(std::next(it).base());
    return noErr;
}

OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, UInt32* outCount) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetTrackCount");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr || outCount == nullptr) return -50;
    *outCount = static_cast<UInt32>(seq->tracks.size());
    return noErr;
}

OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, UInt32 index, MusicTrack* outTrack) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetIndTrack");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr || outTrack == nullptr) return -50;
    if (index >= seq->tracks.size()) return kAudioToolboxErr_TrackIndexError;
    *outTrack = asPointer<OpaqueMusicTrack>(seq->tracks[index]->handle);
    return noErr;
}

OSStatus MusicSequenceGetTrackIndex(MusicSequence sequence, MusicTrack track, UInt32* outIndex) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetTrackIndex");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr || outIndex == nullptr) return -50;
    TrackObject* t = findTrack(track);
    // The tempo track has no index among the ordinary tracks.
    if (t == nullptr || t->owner != seq || t->isTempo) return kAudioToolboxErr_TrackNotFound;
    for (std::size_t i = 0; i < seq->tracks.size(); ++i) {
        if (seq->tracks[i].get() == t) {
            *outIndex = static_cast<UInt32>(i);
            return noErr;
        }
    }
    return kAudioToolboxErr_TrackNotFound;
}

OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetTempoTrack");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr || outTrack == nullptr) return -50;
    *outTrack = asPointer<OpaqueMusicTrack>(seq->tempo->handle);
    return noErr;
}

// ---- Files ----------------------------------------------------------------------------------

namespace {

void fillTrack(TrackObject& t, music_sequence_store::TrackContent&& content) {
    // Iterators on the track are not touched here, so callers must reset any that point into the
    // replaced list.
    t.events = std::move(content.events);
    t.length = content.length;
}

// Replaces the content of `seq` by a parsed file. The old tracks and their handles die; the
// tempo track keeps its handle.
void commit(SequenceObject& seq, music_sequence_store::SequenceContent&& content) {
    // Disposing the old tracks also disposes their iterators, so no iterator keeps a slot in a
    // list that is being replaced.
    for (auto& t : seq.tracks) music_sequence_registry::disposeTrack(t);
    seq.tracks.clear();
    TrackObject& tempo = *seq.tempo;
    for (IteratorObject* it : tempo.iterators) it->position = kNone;  // its events are gone
    fillTrack(tempo, std::move(content.tempo));
    seq.resolution = content.resolution;
    // The sequence holds the file now, whatever song was written into it before.
    seq.leftOut = 0;
    seq.leftOutNames.clear();
    seq.leftOutCarried.clear();
    // The report reflects only the latest load.
    seq.loadReport = {content.strayNoteOffs, content.unendedNotes};
    for (auto& c : content.tracks) {
        seq.tracks.push_back(music_sequence_registry::newTrack(&seq, false));
        fillTrack(*seq.tracks.back(), std::move(c));
    }
}

OSStatus loadBytes(MusicSequence sequence, const std::uint8_t* bytes, std::size_t size,
                   MusicSequenceFileTypeID hint, MusicSequenceLoadFlags flags) {
    // The hint is checked before parsing, so a bad hint costs no work.
    if (hint != kMusicSequenceFile_MIDIType && hint != kMusicSequenceFile_AnyType) return -50;
    music_sequence_store::SequenceContent content;
    // Parsing runs without the lock so that a long file does not block other calls. The handle is
    // looked up again below because the sequence may have been disposed in the meantime; the
    // parsed content is then dropped with -50.
    if (OSStatus s = midi_file::read(bytes, size, flags, content)) return s;
    std::lock_guard lock(serviceLock());
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    commit(*seq, std::move(content));
    return noErr;
}

// Whether a Standard MIDI File has a form for events of `type`: tempo, meta, note, channel and
// raw-data events; user, extended-note, parameter and AU preset events (and any other kind)
// have none.
bool hasFileForm(MusicEventType type) {
    switch (type) {
        case kMusicEventType_ExtendedTempo:
        case kMusicEventType_Meta:
        case kMusicEventType_MIDINoteMessage:
        case kMusicEventType_MIDIChannelMessage:
        case kMusicEventType_MIDIRawData: return true;
        default: return false;
    }
}

std::string noFileFormName(const Event& e, std::string_view track) {
    std::string kind;
    switch (e.type()) {
        case kMusicEventType_User: kind = "User Event"; break;
        case kMusicEventType_ExtendedNote: kind = "Extended Note"; break;
        case kMusicEventType_Parameter: kind = "Parameter Event"; break;
        case kMusicEventType_AUPreset: kind = "AU Preset Event"; break;
        // Any other kind is named by its number.
        default: kind = fmt::format("Event vom Typ {}", e.type()); break;
    }
    const double t = e.time();
    // Beats as the library prints them: one fractional digit at least (2 as 2.0).
    const std::string at = t == std::floor(t) && std::abs(t) < 1e15 ? fmt::format("{:.1f}", t) : fmt::format("{}", t);
    return fmt::format("{} ({}, Position {})", kind, track, at);
}

// The events of `seq` a file has no form for: how many, and (when `names` is given) the names
// of the first kMusicSequenceLeftOutNamed.
std::uint64_t eventsWithoutFileForm(const SequenceObject& seq, std::vector<std::string>* names) {
    std::uint64_t count = 0;
    // The tempo track is scanned first and named as such, then the tracks by index. The count
    // covers all such events, while the names stop at kMusicSequenceLeftOutNamed.
    const auto scan = [&](const TrackObject& t, std::string_view name) {
        for (const Event& e : t.events) {
            if (hasFileForm(e.type())) continue;
            ++count;
            if (names != nullptr && names->size() < kMusicSequenceLeftOutNamed) names->push_back(noFileFormName(e, name));
        }
    };
    scan(*seq.tempo, "Tempo Spur");
    for (std::size_t i = 0; i < seq.tracks.size(); ++i) scan(*seq.tracks[i], fmt::format("Spur {}", i));
    return count;
}

OSStatus writeBytes(MusicSequence sequence, MusicSequenceFileTypeID type, MusicSequenceFileFlags flags,
                    SInt16 resolution, std::vector<std::uint8_t>& out) {
    // The caller holds the service lock. A resolution of 0 means the sequence's own resolution,
    // and a negative one is refused.
    if (type != kMusicSequenceFile_MIDIType || resolution < 0) return -50;
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    // A file without an event of the song, or of the sequence, would lose it: nothing is written.
    if (seq->leftOut != 0 || eventsWithoutFileForm(*seq, nullptr) != 0) return kMusicSequenceErr_EventsLeftOut;
    // For example, a resolution argument of 0 with a sequence at 480 writes 480 ticks per quarter
    // note.
    const std::int16_t ppq = resolution > 0 ? resolution : seq->resolution;
    // The refs point at the live event lists, so the lock must stay held until midi_file::write
    // returns, as it does in both callers.
    auto ref = [](const TrackObject& t) { return music_sequence_store::TrackRef{&t.events, t.length}; };
    std::vector<music_sequence_store::TrackRef> tracks;
    tracks.reserve(seq->tracks.size());
    for (const auto& t : seq->tracks) tracks.push_back(ref(*t));
    return midi_file::write(ref(*seq->tempo), tracks, static_cast<std::uint16_t>(ppq), out, {},
                            (flags & kMusicSequenceFileFlags_KeepTrackChunks) != 0);
}

}  // namespace

namespace {

// The status of a load whose read failed for a reason the file manager does not name: what
// stands at the path decides (a folder, a pipe or a device is no file; a path through a file,
// or one that names nothing, has none), any other failure (a path too long, a loop of links,
// a read error) is one of input and output.
OSStatus unreadableItemStatus(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? kMusicSequenceErr_IO : kMusicSequenceErr_NotAFile;
    return errno == ENOENT || errno == ENOTDIR ? kMusicSequenceErr_FileNotFound : kMusicSequenceErr_IO;
}

}  // namespace

OSStatus MusicSequenceFileLoad(MusicSequence sequence, const URL& fileURL, MusicSequenceFileTypeID fileTypeHint,
                               MusicSequenceLoadFlags flags) {
    {
        // The lock covers only the hook and the handle check. The file is read unlocked, and
        // loadBytes checks the handle again under the lock.
        std::lock_guard lock(serviceLock());
        QOV_INJECTED("MusicSequenceFileLoad");
        if (findSequence(sequence) == nullptr) return -50;
    }
    // Checked before reading so that a bad hint costs no disk access.
    if (fileTypeHint != kMusicSequenceFile_MIDIType && fileTypeHint != kMusicSequenceFile_AnyType) return -50;
    FileReadOptions options;
    // Larger files are refused by the read itself and come back as the too-long status below.
    options.maxBytes = kMusicSequenceMaxFileBytes;
    auto bytes = FileManager().readFile(fileURL.path(), options);
    if (!bytes) {
        switch (bytes.error().code) {
            case 263: return kMusicSequenceErr_FileTooLong;  // larger than any file we read
            case 257: return kMusicSequenceErr_NoPermission;
            case 256: return unreadableItemStatus(fileURL.path());
            case 4: case 260: return kMusicSequenceErr_FileNotFound;
            default: return kMusicSequenceErr_IO;
        }
    }
    return loadBytes(sequence, bytes->data(), bytes->size(), fileTypeHint, flags);
}

OSStatus MusicSequenceFileLoadData(MusicSequence sequence, const std::vector<std::uint8_t>& data,
                                   MusicSequenceFileTypeID fileTypeHint, MusicSequenceLoadFlags flags) {
    {
        std::lock_guard lock(serviceLock());
        QOV_INJECTED("MusicSequenceFileLoadData");
        if (findSequence(sequence) == nullptr) return -50;
    }
    return loadBytes(sequence, data.data(), data.size(), fileTypeHint, flags);
}

OSStatus MusicSequenceFileCreate(MusicSequence sequence, const URL& fileURL, MusicSequenceFileTypeID fileType,
                                 MusicSequenceFileFlags flags, SInt16 resolution) {
    // The bytes are encoded under the lock. Everything that touches the disk runs after the lock
    // is released.
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(serviceLock());
        QOV_INJECTED("MusicSequenceFileCreate");
        if (OSStatus s = writeBytes(sequence, fileType, flags, resolution, bytes)) return s;
    }
    const std::string path = fileURL.path();
    if (path.empty()) return -50;
    struct stat st {};
    // lstat does not follow links, so a link at the target is judged as a link and not by what it
    // points to.
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a regular file (or a link, replaced itself) gives way to the song: a folder, a
        // named pipe, a device or a socket stays. The atomic write holds the same rule; this
        // check gives the status its own name.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kMusicSequenceErr_NotAFile;
        // An existing file or link is replaced only when the erase flag is set.
        if (!(flags & kMusicSequenceFileFlags_EraseFile)) return kMusicSequenceErr_FileExists;
    }
    // A file past the process's file-size limit is not begun: its writing would fail part way
    // (the limit's signal ignored) or end the process (not ignored).
    if (rlimit limit{}; ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                        bytes.size() > limit.rlim_cur)
        return kMusicSequenceErr_FileSizeLimit;
    // The temporary file is renamed over the target: a link at the target is replaced, never
    // written through, and readers see the old or the new file whole. The folder is reached by
    // the path rule of every write (never through another user's link or folder below /tmp).
    auto written = FileManager().writeAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written) return noErr;
    // The file manager's error codes: out of space, read-only volume, no permission, no folder.
    switch (written.error().code) {
        case 640: return kMusicSequenceErr_DiskFull;
        case 642: return kMusicSequenceErr_VolumeReadOnly;
        case 513: return kMusicSequenceErr_NoPermission;
        case 4: return kMusicSequenceErr_FileNotFound;
        default: return kMusicSequenceErr_IO;
    }
}

// File statuses backed by an errno value are turned into that value's system text, for example
// DiskFull into strerror(ENOSPC). Two statuses have their own text, and any other status gives an
// empty string.
std::string MusicSequenceFileErrorReason(OSStatus status) {
    int err = 0;
    switch (status) {
        case kMusicSequenceErr_DiskFull: err = ENOSPC; break;
        case kMusicSequenceErr_FileSizeLimit: err = EFBIG; break;
        case kMusicSequenceErr_VolumeReadOnly: err = EROFS; break;
        case kMusicSequenceErr_NoPermission: err = EACCES; break;
        case kMusicSequenceErr_FileNotFound: err = ENOENT; break;
        case kMusicSequenceErr_IO: err = EIO; break;
        case kMusicSequenceErr_NotAFile: return "Not a regular file";
        case kMusicSequenceErr_FileFormat2:
            return "a valid Standard MIDI File of format 2 (independent patterns); only formats 0 and 1 are read";
        case kMusicSequenceErr_SMPTEDivision:
            return "a valid Standard MIDI File timed in SMPTE frames; only files timed in ticks per quarter note are read";
        default: return {};
    }
    return std::strerror(err);
}

OSStatus MusicSequenceFileCreateData(MusicSequence sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags flags, SInt16 resolution,
                                     std::vector<std::uint8_t>* outData) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceFileCreateData");
    if (outData == nullptr) return -50;
    // The same refusals as for a file apply, including left-out events and events without a file
    // form.
    return writeBytes(sequence, fileType, flags, resolution, *outData);
}

// ---- Events a sequence lacks ----------------------------------------------------------------

OSStatus MusicSequenceAddLeftOutEvent(MusicSequence sequence, std::string_view description) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceAddLeftOutEvent");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    // The count always grows, but descriptions are kept only up to kMusicSequenceLeftOutNamed. Any
    // non-zero count makes writeBytes refuse.
    ++seq->leftOut;
    if (seq->leftOutNames.size() < kMusicSequenceLeftOutNamed) seq->leftOutNames.emplace_back(description);
    return noErr;
}

OSStatus MusicSequenceClearLeftOutEvents(MusicSequence sequence) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceClearLeftOutEvents");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    seq->leftOut = 0;
    seq->leftOutNames.clear();
    // The per-origin carried counts go too, so a later copy from the same song counts its events
    // again.
    seq->leftOutCarried.clear();
    return noErr;
}

OSStatus MusicTrackGetVoiceChannels(MusicTrack track, std::uint16_t* outChannels) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackGetVoiceChannels");
    TrackObject* t = findTrack(track);
    if (t == nullptr || outChannels == nullptr) return -50;
    // Bit n is set when channel n is used. For example, a note on channel 3 and a channel message
    // 0xB9 give 0x0208.
    std::uint16_t channels = 0;
    for (const Event& e : t->events) {
        const std::uint8_t status = e.data()[0];
        // For a note the first byte is the channel. Channel messages count only with status A0
        // through EF, so note-off and note-on channel messages (0x80, 0x90) add no bit.
        if (e.type() == kMusicEventType_MIDINoteMessage ||
            (e.type() == kMusicEventType_MIDIChannelMessage && e.size() >= sizeof(MIDIChannelMessage) &&
             status >= 0xA0 && status < 0xF0))
            channels |= static_cast<std::uint16_t>(1u << (status & 0x0F));
    }
    *outChannels = channels;
    return noErr;
}

OSStatus MusicSequenceGetLoadReport(MusicSequence sequence, MusicSequenceLoadReport* outReport) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetLoadReport");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr || outReport == nullptr) return -50;
    *outReport = seq->loadReport;
    return noErr;
}

OSStatus MusicSequenceGetLeftOutEvents(MusicSequence sequence, std::uint64_t* outCount,
                                       std::vector<std::string>* outDescriptions) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetLeftOutEvents");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    if (outCount != nullptr) *outCount = seq->leftOut;
    if (outDescriptions != nullptr) *outDescriptions = seq->leftOutNames;
    return noErr;
}

OSStatus MusicSequenceGetEventsWithoutFileForm(MusicSequence sequence, std::uint64_t* outCount,
                                               std::vector<std::string>* outDescriptions) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicSequenceGetEventsWithoutFileForm");
    SequenceObject* seq = findSequence(sequence);
    if (seq == nullptr) return -50;
    std::vector<std::string> names;
    // Recomputed on each call from the current events; names are gathered only when they are asked
    // for.
    const std::uint64_t count = eventsWithoutFileForm(*seq, outDescriptions != nullptr ? &names : nullptr);
    if (outCount != nullptr) *outCount = count;
    if (outDescriptions != nullptr) *outDescriptions = std::move(names);
    return noErr;
}

// ---- Events ---------------------------------------------------------------------------------

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time, const MIDINoteMessage* message) {
    std::lock_guard lock(serviceLock());
    // The place is taken first, so it is used up even when the injected failure or a check below
    // ends the call.
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewMIDINoteEvent");
    if (message == nullptr) return -50;
    MIDINoteMessage m;
    std::memcpy(&m, message, sizeof m);
    // The end (time + duration) is checked only when the time itself is valid. For example, time 1
    // with duration 2 ends at 3, which is fine. An invalid time is left for insertRecord to
    // reject.
    if (m.channel > 15 || !std::isfinite(m.duration) || m.duration < 0.0f ||
        (validTime(time) && !validTime(time + m.duration))) {
        return -50;
    }
    // A file would hold another note: the bytes masked to 7 bits, or (velocity 0) a note-off.
    if (m.note > 0x7F || m.velocity == 0 || m.velocity > 0x7F || m.releaseVelocity > 0x7F) return -50;
    return insertRecord(track, time, kMusicEventType_MIDINoteMessage, &m, sizeof m, place);
}

OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time, const MIDIChannelMessage* message) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewMIDIChannelEvent");
    if (message == nullptr) return -50;
    MIDIChannelMessage m;
    std::memcpy(&m, message, sizeof m);
    // A bad status gives the invalid-event-type status, while data bytes over 7 bits give -50.
    if (!validChannelStatus(m.status)) return kAudioToolboxErr_InvalidEventType;
    if (!dataBytesFit(m)) return -50;  // a file would hold them masked to 7 bits
    return insertRecord(track, time, kMusicEventType_MIDIChannelMessage, &m, sizeof m, place);
}

OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time, const MIDIRawData* rawData) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewMIDIRawDataEvent");
    if (rawData == nullptr) return -50;
    // A leading F0 is the message's status, which a file writes in front of its length: the
    // bytes after it are the data the cap counts.
    std::uint32_t length;
    std::memcpy(&length, rawData, sizeof length);
    // For example, a length of 5 with a first byte of F0 counts 4 bytes against the cap and stores
    // 4 + 5 = 9 bytes.
    const bool sysEx = length > 0 && reinterpret_cast<const std::uint8_t*>(rawData)[offsetof(MIDIRawData, data)] == 0xF0;
    if (length == 0 || length - (sysEx ? 1 : 0) > kMaxPayload) return -50;  // empty or over the cap
    const std::uint32_t size = 4 + length;
    return insertRecord(track, time, kMusicEventType_MIDIRawData, rawData, size, place);
}

OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent* metaEvent) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewMetaEvent");
    if (metaEvent == nullptr) return -50;
    // The length field is at offset 4 after an 8-byte head.
    const std::uint32_t size = variableSize(metaEvent, 4, 8);
    if (size == 0) return -50;
    return insertRecord(track, time, kMusicEventType_Meta, metaEvent, size, place);
}

OSStatus MusicTrackNewUserEvent(MusicTrack track, MusicTimeStamp time, const MusicEventUserData* userData) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewUserEvent");
    if (userData == nullptr) return -50;
    // The length field is at offset 0 after a 4-byte head.
    const std::uint32_t size = variableSize(userData, 0, 4);
    if (size == 0) return -50;
    return insertRecord(track, time, kMusicEventType_User, userData, size, place);
}

OSStatus MusicTrackNewExtendedNoteEvent(MusicTrack track, MusicTimeStamp time, const ExtendedNoteOnEvent* info) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewExtendedNoteEvent");
    if (info == nullptr) return -50;
    // A fixed-size record whose content is not checked. The same holds for parameter and AU preset
    // events.
    return insertRecord(track, time, kMusicEventType_ExtendedNote, info, sizeof *info, place);
}

OSStatus MusicTrackNewParameterEvent(MusicTrack track, MusicTimeStamp time, const ParameterEvent* info) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewParameterEvent");
    if (info == nullptr) return -50;
    return insertRecord(track, time, kMusicEventType_Parameter, info, sizeof *info, place);
}

OSStatus MusicTrackNewAUPresetEvent(MusicTrack track, MusicTimeStamp time, const AUPresetEvent* presetEvent) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewAUPresetEvent");
    if (presetEvent == nullptr) return -50;
    return insertRecord(track, time, kMusicEventType_AUPreset, presetEvent, sizeof *presetEvent, place);
}

OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, Float64 bpm) {
    std::lock_guard lock(serviceLock());
    const MusicEventPlace place = takeNextPlace();
    QOV_INJECTED("MusicTrackNewExtendedTempoEvent");
    // Only a finite positive tempo is accepted, since the player divides by it when it turns beats
    // into seconds.
    if (!std::isfinite(bpm) || bpm <= 0.0) return -50;
    ExtendedTempoEvent e{bpm};
    return insertRecord(track, time, kMusicEventType_ExtendedTempo, &e, sizeof e, place);
}

// ---- Track properties -----------------------------------------------------------------------

namespace {

// Unknown IDs give 0, which both property calls reject.
UInt32 propertySize(UInt32 id) {
    switch (id) {
        case kSequenceTrackProperty_LoopInfo: return sizeof(MusicTrackLoopInfo);
        case kSequenceTrackProperty_OffsetTime: return sizeof(double);
        case kSequenceTrackProperty_MuteStatus: return sizeof(Boolean);
        case kSequenceTrackProperty_SoloStatus: return sizeof(Boolean);
        case kSequenceTrackProperty_AutomatedParameters: return sizeof(UInt32);
        case kSequenceTrackProperty_TrackLength: return sizeof(double);
        case kSequenceTrackProperty_TimeResolution: return sizeof(SInt16);
        default: return 0;
    }
}

}  // namespace

OSStatus MusicTrackGetProperty(MusicTrack track, UInt32 propertyID, void* outData, UInt32* ioLength) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackGetProperty");
    TrackObject* t = findTrack(track);
    const UInt32 size = propertySize(propertyID);
    if (t == nullptr || ioLength == nullptr || size == 0) return -50;
    // Only the tempo track reports a resolution, and it is read from the owning sequence.
    if (propertyID == kSequenceTrackProperty_TimeResolution && !t->isTempo) return -50;
    // A null outData is a size query.
    if (outData == nullptr) {
        *ioLength = size;
        return noErr;
    }
    // A buffer that is too small fails, but ioLength is still set to the size that is needed.
    if (*ioLength < size) {
        *ioLength = size;
        return -50;
    }
    // Copied into a local so that `src` can point at it like at the other fields.
    const SInt16 resolution = t->owner->resolution;
    const void* src = nullptr;
    switch (propertyID) {
        case kSequenceTrackProperty_LoopInfo: src = &t->loopInfo; break;
        case kSequenceTrackProperty_OffsetTime: src = &t->offset; break;
        case kSequenceTrackProperty_MuteStatus: src = &t->mute; break;
        case kSequenceTrackProperty_SoloStatus: src = &t->solo; break;
        case kSequenceTrackProperty_AutomatedParameters: src = &t->automatedParameters; break;
        case kSequenceTrackProperty_TrackLength: src = &t->length; break;
        case kSequenceTrackProperty_TimeResolution: src = &resolution; break;
    }
    std::memcpy(outData, src, size);
    *ioLength = size;
    return noErr;
}

OSStatus MusicTrackSetProperty(MusicTrack track, UInt32 propertyID, const void* inData, UInt32 length) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackSetProperty");
    TrackObject* t = findTrack(track);
    const UInt32 size = propertySize(propertyID);
    // The length must equal the property size exactly, since a shorter or longer buffer is
    // refused.
    if (t == nullptr || inData == nullptr || size == 0 || length != size) return -50;
    switch (propertyID) {
        // Loop info, mute, solo and automated parameters are stored as given, without checks.
        case kSequenceTrackProperty_LoopInfo: std::memcpy(&t->loopInfo, inData, size); break;
        case kSequenceTrackProperty_OffsetTime: {
            double v;
            std::memcpy(&v, inData, size);
            if (!std::isfinite(v)) return -50;
            t->offset = v;
            break;
        }
        case kSequenceTrackProperty_MuteStatus: std::memcpy(&t->mute, inData, size); break;
        case kSequenceTrackProperty_SoloStatus: std::memcpy(&t->solo, inData, size); break;
        case kSequenceTrackProperty_AutomatedParameters: std::memcpy(&t->automatedParameters, inData, size); break;
        case kSequenceTrackProperty_TrackLength: {
            double v;
            std::memcpy(&v, inData, size);
            // The length may be set below the end of existing events; later inserts raise it again
            // through raiseLength.
            if (!std::isfinite(v) || v < 0.0 || v >= kMusicTimeStamp_EndOfTrack) return -50;
            t->length = v;
            break;
        }
        default: return -50;  // the time resolution is read-only
    }
    return noErr;
}

// ---- Range edits ----------------------------------------------------------------------------

namespace {

// Half-open: an event at `end` is outside the range.
bool inRange(const Event& e, MusicTimeStamp s, MusicTimeStamp end) { return e.time() >= s && e.time() < end; }

}  // namespace

OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackClear");
    TrackObject* t = findTrack(track);
    if (t == nullptr || !validRange(startTime, endTime)) return -50;
    for (std::uint32_t i = t->events.first(); i != kNone;) {
        // eraseEvent returns the following slot, so the loop neither skips nor revisits an event.
        // The track length is not changed.
        i = inRange(t->events.at(i), startTime, endTime) ? eraseEvent(*t, i) : t->events.next(i);
    }
    return noErr;
}

OSStatus MusicTrackCut(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackCut");
    TrackObject* t = findTrack(track);
    // The end must be finite because the span is subtracted from later events.
    if (t == nullptr || !validRange(startTime, endTime) || !std::isfinite(endTime)) return -50;
    const double span = endTime - startTime;
    for (std::uint32_t i = t->events.first(); i != kNone;) {
        Event& e = t->events.at(i);
        if (inRange(e, startTime, endTime)) {
            i = eraseEvent(*t, i);
        } else {
            // For example, cutting [2, 4) from events at 1, 3 and 5 erases 3 and moves 5 to 3.
            // Order is kept because shifted events stay at or after `startTime`, so no sort is
            // needed.
            if (e.time() >= endTime) e.setTime(e.time() - span);
            i = t->events.next(i);
        }
    }
    // A length of 6 becomes 4 and a length of 3 becomes 2, while a length at or below the start
    // stays.
    if (t->length >= endTime) t->length -= span;
    else if (t->length > startTime) t->length = startTime;
    return noErr;
}

OSStatus MusicTrackMoveEvents(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime,
                              MusicTimeStamp moveTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackMoveEvents");
    TrackObject* t = findTrack(track);
    if (t == nullptr || !validRange(startTime, endTime) || !std::isfinite(moveTime)) return -50;
    for (const Event& e : t->events) {
        // Every move is validated first, so a single event that would land below 0 or past the end
        // marker makes the call fail with nothing changed.
        if (inRange(e, startTime, endTime) && !validTime(e.time() + moveTime)) return -50;
    }
    for (Event& e : t->events) {
        if (inRange(e, startTime, endTime)) {
            e.setTime(e.time() + moveTime);
            raiseLength(*t, e);
        }
    }
    // The sort keeps every event in its slot, so iterators stay on their events.
    sortTrack(*t);
    return noErr;
}

namespace {

// A copy of events from a sequence that lacks events of its song into another sequence: the
// destination lacks them too (what it takes of that song is that song without them), so its
// files are refused as the source's are. Whatever range was copied, events or none: the
// left-out events have no place in the source that a range could leave behind. The source's
// count is its own left-out events plus those it took over from each song it copied from;
// the destination takes each of these per song of origin, and only what it lacks of that song
// beyond what earlier copies (straight or through another sequence) took over, so copies of
// one song count its events once. A song's events that come back into it add nothing.
void carryLeftOut(const SequenceObject& from, SequenceObject& to) {
    // For example, A has 3 own left-out events. Copying A into B gives B the entry {A, 3} and a
    // count of 3, and copying again adds nothing. Copying B into C finds no own events of B (3 -
    // 3), then takes {A, 3}, so C also counts 3.
    if (&from == &to || from.leftOut == 0) return;
    std::uint64_t carried = 0;
    for (const auto& origin : from.leftOutCarried) carried += origin.second;
    const auto takeOver = [&to](std::uintptr_t origin, std::uint64_t count) {
        if (origin == to.handle || count == 0) return;
        auto it = std::find_if(to.leftOutCarried.begin(), to.leftOutCarried.end(),
                               [origin](const auto& entry) { return entry.first == origin; });
        if (it == to.leftOutCarried.end()) it = to.leftOutCarried.insert(to.leftOutCarried.end(), {origin, 0});
        if (count <= it->second) return;
        to.leftOut += count - it->second;
        it->second = count;
    };
    const std::uint64_t before = to.leftOut;
    takeOver(from.handle, from.leftOut > carried ? from.leftOut - carried : 0);
    for (const auto& origin : from.leftOutCarried) takeOver(origin.first, origin.second);
    // Names are copied only when the destination's count actually grew.
    if (to.leftOut == before) return;
    for (const auto& name : from.leftOutNames) {
        if (to.leftOutNames.size() >= kMusicSequenceLeftOutNamed) break;
        to.leftOutNames.push_back(name);
    }
}

OSStatus copyRange(TrackObject* src, MusicTimeStamp s, MusicTimeStamp e, TrackObject* dst, MusicTimeStamp at,
                   bool shift) {
    // The kind and time of every copy are checked before anything changes.
    if (src == nullptr || dst == nullptr || !validRange(s, e) || !validTime(at)) return -50;
    // The events to copy and their new times, chosen before anything moves (the source may be
    // the destination). Their records stay where they are while the copies are made.
    struct Copy {
        const Event* from;
        MusicTimeStamp time;
    };
    std::vector<Copy> copies;
    for (const Event& ev : src->events) {
        if (!inRange(ev, s, e)) continue;
        if (checkKind(*dst, ev.type()) != noErr) return kAudioToolboxErr_InvalidEventType;
        // For example, s = 4, e = 8 and at = 10 put an event at 5 at 11.
        const MusicTimeStamp time = at + (ev.time() - s);
        if (!validTime(time)) return -50;
        copies.push_back({&ev, time});
    }
    if (shift) {
        if (!std::isfinite(e)) return -50;
        // Destination events at or after `at` move later by the span (4 in the example above), so
        // the copies fill the gap.
        const double span = e - s;
        for (const Event& ev : dst->events) {
            if (ev.time() >= at && !validTime(ev.time() + span)) return -50;
        }
        for (Event& ev : dst->events) {
            if (ev.time() >= at) {
                ev.setTime(ev.time() + span);
                raiseLength(*dst, ev);
            }
        }
    }
    // The copies go to the end, then one stable sort puts them in place: as inserting each in
    // turn after the events of its time or earlier would, in one pass over the track (copies in
    // order merge in linear time) instead of one walk from the end per copy.
    OSStatus status = noErr;
    for (const Copy& c : copies) {
        const std::uint32_t i = dst->events.append(c.time, c.from->type(), c.from->data(), c.from->size(),
                                                   c.from->place());
        if (i == kNone) {
            // The loop stops at the first event that cannot be stored. The copies already made
            // stay and are still sorted into place below.
            status = -50;  // the track can take no more events
            break;
        }
        dst->events.at(i).setEndPlace(c.from->endPlace());
        raiseLength(*dst, dst->events.at(i));
    }
    if (!copies.empty()) {
        sortTrack(*dst);
        // A counter for tests: each sort adds the whole destination size.
        music_sequence_registry::state().eventsReordered += dst->events.size();
    }
    // Runs whatever the status and however many events were copied, as the comment on carryLeftOut
    // states.
    if (src->owner != nullptr && dst->owner != nullptr) carryLeftOut(*src->owner, *dst->owner);
    return status;
}

}  // namespace

OSStatus MusicTrackMerge(MusicTrack sourceTrack, MusicTimeStamp sourceStartTime, MusicTimeStamp sourceEndTime,
                         MusicTrack destTrack, MusicTimeStamp destInsertTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackMerge");
    // A merge places the copies among the destination's events without moving them.
    return copyRange(findTrack(sourceTrack), sourceStartTime, sourceEndTime, findTrack(destTrack), destInsertTime,
                     false);
}

OSStatus MusicTrackCopyInsert(MusicTrack sourceTrack, MusicTimeStamp sourceStartTime, MusicTimeStamp sourceEndTime,
                              MusicTrack destTrack, MusicTimeStamp destInsertTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicTrackCopyInsert");
    // A copy-insert first moves later destination events by the span, then adds the copies.
    return copyRange(findTrack(sourceTrack), sourceStartTime, sourceEndTime, findTrack(destTrack), destInsertTime,
                     true);
}

// ---- Iteration ------------------------------------------------------------------------------

OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("NewMusicEventIterator");
    TrackObject* t = findTrack(track);
    if (t == nullptr || outIterator == nullptr) return -50;
    auto* it = new IteratorObject;
    it->track = t;
    // On an empty track the iterator starts past the end (kNone).
    it->position = t->events.first();
    it->handle = music_sequence_registry::enroll(music_sequence_registry::Kind::iterator, it);
    // Listed on the track so that erasing, clearing and disposing can update or dispose it.
    t->iterators.push_back(it);
    *outIterator = asPointer<OpaqueMusicEventIterator>(it->handle);
    return noErr;
}

OSStatus DisposeMusicEventIterator(MusicEventIterator iterator) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("DisposeMusicEventIterator");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr) return -50;
    music_sequence_registry::disposeIterator(it);
    return noErr;
}

OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, Boolean* outHasCurrentEvent) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorHasCurrentEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || outHasCurrentEvent == nullptr) return -50;
    *outHasCurrentEvent = it->position != kNone;
    return noErr;
}

OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, Boolean* outHasNextEvent) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorHasNextEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || outHasNextEvent == nullptr) return -50;
    *outHasNextEvent = it->position != kNone && it->track->events.next(it->position) != kNone;
    return noErr;
}

OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, Boolean* outHasPreviousEvent) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorHasPreviousEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || outHasPreviousEvent == nullptr) return -50;
    *outHasPreviousEvent = it->position != it->track->events.first();
    return noErr;
}

OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorNextEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr) return -50;
    // Stepping from the last event is allowed and leaves the iterator past the end; only stepping
    // from past the end fails.
    if (it->position == kNone) return kAudioToolboxErr_EndOfTrack;
    it->position = it->track->events.next(it->position);
    return noErr;
}

OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorPreviousEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr) return -50;
    const EventList& events = it->track->events;
    if (it->position == events.first()) return kAudioToolboxErr_StartOfTrack;
    // From past the end, one step back lands on the last event.
    it->position = it->position == kNone ? events.last() : events.prev(it->position);
    return noErr;
}

OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorSeek");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || std::isnan(time)) return -50;
    const EventList& events = it->track->events;
    std::uint32_t i = events.first();
    while (i != kNone && events.at(i).time() < time) i = events.next(i);
    it->position = i;
    return noErr;
}

namespace {

// The event info of an iterator's event (and its place), under the service lock.
OSStatus eventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp, MusicEventType* outEventType,
                   const void** outEventData, UInt32* outEventDataSize, MusicEventPlace* outPlace) {
    // The caller holds the lock. Both info calls share this hook name, so a failure set for
    // GetEventInfo also hits GetEventInfoAndPlace.
    QOV_INJECTED("MusicEventIteratorGetEventInfo");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr) return -50;
    if (it->position == kNone) return kAudioToolboxErr_EndOfTrack;
    const Event& e = it->track->events.at(it->position);
    if (outTimeStamp) *outTimeStamp = e.time();
    if (outEventType) *outEventType = e.type();
    if (outEventData) {
        auto& nulls = music_sequence_registry::state().nullPayloads;
        *outEventData = nulls > 0 ? nullptr : e.data();
        if (nulls > 0) --nulls;
    }
    if (outEventDataSize) *outEventDataSize = e.size();
    if (outPlace) *outPlace = {e.place(), e.endPlace()};
    return noErr;
}

}  // namespace

OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType, const void** outEventData,
                                        UInt32* outEventDataSize) {
    std::lock_guard lock(serviceLock());
    return eventInfo(iterator, outTimeStamp, outEventType, outEventData, outEventDataSize, nullptr);
}

OSStatus MusicEventIteratorGetEventPlace(MusicEventIterator iterator, MusicEventPlace* outPlace) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorGetEventPlace");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || outPlace == nullptr) return -50;
    if (it->position == kNone) return kAudioToolboxErr_EndOfTrack;
    const Event& e = it->track->events.at(it->position);
    *outPlace = {e.place(), e.endPlace()};
    return noErr;
}

OSStatus MusicEventIteratorGetEventInfoAndPlace(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                                MusicEventType* outEventType, const void** outEventData,
                                                UInt32* outEventDataSize, MusicEventPlace* outPlace) {
    std::lock_guard lock(serviceLock());
    return eventInfo(iterator, outTimeStamp, outEventType, outEventData, outEventDataSize, outPlace);
}

OSStatus MusicEventIteratorReadEvents(MusicEventIterator iterator, MusicEventInfo* outEvents, UInt32 capacity,
                                      UInt32* outCount) {
    std::lock_guard lock(serviceLock());
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    // A null buffer is allowed only with capacity 0, which reads nothing and leaves the iterator
    // where it is.
    if (it == nullptr || outCount == nullptr || (outEvents == nullptr && capacity > 0)) return -50;
    *outCount = 0;
    if (it->position == kNone) return noErr;
    const auto& s = music_sequence_registry::state();
    // Has no failure hook of its own, so the bulk read is refused while any failure or null
    // payload is armed. Callers must then read event by event, where those hooks apply.
    if (!s.failures.empty() || s.nullPayloads > 0) return kMusicEventIteratorErr_ReadOneByOne;
    const EventList& events = it->track->events;
    UInt32 n = 0;
    // The iterator advances past every event read, so repeated calls continue where the last one
    // stopped.
    for (; n < capacity && it->position != kNone; ++n, it->position = events.next(it->position)) {
        const Event& e = events.at(it->position);
        outEvents[n] = {e.time(), e.type(), e.size(), e.data(), {e.place(), e.endPlace()}};
    }
    *outCount = n;
    return noErr;
}

OSStatus MusicSequenceSetNextEventPlace(const MusicEventPlace* place) {
    // Takes no lock because nextPlace is per thread. Both places must be within
    // kMusicEventPlace_Max.
    if (place == nullptr || place->place > kMusicEventPlace_Max || place->endPlace > kMusicEventPlace_Max) return -50;
    nextPlace = *place;
    return noErr;
}

OSStatus MusicEventIteratorSetEventTime(MusicEventIterator iterator, MusicTimeStamp time) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorSetEventTime");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr || !validTime(time)) return -50;
    if (it->position == kNone) return kAudioToolboxErr_EndOfTrack;
    Event& e = it->track->events.at(it->position);
    e.setTime(time);
    raiseLength(*it->track, e);
    // The sort keeps slots, so this iterator stays on the moved event at its new position.
    sortTrack(*it->track);
    return noErr;
}

OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicEventIteratorDeleteEvent");
    IteratorObject* it = music_sequence_registry::findIterator(iterator);
    if (it == nullptr) return -50;
    if (it->position == kNone) return kAudioToolboxErr_EndOfTrack;
    // The iterator moves on to the event that followed, or past the end if it was the last.
    eraseEvent(*it->track, it->position);
    return noErr;
}

// ---- Dump -----------------------------------------------------------------------------------

namespace {

// The printed dump shows a payload whole up to this many bytes; a longer one shows its first
// bytes, then "…" and its size, so that printing a sequence holding megabytes of
// system-exclusive data stays short. The returned text (CAShowText) keeps every byte.
constexpr std::size_t kPrintedPayloadBytes = 64;

std::string hexBytes(const std::uint8_t* p, std::size_t n, std::size_t limit) {
    std::string s;
    const std::size_t shown = std::min(n, limit);
    // For example, 3 bytes print as "0A 0B 0C". With 100 bytes and a limit of 64, the first 64 are
    // printed, followed by " … (100 bytes)".
    for (std::size_t i = 0; i < shown; ++i) s += fmt::format("{}{:02X}", i ? " " : "", p[i]);
    if (shown < n) s += fmt::format(" … ({} bytes)", n);
    return s;
}

std::string describeEvent(const Event& e, std::size_t limit) {
    const std::uint8_t* d = e.data();
    std::string body;
    switch (e.type()) {
        case kMusicEventType_MIDINoteMessage: {
            body = fmt::format("note ch={} key={} vel={} rel={} dur={:.3f}", d[0], d[1], d[2], d[3], e.duration());
            break;
        }
        case kMusicEventType_MIDIChannelMessage:
            body = fmt::format("channel status={:02X} data1={} data2={}", d[0], d[1], d[2]);
            break;
        case kMusicEventType_ExtendedTempo: {
            double bpm;
            std::memcpy(&bpm, d, 8);
            body = fmt::format("tempo bpm={:.3f}", bpm);
            break;
        }
        case kMusicEventType_Meta: {
            std::uint32_t n;
            std::memcpy(&n, d + 4, 4);
            // The shown bytes are bounded by the stored size as well as by the length field.
            body = fmt::format("meta type={:02X} length={} [{}]", d[0], n, hexBytes(d + 8, std::min(n, e.size() - 8), limit));
            break;
        }
        case kMusicEventType_MIDIRawData:
        case kMusicEventType_User: {
            std::uint32_t n;
            std::memcpy(&n, d, 4);
            body = fmt::format("{} length={} [{}]", e.type() == kMusicEventType_User ? "user" : "raw", n,
                               hexBytes(d + 4, std::min(n, e.size() - 4), limit));
            break;
        }
        case kMusicEventType_ExtendedNote: {
            ExtendedNoteOnEvent x;
            std::memcpy(&x, d, sizeof x);
            body = fmt::format("extended note instrument={} group={} dur={:.3f} pitch={:.3f} vel={:.3f}",
                               x.instrumentID, x.groupID, x.duration, x.extendedParams.mPitch,
                               x.extendedParams.mVelocity);
            break;
        }
        case kMusicEventType_Parameter: {
            ParameterEvent p;
            std::memcpy(&p, d, sizeof p);
            body = fmt::format("parameter id={} scope={} element={} value={:.3f}", p.parameterID, p.scope, p.element,
                               p.value);
            break;
        }
        case kMusicEventType_AUPreset: {
            AUPresetEvent p;
            std::memcpy(&p, d, sizeof p);
            body = fmt::format("preset scope={} element={}", p.scope, p.element);
            break;
        }
        default: body = fmt::format("type {} size={}", e.type(), e.size()); break;
    }
    return fmt::format("    {:.3f}: {}\n", e.time(), body);
}

std::string describeTrack(const TrackObject& t, const std::string& name, std::size_t limit) {
    std::string s = fmt::format(
        "  {}: events={} length={:.3f} loop={{{:.3f}, {}}} offset={:.3f} mute={} solo={}\n", name, t.events.size(),
        t.length, t.loopInfo.loopDuration, t.loopInfo.numberOfLoops, t.offset, int(t.mute), int(t.solo));
    for (const Event& e : t.events) s += describeEvent(e, limit);
    return s;
}

std::string showText(void* object, std::size_t limit) {
    std::lock_guard lock(serviceLock());
    // Sequence handles are tried first, then track handles. Any other handle, an iterator's or a
    // player's included, gives an empty string, which CAShow turns into -50.
    if (SequenceObject* seq = findSequence(object)) {
        std::string s = fmt::format("MusicSequence: tracks={} resolution={}\n", seq->tracks.size(), seq->resolution);
        s += describeTrack(*seq->tempo, "tempo track", limit);
        for (std::size_t i = 0; i < seq->tracks.size(); ++i) {
            s += describeTrack(*seq->tracks[i], fmt::format("track {}", i), limit);
        }
        return s;
    }
    if (TrackObject* t = findTrack(object)) return describeTrack(*t, t->isTempo ? "tempo track" : "track", limit);
    return {};
}

}  // namespace

// The largest size_t as the limit means no payload is shortened.
std::string CAShowText(void* object) { return showText(object, static_cast<std::size_t>(-1)); }

OSStatus CAShow(void* object) {
    std::string text = showText(object, kPrintedPayloadBytes);
    if (text.empty()) return -50;
    writeOutput(text);
    return noErr;
}

// ---- Test hooks -----------------------------------------------------------------------------

namespace music_sequence_testing {

void failCall(std::string_view function, OSStatus status, int times, int skip) {
    std::lock_guard lock(serviceLock());
    // Appended after existing entries, and injectedFailure uses the first match, so a second entry
    // for the same function waits until the first is used up.
    music_sequence_registry::state().failures.push_back({std::string(function), status, times, skip});
}

void resetFailures() {
    std::lock_guard lock(serviceLock());
    music_sequence_registry::state().failures.clear();
    music_sequence_registry::state().nullPayloads = 0;
}

void nullPayloadOnGetEventInfo(int times) {
    std::lock_guard lock(serviceLock());
    // Replaces any count left over, without adding to it.
    music_sequence_registry::state().nullPayloads = times;
}

OSStatus insertEventOfType(MusicTrack track, MusicTimeStamp time, MusicEventType type, const void* record,
                           UInt32 size) {
    std::lock_guard lock(serviceLock());
    TrackObject* t = findTrack(track);
    // Skips the kind check, places and the per-type content checks. Only the time, the record and
    // EventList::storable are checked, so tests can put any event type on any track.
    if (t == nullptr || (record == nullptr && size > 0) || !validTime(time)) return -50;
    return insertSorted(*t, time, type, record, size);
}

std::uint64_t sequencesCreated() {
    std::lock_guard lock(serviceLock());
    return music_sequence_registry::state().sequencesCreated;
}

std::size_t liveObjects() {
    std::lock_guard lock(serviceLock());
    // Counts every live handle of every kind, players included.
    return music_sequence_registry::state().live.size();
}

std::uint64_t eventsReordered() {
    std::lock_guard lock(serviceLock());
    return music_sequence_registry::state().eventsReordered;
}

}  // namespace music_sequence_testing
