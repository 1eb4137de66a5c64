/*
 * Stores MIDI playback events in fixed-size chunks of slots. Each slot keeps up to three bytes
 * inline, and longer messages keep their full bytes in a shared byte buffer reached through
 * payload records. Events are added with append, then ordered with sortByTime, which
 * firstAtOrAfter's search needs. toEventList turns the list into shared records that live in one
 * block.
 */
#include "midi/sequence/PlaybackList.h"

#include <algorithm>
#include <cstring>

#include "midi/records/AUMIDIEventEx.h"

namespace {

// The records of one toEventList() call, made in one block; the list's shared pointers share
// the block's ownership.
class RecordBlock {
public:
    explicit RecordBlock(std::size_t capacity) : records_(allocator().allocate(capacity)), capacity_(capacity) {}
    // Destroys only the size_ records that were constructed, then frees the whole raw block.
    ~RecordBlock() {
        std::destroy_n(records_, size_);
        allocator().deallocate(records_, capacity_);
    }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    // Constructs the next record in place; callers must not exceed the capacity, as no bound is
    // checked.
    template <class... Args>
    AUMIDIEventEx& emplace(Args&&... args) {
        AUMIDIEventEx* record = std::construct_at(records_ + size_, std::forward<Args>(args)...);
        ++size_;
        return *record;
    }

private:
    static std::allocator<AUMIDIEventEx> allocator() { return {}; }
    AUMIDIEventEx* records_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace

PlaybackList::PlaybackList(const PlaybackList& other)
    : size_(other.size_), payloads_(other.payloads_), bytes_(other.bytes_), skipped_(other.skipped_) {
    chunks_.reserve(other.chunks_.size());
    for (std::size_t c = 0; c < other.chunks_.size(); ++c) {
        // Only filled slots are copied, so the last chunk copies what remains.
        const std::size_t n = std::min(kChunkSize, size_ - c * kChunkSize);
        chunks_.push_back(std::make_unique_for_overwrite<Event[]>(kChunkSize));
        std::copy_n(other.chunks_[c].get(), n, chunks_.back().get());
    }
}

PlaybackList& PlaybackList::operator=(const PlaybackList& other) {
    // Copies into a temporary first, so a throw while copying leaves this list as it was.
    if (this != &other) *this = PlaybackList(other);
    return *this;
}

// Lower-bound search over time-sorted slots: times 0,10,10,20 with time 10 give 1; an empty list
// gives 0.
std::size_t PlaybackList::firstAtOrAfter(AUEventSampleTime time) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if ((*this)[mid].time < time) low = mid + 1;
        else high = mid;
    }
    return low;
}

void PlaybackList::appendSlot(const Event& event) {
    // A chunk is added only on a chunk boundary with every chunk full; the mask test needs
    // kChunkSize to be a power of two.
    if ((size_ & (kChunkSize - 1)) == 0 && size_ / kChunkSize == chunks_.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<Event[]>(kChunkSize));
    }
    (*this)[size_++] = event;
}

std::uint32_t PlaybackList::addPayload(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t meta,
                                       double duration) {
    Payload p;
    // Payload bytes sit back to back in bytes_, so the offset is the buffer's length before this
    // insert.
    p.offset = bytes_.size();
    p.count = count;
    p.meta = meta;
    p.duration = duration;
    if (count > 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
    payloads_.push_back(p);
    return static_cast<std::uint32_t>(payloads_.size() - 1);
}

void PlaybackList::append(const Event& event, const std::uint8_t* bytes, std::uint32_t count, std::uint8_t meta,
                          double duration) {
    Event e = event;
    std::memset(e.data, 0, sizeof e.data);
    if (bytes != nullptr) std::memcpy(e.data, bytes, std::min<std::uint32_t>(count, 3));
    // The event's length, not count, decides: long messages keep bytes and duration in a payload,
    // short ones keep duration in the slot.
    if (e.length > 3) {
        e.payload = addPayload(bytes, count, meta, duration);
    } else {
        e.duration = static_cast<float>(duration);
    }
    appendSlot(e);
}

void PlaybackList::sortByTime() {
    // Chunks are not contiguous, so slots are copied out; the stable sort keeps equal times in
    // insertion order.
    std::vector<Event> all;
    all.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) all.push_back((*this)[i]);
    std::stable_sort(all.begin(), all.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < size_; ++i) (*this)[i] = all[i];
}

void PlaybackList::setStatus(std::size_t i, std::uint8_t status) {
    Event& e = (*this)[i];
    e.data[0] = status;
    // A long message's payload gets the status too, so both copies agree.
    if (e.length > 3) {
        const Payload& p = payloads_[e.payload];
        if (p.count > 0) bytes_[p.offset] = status;
    }
}

void PlaybackList::shrink() {
    chunks_.shrink_to_fit();
    payloads_.shrink_to_fit();
    bytes_.shrink_to_fit();
}

std::vector<std::shared_ptr<AUMIDIEventEx>> PlaybackList::toEventList() const {
    std::vector<std::shared_ptr<AUMIDIEventEx>> list;
    if (size_ == 0) return list;
    // Each shared pointer aliases the one block, which is freed after the last record pointer
    // goes.
    auto block = std::make_shared<RecordBlock>(size_);
    list.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        const Event& e = (*this)[i];
        AUMIDIEventEx& record = block->emplace(e.type, dataAt(i), countAt(i), e.time);
        AUMIDIEvent header = record.event();
        header.reserved = e.reserved;
        header.length = e.length;
        header.cable = e.cable;
        // An inline event's record carries its three bytes as the slot holds them.
        if (e.length <= 3) std::memcpy(header.data, e.data, sizeof header.data);
        record.setEvent(header);
        record.beats = e.beats;
        record.duration = durationAt(i);
        record.meta = metaAt(i);
        record.id = static_cast<std::int64_t>(i);
        list.emplace_back(block, &record);
    }
    return list;
}
