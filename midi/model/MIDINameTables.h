// The six global display-name lists of the MIDI library: status messages, control-change
// controllers, keys, General MIDI programs, General MIDI drum keys and meta events. Each is a
// plain list read by index, built once on first use and never changed. [any-thread]
// Their wording is their own, apart from the names of NoteNames.h.
#pragma once

#include <string>
#include <vector>

// 18 status-message names in capitals ("NOTE OFF" … "SYSTEM RESET").
const std::vector<std::string>& MIDIStatusNames();
// 128 controller names, index = controller number.
const std::vector<std::string>& MIDIControllerNames();
// 128 key names, index = key number ("C-2" … "G8").
const std::vector<std::string>& MIDIKeyNames();
// 128 General MIDI Level 1 program names, index = program-change value.
const std::vector<std::string>& MIDIPatchNames();
// 128 names: General MIDI percussion for keys 35–81, key names elsewhere.
const std::vector<std::string>& MIDIDrumNames();
// 18 meta-event names in capitals, in the order of the standard meta types.
const std::vector<std::string>& MIDIMetaNames();
