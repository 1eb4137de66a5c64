// The system's sound library (ALSA) writes lines of its own to standard error when it finds no
// sound card ("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'" and a dozen more).
// The program says that once itself, in plain words (the note that the audio is discarded), so
// the library's lines are turned off before the sound device is first opened.
#pragma once

// [main-thread] Turns the sound library's own error lines off for the rest of the process.
// Does nothing when the library is not installed. Call before the audio output is opened.
void silenceSoundLibraryMessages();
