/*
 * Writes the line's bytes, then a newline, to standard output.
 */
#include "midi/MIDILog.h"

#include <cstdio>

void midiLog(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}
