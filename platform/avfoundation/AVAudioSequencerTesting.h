// Test hooks for AVAudioSequencer: a manual clock and forced failures of loads and starts.
// Product code never includes this header.
#pragma once

#include <memory>

#include "platform/avfoundation/AVAudioSequencer.h"

namespace testing_support {

// A clock a test advances by hand (seconds).
class ManualSequencerClock {
public:
    void advance(double seconds) { *now_ += seconds; }
    double now() const { return *now_; }
    AVAudioSequencer::Clock function() const {
        return [now = now_] { return *now; };
    }

private:
    std::shared_ptr<double> now_ = std::make_shared<double>(0.0);
};

// [main-thread] The next `count` loads (file or bytes) of any sequencer fail.
void failNextSequencerLoads(int count = 1);
// [main-thread] The next `count` starts of any sequencer fail.
void failNextSequencerStarts(int count = 1);
// [main-thread] Cancels pending failures.
void clearSequencerFailures();

}  // namespace testing_support
