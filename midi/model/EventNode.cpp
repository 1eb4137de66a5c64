/*
 * Implements the event base's hex text, its seven-line dump and the status byte that joins
 * statusMask and channel.
 */
#include "midi/model/EventNode.h"

#include <cstdio>

#include "common/Logging.h"
#include "common/NumberText.h"
#include "midi/model/MIDIModelText.h"
#include "midi/model/PatternNode.h"
#include "midi/model/TrackNode.h"

std::string EventNode::toHex(std::uint8_t value) {
    char buf[8];
    // %2X pads to width two with a space; the longest result, "0xFF", fits the eight-byte buffer
    // together with its terminator.
    std::snprintf(buf, sizeof buf, "0x%2X", static_cast<unsigned>(value));
    return buf;
}

void EventNode::dumpBase() const {
    safeprint("\t\tpattern: " + optionalDescription(pattern) + ".");
    safeprint("\t\ttrack: " + optionalDescription(track) + ".");
    safeprint("\t\tuid: " + std::to_string(uid) + ".");
    safeprint("\t\tstatus mask: " + std::to_string(statusMask) + ".");
    safeprint("\t\tstatus byte: " + std::to_string(getStausByte()) + ".");
    safeprint("\t\tposition: " + numberText(position) + ".");
    safeprint("\t\tchannel: " + std::to_string(channel) + ".");
}

void EventNode::dumpout() const { dumpBase(); }

std::uint8_t EventNode::getStausByte() const {
    // Summed as unsigned so the sum cannot wrap: 0x90 + 3 gives 0x93, and tempo's 0 + 255 gives
    // 255, while 0x90 + 255 = 399 falls through and gives 0x9F.
    const unsigned sum = unsigned{statusMask} + unsigned{channel};
    if (sum <= 0xFF) return static_cast<std::uint8_t>(sum);
    const bool channelKind = statusMask >= 0x80 && statusMask <= 0xEF;
    const std::uint8_t status = channelKind ? static_cast<std::uint8_t>(statusMask | (channel & 0x0F)) : statusMask;
    safeprint("Warning: status mask " + std::to_string(statusMask) + " plus channel " + std::to_string(channel) +
              " is no status byte; using " + std::to_string(status) + ".");
    return status;
}
