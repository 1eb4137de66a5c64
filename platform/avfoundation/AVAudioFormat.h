// Audio format descriptions as the AVFoundation layer presents them. The class is defined with
// the audio-unit busses that carry it (audiotoolbox), so the dependency points one way:
// avfoundation builds on audiotoolbox, never the reverse.
#pragma once

#include "platform/audiotoolbox/AVAudioFormat.h"
