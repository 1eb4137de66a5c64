/*
 * Builds and manages the single block each record owns. allocate() picks the inline buffer or a
 * zero-filled heap block and zeroes the header, and writeHeader() copies a prepared header into
 * it. Each constructor then copies its data bytes from offset 21. Byte counts pass through
 * fitLength(), so the header's 16-bit length matches the data count and any excess is recorded in
 * cutBytes. InitializeWith() refills an existing block in place without allocating, and the text
 * helpers read only the first datacount_ bytes.
 */
#include "midi/records/AUMIDIEventEx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/Logging.h"

namespace {

// The header's length field counts at most this many bytes; longer data are cut there so the
// header and the record always agree.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint16_t>::max();

// Example: 70000 bytes give 65535, so the caller's cutBytes becomes 70000 - 65535 = 4465; counts
// of 65535 or fewer pass through unchanged.
std::size_t fitLength(std::size_t n) {
    if (n <= kMaxLength) return n;
    safeprint(fmt::format("AUMIDIEventEx::init() : WARNING: {} data bytes do not fit one event; keeping the first {}.", n,
                        kMaxLength));
    return kMaxLength;
}

AUMIDIEvent makeHeader(AURenderEventType type, AUEventSampleTime time, std::size_t n) {
    // Value-initialising first zeroes every field not set below, since all 24 bytes are later
    // copied into the block.
    AUMIDIEvent h{};
    h.next = nullptr;
    h.eventSampleTime = time;
    h.eventType = type;
    h.reserved = 0;
    // The narrowing cast is exact because every caller passes either a count already limited by
    // fitLength or zero.
    h.length = std::uint16_t(n);
    h.cable = 0;
    return h;
}

}  // namespace

void AUMIDIEventEx::allocate(std::size_t n) {
    capacity_ = std::uint32_t(n);
    // Up to kInlineBytes data bytes fit in the inline buffer, so the record owns no heap memory,
    // which the destructor checks through onHeap().
    if (n <= kInlineBytes) {
        std::memset(inline_, 0, sizeof inline_);
        mem_ = inline_;
    } else {
        // The block is header plus n, so the data area starting at offset 21 holds n + 3 bytes and
        // ends with three zero bytes.
        mem_ = new std::uint8_t[kHeaderSize + n]();  // zero-filled
    }
    // Starts a header object's lifetime at the block's start with every field zero; constructors
    // then overwrite it through writeHeader.
    new (mem_) AUMIDIEvent{};
    // datacount_ is the requested count even below three, while the header's inline data always
    // has three slots.
    datacount_ = std::uint32_t(n);
}

AUMIDIEventEx::~AUMIDIEventEx() {
    if (onHeap()) delete[] mem_;
}

// Copies all 24 bytes, so the three inline data bytes are replaced by h's along with the other
// fields.
void AUMIDIEventEx::writeHeader(const AUMIDIEvent& h) { std::memcpy(mem_, &h, kHeaderSize); }

AUMIDIEventEx::AUMIDIEventEx(AURenderEventType type, const std::vector<std::uint8_t>& bytes, std::uint32_t length,
                             AUEventSampleTime time) {
    // Only a warning: the record follows bytes.size(), so a length of 5 with 3 bytes yields a
    // 3-byte record.
    if (std::size_t(length) != bytes.size()) {
        safeprint(fmt::format("WARNING: The length parameter {} is not equal to the data length {}.", length,
                            bytes.size()));
    }
    const std::size_t n = fitLength(bytes.size());
    cutBytes = bytes.size() - n;
    allocate(n);
    writeHeader(makeHeader(type, time, n));
    // Copying starts at offset 21, so the first three bytes land in the header's inline data and
    // the rest follow the header in the block.
    if (n) std::memcpy(data(), bytes.data(), n);
}

AUMIDIEventEx::AUMIDIEventEx(AUEventSampleTime time)
    : AUMIDIEventEx(AURenderEventType::MIDI, std::vector<std::uint8_t>{0, 0, 0}, 3, time) {}

AUMIDIEventEx::AUMIDIEventEx(AURenderEventType type, const std::uint8_t* raw, std::uint32_t length,
                             AUEventSampleTime time) {
    // A null raw yields an empty record with cutBytes 0, whatever length says.
    const std::size_t n = raw ? fitLength(length) : 0;
    cutBytes = raw ? length - n : 0;
    allocate(n);
    writeHeader(makeHeader(type, time, n));
    if (n) std::memcpy(data(), raw, n);
}

AUMIDIEventEx::AUMIDIEventEx(const AUMIDIEvent& ev, std::uint16_t length) {
    // No fitLength here: length is already 16 bits and cannot exceed the header field.
    allocate(length);
    AUMIDIEvent h = ev;
    h.length = length;
    writeHeader(h);
    // The bytes past the inline three live after the caller's header; the inline three are
    // taken from the header itself.
    if (length > 3) std::memcpy(data() + 3, reinterpret_cast<const std::uint8_t*>(&ev) + kHeaderSize, length - 3u);
}

AUMIDIEventEx::AUMIDIEventEx(const AUMIDIEventEx& e) : cutBytes(e.cutBytes) {
    const std::size_t n = e.datacount_;
    allocate(n);
    AUMIDIEvent h = e.event();
    h.length = std::uint16_t(n);
    // Inline data are cleared first so that, with n under three, the unused inline slots are zero
    // rather than e's bytes.
    std::memset(h.data, 0, sizeof h.data);
    writeHeader(h);
    // e's data area holds at least max(n, 3) bytes, ours n + 3.
    if (n) std::memcpy(data(), e.data(), n);
}

AUMIDIEventEx::AUMIDIEventEx(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = fitLength(bytes.size());
    cutBytes = bytes.size() - n;
    allocate(n);
    // System-exclusive records made here always carry sample time 0.
    writeHeader(makeHeader(AURenderEventType::MIDISysEx, 0, n));
    if (n) std::memcpy(data(), bytes.data(), n);
}

AUMIDIEvent AUMIDIEventEx::event() const {
    AUMIDIEvent h;
    std::memcpy(&h, mem_, kHeaderSize);
    return h;
}

void AUMIDIEventEx::setEvent(const AUMIDIEvent& h) { writeHeader(h); }

std::vector<std::uint8_t> AUMIDIEventEx::array() const { return {data(), data() + datacount_}; }

bool AUMIDIEventEx::InitializeWith(const AUMIDIEvent& aumi) {
    const std::uint32_t L = aumi.length;
    // Check before touching anything: a refused event leaves the record as it was.
    if (L > MAXBYTES || (L > 3 && L > capacity())) return false;
    writeHeader(aumi);
    if (L > 3) {
        const auto* src = reinterpret_cast<const std::uint8_t*>(&aumi) + kDataOffset;
        std::uint8_t* dst = data();
        // i counts from the data start on both sides, so src[i] is the event's byte i, read from
        // the memory following the caller's header.
        for (std::uint32_t i = 3; i < L; ++i) dst[i] = src[i];
    }
    // The whole event fit, so nothing was cut.
    datacount_ = L;
    cutBytes = 0;
    return true;
}

std::string AUMIDIEventEx::toHex() const {
    std::string s;
    // "{:2X}" pads to width 2 with a space: byte 0x05 gives " 5" and 0x7F gives "7F", with no
    // separator between bytes.
    for (std::uint32_t i = 0; i < datacount_; ++i) s += fmt::format("{:2X}", data()[i]);
    return s;
}

std::string AUMIDIEventEx::toText() const {
    std::string s;
    // Each byte becomes one char as it is, zeros and non-printing values included.
    for (std::uint32_t i = 0; i < datacount_; ++i) s += char(data()[i]);
    return s;
}
