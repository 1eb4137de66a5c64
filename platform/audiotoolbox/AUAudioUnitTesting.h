// Test hooks for the audio-unit base: make the next unit constructions fail with a given error,
// as the platform does when it cannot make a unit. Product code never includes this header.
#pragma once

#include "platform/foundation/Error.h"

namespace testing_support {

// [any-thread] The next `count` AUAudioUnit constructions (any thread) report `error`.
void failNextAudioUnitConstructions(Error error, int count = 1);
// [any-thread] Cancels pending failures.
void clearAudioUnitConstructionFailures();

}  // namespace testing_support
