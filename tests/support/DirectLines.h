// Test helper: the lines printed at once (not through the main queue) from its construction on;
// lines queued by earlier work are flushed before capture starts.
#pragma once

#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace testing_support {

class DirectLines {
public:
    std::vector<std::string> take() {
        std::vector<std::string> lines = out_.lines();
        out_.clear();
        return lines;
    }

private:
    struct Flushed {
        Flushed() { drainMainQueue(); }
    } flushed_;
    CapturedOutput out_;
};

}  // namespace testing_support
