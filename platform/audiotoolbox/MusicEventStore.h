// Internal to the music-sequence service: how a track stores its events, and the plain content
// of a sequence that the Standard MIDI File codec reads into and writes from. Not for use
// outside platform/audiotoolbox. Called with the service lock held (or on content no
// sequence owns yet).
//
// A track's events live in 32-byte slots of its own `EventList`: the time, two links of the
// time-ordered chain (slot numbers), the event's place in the order of the file it was read
// from, the record's type and size (a note's size is always 8: its slot holds the place of its
// end there instead), and the record itself when it fits in 8 bytes (notes, channel messages,
// tempo events, short raw data); longer records get one heap block. Slots come from blocks
// that grow from 4 to 2048 slots (those of 2048 padded by 160 bytes, see kGrownPad) and never
// move, so a record stays at one 8-byte aligned address until its event is deleted, and a slot
// number names an event for as long as it lives (iterators hold one).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audiotoolbox/MusicSequence.h"

namespace music_sequence_store {

// No slot: the end of a chain, or an iterator past the end.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Places (MusicSequence.h): 0 is none; a place holds 24 bits.
inline constexpr std::uint32_t kNoPlace = 0;
inline constexpr std::uint32_t kMaxPlace = 0xFFFFFF;
// Event types a slot holds (6 bits), and the largest record size (26 bits): a payload of the
// file data cap with its header.
inline constexpr std::uint32_t kMaxStoredType = 63;
inline constexpr std::uint32_t kMaxStoredSize = (1u << 26) - 1;
static_assert(kMaxStoredSize >= kMusicSequenceMaxFileDataBytes + 8, "a record of the largest payload fits");

// The declared size of each record (what a reader may copy at most without looking at its
// length field). Stored records are zero-padded to at least this size.
constexpr std::uint32_t declaredRecordSize(MusicEventType type) {
    switch (type) {
        case kMusicEventType_ExtendedNote: return sizeof(ExtendedNoteOnEvent);
        case kMusicEventType_ExtendedTempo: return sizeof(ExtendedTempoEvent);
        case kMusicEventType_User: return sizeof(MusicEventUserData);
        case kMusicEventType_Meta: return sizeof(MIDIMetaEvent);
        case kMusicEventType_MIDINoteMessage: return sizeof(MIDINoteMessage);
        case kMusicEventType_MIDIChannelMessage: return sizeof(MIDIChannelMessage);
        case kMusicEventType_MIDIRawData: return sizeof(MIDIRawData);
        case kMusicEventType_Parameter: return sizeof(ParameterEvent);
        case kMusicEventType_AUPreset: return sizeof(AUPresetEvent);
        default: return 16;
    }
}

// One stored event. Made and destroyed only by its EventList.
class Event {
public:
    MusicTimeStamp time() const { return time_; }
    void setTime(MusicTimeStamp t) { time_ = t; }
    MusicEventType type() const { return kind_ & kTypeMask; }
    // The record's size as handed in (GetEventInfo reports it).
    std::uint32_t size() const { return isNote() ? kNoteSize : kind_ >> kTypeBits; }
    const std::uint8_t* data() const { return onHeap() ? reinterpret_cast<const std::uint8_t*>(heap_) : inline_; }
    std::uint8_t* data() { return onHeap() ? reinterpret_cast<std::uint8_t*>(heap_) : inline_; }

    // The event's place in the merged order of the file it was read from (kNoPlace: none).
    std::uint32_t place() const { return place_; }
    void setPlace(std::uint32_t p) { place_ = p; }
    // A note's end has a place of its own (kNoPlace for other kinds, or none known).
    std::uint32_t endPlace() const { return isNote() ? kind_ >> kTypeBits : kNoPlace; }
    void setEndPlace(std::uint32_t p) {
        if (isNote()) kind_ = (p << kTypeBits) | (kind_ & kTypeMask);
    }

    // Beats the event covers: a note's duration, 0 for every other kind.
    double duration() const {
        if (!isNote()) return 0.0;
        float d;
        std::memcpy(&d, inline_ + 4, sizeof d);
        return d;
    }

private:
    friend class EventList;
    static constexpr std::uint32_t kInline = 8;
    static constexpr std::uint32_t kTypeBits = 6;
    static constexpr std::uint32_t kTypeMask = (1u << kTypeBits) - 1;
    static constexpr std::uint32_t kNoteSize = 8;
    static_assert(kTypeMask == kMaxStoredType && (kMaxStoredSize >> (32 - kTypeBits)) == 0);
    static std::uint32_t stored(MusicEventType type, std::uint32_t size) {
        const std::uint32_t declared = declaredRecordSize(type);
        return size > declared ? size : declared;
    }
    bool isNote() const { return (kind_ & kTypeMask) == kMusicEventType_MIDINoteMessage; }
    bool onHeap() const { return stored(type(), size()) > kInline; }

    MusicTimeStamp time_;
    std::uint32_t prev_;
    std::uint32_t next_;
    std::uint32_t place_;
    // The type in the low 6 bits; above it the record's size, or a note's end place.
    std::uint32_t kind_;
    union {
        alignas(8) std::uint8_t inline_[kInline];
        std::uint64_t* heap_;
    };
};
static_assert(sizeof(Event) == 32, "an event slot is 32 bytes");

// The events of one track, in time order (equal times in insertion order), linked through
// their slots. Move-only.
class EventList {
public:
    EventList() = default;
    EventList(EventList&& other) noexcept { *this = std::move(other); }
    EventList& operator=(EventList&& other) noexcept {
        if (this != &other) {
            release();
            blocks_ = std::move(other.blocks_);
            head_ = std::exchange(other.head_, kNone);
            tail_ = std::exchange(other.tail_, kNone);
            count_ = std::exchange(other.count_, 0);
            used_ = std::exchange(other.used_, 0);
            free_ = std::exchange(other.free_, kNone);
        }
        return *this;
    }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;
    ~EventList() { release(); }

    std::uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t first() const { return head_; }
    std::uint32_t last() const { return tail_; }
    std::uint32_t next(std::uint32_t i) const { return at(i).next_; }
    std::uint32_t prev(std::uint32_t i) const { return at(i).prev_; }

    Event& at(std::uint32_t i) {
        const Place p = place(i);
        return blocks_[p.block][p.offset];
    }
    const Event& at(std::uint32_t i) const {
        const Place p = place(i);
        return blocks_[p.block][p.offset];
    }

    // True when a slot can hold a record of `type` and `size` bytes: a type number up to
    // kMaxStoredType, a size up to kMaxStoredSize, and a note record of exactly 8 bytes.
    static bool storable(MusicEventType type, std::uint32_t size) {
        return type <= kMaxStoredType && size <= kMaxStoredSize &&
               (type != kMusicEventType_MIDINoteMessage || size == Event::kNoteSize);
    }

    // Makes an event from `size` bytes of `record` (storable() must hold) and links it in
    // before `before` (kNone: at the end). Returns its slot, or kNone when no slot is left.
    std::uint32_t insertBefore(std::uint32_t before, MusicTimeStamp time, MusicEventType type, const void* record,
                               std::uint32_t size, std::uint32_t place = kNoPlace) {
        return insertBefore(before, time, type, record, size, nullptr, 0, place);
    }
    std::uint32_t append(MusicTimeStamp time, MusicEventType type, const void* record, std::uint32_t size,
                         std::uint32_t place = kNoPlace) {
        return insertBefore(kNone, time, type, record, size, nullptr, 0, place);
    }
    // The same with a record in two pieces: `head` then `tail`.
    std::uint32_t append(MusicTimeStamp time, MusicEventType type, const void* head, std::uint32_t headSize,
                         const void* tail, std::uint32_t tailSize, std::uint32_t place = kNoPlace) {
        return insertBefore(kNone, time, type, head, headSize, tail, tailSize, place);
    }

    // Unlinks and frees an event; returns the slot that followed it.
    std::uint32_t erase(std::uint32_t i) {
        Event& e = at(i);
        const std::uint32_t after = e.next_;
        (e.prev_ == kNone ? head_ : at(e.prev_).next_) = e.next_;
        (e.next_ == kNone ? tail_ : at(e.next_).prev_) = e.prev_;
        if (e.onHeap()) delete[] e.heap_;
        e.next_ = free_;
        free_ = i;
        --count_;
        return after;
    }

    void clear() {
        release();
        blocks_.clear();
    }

    // Stable sort by time that only relinks: every event keeps its slot and its address.
    // Linear on a chain already in order, n log r for r ordered runs; no extra memory.
    void sortByTime() {
        sortBy([](const Event& a, const Event& b) { return a.time_ < b.time_; });
    }

    // Stable sort by `less` (a strict order on the events it compares), relinking only.
    template <class Less>
    void sortBy(Less less) {
        if (count_ < 2) return;
        // Natural merge sort on the forward links: runs in order are merged like the digits of
        // a binary counter, bin k holding 2^k runs that all came before those of lower bins.
        std::uint32_t bins[32];  // fewer than 2^32 runs
        std::uint32_t top = 0;  // bins in use
        for (std::uint32_t& b : bins) b = kNone;
        std::uint32_t i = head_;
        while (i != kNone) {
            std::uint32_t runEnd = i;
            while (at(runEnd).next_ != kNone && !less(at(at(runEnd).next_), at(runEnd))) runEnd = at(runEnd).next_;
            const std::uint32_t rest = at(runEnd).next_;
            at(runEnd).next_ = kNone;
            std::uint32_t carry = i;
            std::uint32_t k = 0;
            for (; k < top && bins[k] != kNone; ++k) {
                carry = merge(bins[k], carry, less);
                bins[k] = kNone;
            }
            bins[k] = carry;
            if (k >= top) top = k + 1;
            i = rest;
        }
        std::uint32_t result = kNone;
        for (std::uint32_t k = 0; k < top; ++k) {
            if (bins[k] != kNone) result = result == kNone ? bins[k] : merge(bins[k], result, less);
        }
        // Back links and the tail.
        std::uint32_t before = kNone;
        for (std::uint32_t j = result; j != kNone; j = at(j).next_) {
            at(j).prev_ = before;
            before = j;
        }
        head_ = result;
        tail_ = before;
    }

    // Forward iteration over the events, in order.
    template <class List, class Value>
    class Cursor {
    public:
        Cursor(List* list, std::uint32_t i) : list_(list), i_(i) {}
        Value& operator*() const { return list_->at(i_); }
        Value* operator->() const { return &list_->at(i_); }
        Cursor& operator++() {
            i_ = list_->next(i_);
            return *this;
        }
        bool operator==(const Cursor& o) const { return i_ == o.i_; }
        std::uint32_t slot() const { return i_; }

    private:
        List* list_;
        std::uint32_t i_;
    };
    using iterator = Cursor<EventList, Event>;
    using const_iterator = Cursor<const EventList, const Event>;
    iterator begin() { return {this, head_}; }
    iterator end() { return {this, kNone}; }
    const_iterator begin() const { return {this, head_}; }
    const_iterator end() const { return {this, kNone}; }

private:
    // Blocks of 4, 8, ... 1024 slots, then of 2048 each.
    static constexpr std::uint32_t kFirstShift = 2;
    static constexpr std::uint32_t kGrowingBlocks = 9;
    static constexpr std::uint32_t kGrownStart = (1u << kFirstShift) * ((1u << kGrowingBlocks) - 1);  // 2044
    static constexpr std::uint32_t kGrownSize = 2048;
    // Unused slots after each block of 2048. Those blocks are 64 KiB, a multiple of the 4 KiB
    // span in which the first-level cache maps addresses to its sets: lists that grow together
    // (a file's tracks, read in merged order) would write at addresses of one set and evict each
    // other's recent events at every event. 160 bytes per block (0.24 %) put the blocks made one
    // after another nearly three cache lines apart, so each list's recent lines have sets of
    // their own.
    static constexpr std::uint32_t kGrownPad = 5;

    struct Place {
        std::uint32_t block;
        std::uint32_t offset;
    };
    static Place place(std::uint32_t i) {
        if (i < kGrownStart) {
            const auto b = static_cast<std::uint32_t>(std::bit_width((i >> kFirstShift) + 1) - 1);
            return {b, i - (1u << kFirstShift) * ((1u << b) - 1)};
        }
        return {kGrowingBlocks + (i - kGrownStart) / kGrownSize, (i - kGrownStart) % kGrownSize};
    }
    static std::uint32_t blockSize(std::size_t b) {
        return b < kGrowingBlocks ? (1u << kFirstShift) << b : kGrownSize;
    }

    // A slot for a new event (`slot` set to it), or kNone when none is left.
    std::uint32_t allocate(Event*& slot) {
        if (free_ != kNone) {
            const std::uint32_t i = free_;
            slot = &at(i);
            free_ = slot->next_;
            return i;
        }
        if (used_ == kNone - 1) return kNone;
        const Place p = place(used_);
        if (p.block == blocks_.size()) {
            const std::size_t b = blocks_.size();
            const std::uint32_t slots = blockSize(b) + (b >= kGrowingBlocks ? kGrownPad : 0);
            blocks_.push_back(std::unique_ptr<Event[]>(new Event[slots]));
        }
        slot = &blocks_[p.block][p.offset];
        return used_++;
    }

    std::uint32_t insertBefore(std::uint32_t before, MusicTimeStamp time, MusicEventType type, const void* head,
                               std::uint32_t headSize, const void* tail, std::uint32_t tailSize, std::uint32_t place) {
        Event* slot = nullptr;
        const std::uint32_t i = allocate(slot);
        if (i == kNone) return kNone;
        Event& e = *slot;
        const std::uint32_t size = headSize + tailSize;
        e.time_ = time;
        e.place_ = place;
        // A note's size is implied: the bits above its type hold its end's place, none yet.
        e.kind_ = type == kMusicEventType_MIDINoteMessage ? type : (size << Event::kTypeBits) | type;
        const std::uint32_t stored = Event::stored(type, size);
        std::uint8_t* dst = e.inline_;
        std::uint32_t room = Event::kInline;
        if (stored > Event::kInline) {
            room = (stored + 7) / 8 * 8;
            e.heap_ = new std::uint64_t[room / 8];
            dst = reinterpret_cast<std::uint8_t*>(e.heap_);
        } else {
            std::memset(dst, 0, Event::kInline);  // one store; the record goes over it
        }
        // The records of notes and channel messages (8 and 4 bytes, nearly every event) are
        // copied inline; other sizes through memcpy.
        if (headSize == 8) std::memcpy(dst, head, 8);
        else if (headSize == 4) std::memcpy(dst, head, 4);
        else if (headSize) std::memcpy(dst, head, headSize);
        if (tailSize) std::memcpy(dst + headSize, tail, tailSize);
        if (room > Event::kInline) std::memset(dst + size, 0, room - size);
        link(i, before);
        return i;
    }

    // Merges two chains linked forward only; where neither is less `a` (the earlier events)
    // goes first.
    template <class Less>
    std::uint32_t merge(std::uint32_t a, std::uint32_t b, Less& less) {
        std::uint32_t first = kNone;
        std::uint32_t* tail = &first;
        while (a != kNone && b != kNone) {
            if (less(at(b), at(a))) {
                *tail = b;
                tail = &at(b).next_;
                b = *tail;
            } else {
                *tail = a;
                tail = &at(a).next_;
                a = *tail;
            }
        }
        *tail = a != kNone ? a : b;
        return first;
    }

    void link(std::uint32_t i, std::uint32_t before) {
        Event& e = at(i);
        e.next_ = before;
        e.prev_ = before == kNone ? tail_ : at(before).prev_;
        (e.prev_ == kNone ? head_ : at(e.prev_).next_) = i;
        (before == kNone ? tail_ : at(before).prev_) = i;
        ++count_;
    }

    // Frees the heap records and forgets every event (the blocks stay until clear()).
    void release() {
        for (std::uint32_t i = head_; i != kNone;) {
            Event& e = at(i);
            if (e.onHeap()) delete[] e.heap_;
            i = e.next_;
        }
        head_ = tail_ = free_ = kNone;
        count_ = used_ = 0;
    }

    std::vector<std::unique_ptr<Event[]>> blocks_;
    std::uint32_t head_ = kNone;
    std::uint32_t tail_ = kNone;
    std::uint32_t count_ = 0;
    std::uint32_t used_ = 0;  // slots handed out so far (free or not)
    std::uint32_t free_ = kNone;
};

// The stored events of a track and its length.
struct TrackContent {
    EventList events;
    MusicTimeStamp length = 0.0;
};

struct SequenceContent {
    std::int16_t resolution = 480;
    TrackContent tempo;
    std::vector<TrackContent> tracks;
    // Note-offs that ended no sounding note, and notes no note-off ended.
    std::uint64_t strayNoteOffs = 0;
    std::uint64_t unendedNotes = 0;
};

// A read-only view of one track for the writer: events in order, each by address.
struct TrackView {
    std::vector<const Event*> events;
    MusicTimeStamp length = 0.0;
};

// A track for the writer as stored.
struct TrackRef {
    const EventList* events = nullptr;
    MusicTimeStamp length = 0.0;
};

}  // namespace music_sequence_store
