// Test helper for the MIDI model's dumps: collects what is written directly and what the main
// queue prints after it drains, with object addresses replaced by "ADDR" so transcripts can
// be compared exactly.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace testing_support {

class MidiTranscript {
public:
    MidiTranscript() { drainMainQueue(); out_.clear(); }
    // Drains the main queue, then returns every line so far (addresses scrubbed) and starts over.
    std::vector<std::string> take() {
        drainMainQueue();
        static const std::regex address("0x[0-9a-f]+>");
        std::vector<std::string> lines;
        for (const auto& line : out_.lines()) lines.push_back(std::regex_replace(line, address, "ADDR>"));
        out_.clear();
        return lines;
    }

private:
    CapturedOutput out_;
};

}  // namespace testing_support
