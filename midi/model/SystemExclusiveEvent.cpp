#include "midi/model/SystemExclusiveEvent.h"

#include "common/Logging.h"
#include "midi/model/MIDIModelText.h"

void SystemExclusiveEvent::dumpout() const {
    safeprint("\t\ttype: " + std::to_string(type) + ".");
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    // A long payload is cut to its first bytes and its size.
    safeprint("\t\tdata: " + dumpedDecimal(data) + ".");
    safeprint("\t\thexadecimal: " + dumpedHex(data) + ".");
}
