// A dry read of a Standard MIDI File: whether the music-sequence service can load it, without
// touching any model. Loaders use it to keep their previous material when a file turns out to
// be unreadable (the model itself falls back to an empty sequence and cannot tell).
#pragma once

#include "platform/audiotoolbox/MusicSequence.h"

class URL;

// [caller's thread] noErr when the file at `url` loads with channels split to tracks, else the
// service's status.
OSStatus checkMIDIFile(const URL& url);
