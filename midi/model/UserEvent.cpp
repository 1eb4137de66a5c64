#include "midi/model/UserEvent.h"

#include <cstdio>
#include <cstring>

#include "common/Logging.h"
#include "midi/model/MIDIModelText.h"

std::string UserEvent::toHex() const {
    std::string out;
    out.reserve(data.size() * 3);
    char buf[8];
    for (const std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%2X ", static_cast<unsigned>(b));
        out.append(buf);
    }
    return out;
}

std::string UserEvent::toText() const { return byteCharacters(data); }

void UserEvent::setData(std::uint32_t /*len*/, const std::vector<std::uint8_t>& dat) {
    data.insert(data.end(), dat.begin(), dat.end());
    length = static_cast<std::uint32_t>(data.size());
}

void UserEvent::dumpPayload() const {
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    safeprint("\t\tdata: " + decimalByteList(data) + ".");
    safeprint("\t\thexadecimal: " + toHex() + ".");
    safeprint("\t\tverbose: " + toText() + ".");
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
