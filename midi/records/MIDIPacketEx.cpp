/*
 * Builds a packet record from at most four bytes: six input bytes keep the first four and set
 * length 4, and two bytes set length 2.
 */
#include "midi/records/MIDIPacketEx.h"

#include <algorithm>

std::shared_ptr<MyMIDIPacket> MyMIDIPacket::make(const std::vector<std::uint8_t>& data) {
    std::shared_ptr<MyMIDIPacket> p(new MyMIDIPacket);
    const std::size_t n = std::min<std::size_t>(data.size(), 4);
    std::copy_n(data.begin(), n, p->ext_.data.begin());
    p->ext_.length = static_cast<std::uint16_t>(n);
    return p;
}
