// Fixed-capacity user-event record: its head has the byte layout of the music-track
// `MusicEventUserData` record (a 32-bit length, then the bytes), followed by an inline
// payload of 1024 bytes, so its address can be handed on as a complete user event. The
// wrapper MyMusicEventUserData owns one; the importer fills one from what a track iterator
// reports. No heap memory, no locks; used by one thread at a time. [any-thread]
//
// `length` is a plain number: readers take min(length, 1024) payload bytes. `ptr` holds the
// address `data` had when the record was initialised; copies keep that value, so it is never
// dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "midi/records/MIDIRawDataExtension.h"
#include "platform/audiotoolbox/MusicEventRecords.h"

struct MusicEventUserDataEx {
    // Read-only address field, set by the record's initialiser only.
    class SelfPointer {
    public:
        const MIDIRawDataExtension* get() const { return p_; }
        operator const MIDIRawDataExtension*() const { return p_; }

    private:
        friend struct MusicEventUserDataEx;
        explicit SelfPointer(const MIDIRawDataExtension* p) : p_(p) {}
        const MIDIRawDataExtension* p_;
    };

    std::uint32_t length = 0;
    MIDIRawDataExtension data{};
    SelfPointer ptr;

    // [any-thread] `length` 0, 1024 zero bytes, `ptr` the address of this record's `data`.
    MusicEventUserDataEx() : ptr(&data) {}

    // [any-thread] The valid payload: the first min(length, 1024) bytes of `data`.
    std::span<const std::uint8_t> payload() const {
        return {data.bytes.data(), length < MIDIRawDataExtension::kCapacity ? length : MIDIRawDataExtension::kCapacity};
    }
};

static_assert(std::is_standard_layout_v<MusicEventUserDataEx> && std::is_trivially_copyable_v<MusicEventUserDataEx>);
static_assert(offsetof(MusicEventUserDataEx, length) == offsetof(MusicEventUserData, length));
static_assert(offsetof(MusicEventUserDataEx, data) == offsetof(MusicEventUserData, data));
static_assert(offsetof(MusicEventUserDataEx, ptr) == 1032);
static_assert(sizeof(MusicEventUserDataEx) == 1040);

// [any-thread] Calls `body` once per byte element of a fixed-size byte aggregate (a byte
// array, std::array or span of bytes), in order. Other element types do not compile.
template <class Bytes, class Body>
void iterate(const Bytes& value, Body&& body) {
    for (const auto& element : value) {
        static_assert(std::is_same_v<std::remove_cvref_t<decltype(element)>, std::uint8_t>,
                      "iterate visits byte aggregates only");
        body(element);
    }
}
