#include "midi/model/SystemExclusiveEvent.h"

#include "common/Logging.h"
#include "midi/model/MIDIModelText.h"

void SystemExclusiveEvent::dumpout() const {
    safeprint("\t\ttype: " + std::to_string(type) + ".");
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    safeprint("\t\tdata: " + decimalByteList(data) + ".");
    safeprint("\t\thexadecimal: " + toHex() + ".");
}
