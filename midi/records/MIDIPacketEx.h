// A small mirror of the MIDI packet record: the same head (time stamp, length) followed by
// room for four data bytes, and `MyMIDIPacket`, which owns one, fills it from a byte array
// (at most four bytes; longer input is cut silently) and hands out its address typed as a
// `MIDIPacket`. Whoever views the record as a MIDIPacket reads only `length` (<= 4) bytes.
// Used on the thread that made them. [any-thread]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiotoolbox/MIDIPacket.h"

#pragma pack(push, 4)
struct MIDIPacketEx {
    std::uint64_t timeStamp = 0;
    std::uint16_t length = 0;
    std::array<std::uint8_t, 4> data{};

    MIDIPacketEx() = default;
    // [any-thread] Stores the values as given (the caller keeps `length` <= 4).
    MIDIPacketEx(std::uint64_t timeStamp_, std::uint16_t length_, std::array<std::uint8_t, 4> data_)
        : timeStamp(timeStamp_), length(length_), data(data_) {}
};
#pragma pack(pop)

static_assert(offsetof(MIDIPacketEx, timeStamp) == offsetof(MIDIPacket, timeStamp));
static_assert(offsetof(MIDIPacketEx, length) == offsetof(MIDIPacket, length));
static_assert(offsetof(MIDIPacketEx, data) == offsetof(MIDIPacket, data));
static_assert(sizeof(MIDIPacketEx) == 16);

class MyMIDIPacket final {
    MIDIPacketEx ext_{};

public:
    // [any-thread] The first min(n, 4) bytes of `data`; `length` = that count; time stamp 0.
    static std::shared_ptr<MyMIDIPacket> make(const std::vector<std::uint8_t>& data);

    MyMIDIPacket(const MyMIDIPacket&) = delete;
    MyMIDIPacket& operator=(const MyMIDIPacket&) = delete;

    MIDIPacketEx ext() const { return ext_; }
    void setExt(const MIDIPacketEx& value) { ext_ = value; }
    MIDIPacketEx& modifyExt() { return ext_; }

    MIDIPacket* const MIDIPacketPtr;
    std::uint8_t* const dataPtr;

private:
    MyMIDIPacket() : MIDIPacketPtr(reinterpret_cast<MIDIPacket*>(&ext_)), dataPtr(ext_.data.data()) {}
};
