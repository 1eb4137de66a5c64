// One log line from the MIDI records and the monitor ([any-thread], never the render thread).
#pragma once

#include <string>

void midiLog(const std::string& line);
