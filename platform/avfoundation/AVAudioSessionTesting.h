// Test hook for the audio session: make its next calls fail, to reach the callers' error
// paths. Product code never includes this header.
#pragma once

#include "platform/avfoundation/AVAudioSession.h"

// [any-thread] The next `count` calls of the shared session fail with `error`.
void testingFailNextAudioSessionCalls(int count, Error error);

namespace testing_support {
inline void failNextAudioSessionCalls(int count, Error error) { testingFailNextAudioSessionCalls(count, std::move(error)); }
}  // namespace testing_support
