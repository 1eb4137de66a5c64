#include "midi/model/UserEvent.h"

#include <cstring>

#include "common/Logging.h"
#include "midi/model/MIDIModelText.h"

std::string UserEvent::toHex() const { return hexByteText(data); }

std::string UserEvent::toText() const { return byteCharacters(data); }

void UserEvent::setData(std::uint32_t /*len*/, const std::vector<std::uint8_t>& dat) {
    data.insert(data.end(), dat.begin(), dat.end());
    length = static_cast<std::uint32_t>(data.size());
}

void UserEvent::dumpPayload() const {
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    // A long payload is cut to its first bytes and its size.
    safeprint("\t\tdata: " + dumpedDecimal(data) + ".");
    safeprint("\t\thexadecimal: " + dumpedHex(data) + ".");
    safeprint("\t\tverbose: " + dumpedCharacters(data) + ".");
}

void UserEvent::dumpout() const {
    dumpBase();
    dumpPayload();
}

// Both conversions go through a two-byte working copy of (msb, lsb) in memory order, which
// `ptr` designates while they run.
std::uint16_t PitchBend::getIntValue() {
    std::uint8_t pair[2] = {msb, lsb};
    std::uint16_t work = static_cast<std::uint16_t>(pair[0] | (pair[1] << 8));
    ptr = &work;
    value = *ptr;
    ptr = nullptr;
    return value;
}

void PitchBend::setIntValue(std::uint16_t v) {
    std::uint16_t work = v;
    ptr = &work;
    value = *ptr;
    msb = static_cast<std::uint8_t>(*ptr & 0xFF);
    lsb = static_cast<std::uint8_t>(*ptr >> 8);
    ptr = nullptr;
}
