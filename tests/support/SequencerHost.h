// Test host for the live MIDI sequencer: fixture files, a recording delegate, and a simulated
// render loop that calls process() cycle after cycle and keeps what each chain held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"

namespace testing_support {

// A fixture of tests/fixtures/sequencer.
inline URL sequencerFixture(const std::string& name) { return URL::fileURL(fixturePath("sequencer/" + name)); }

// What one record of a chain held.
struct SentEvent {
    std::int64_t cycle = 0;  // index of the cycle that sent it
    AUEventSampleTime time = 0;
    std::uint8_t type = 0;
    std::uint8_t cable = 0;
    std::vector<std::uint8_t> bytes;  // every byte the length names
    bool operator==(const SentEvent&) const = default;
};

inline std::vector<SentEvent> walkChain(const AURenderEvent* head, std::int64_t cycle = 0) {
    std::vector<SentEvent> out;
    for (const AURenderEvent* e = head; e; e = e->head.next) {
        const AUMIDIEvent& m = e->MIDI;
        SentEvent s;
        s.cycle = cycle;
        s.time = m.eventSampleTime;
        s.type = static_cast<std::uint8_t>(m.eventType);
        s.cable = m.cable;
        s.bytes.assign(m.data, m.data + m.length);
        out.push_back(std::move(s));
    }
    return out;
}

class RecordingSequencerDelegate : public AUMIDISequencerDelegate {
public:
    void onSequencerEnd() override { ++ends; }
    void onSequencerLoop(std::int64_t loopCount) override { loops.push_back(loopCount); }
    void onSequencerLoad() override { ++loads; }
    int ends = 0;
    int loads = 0;
    std::vector<std::int64_t> loops;
};

// Counts only, in atomics: usable while a render thread calls back, and allocating nothing, so
// tests of the render cycle's allocations count none against it.
struct CountingSequencerDelegate : AUMIDISequencerDelegate {
    void onSequencerEnd() override { ends.fetch_add(1, std::memory_order_relaxed); }
    void onSequencerLoop(std::int64_t) override { loops.fetch_add(1, std::memory_order_relaxed); }
    void onSequencerLoad() override { loads.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> ends{0}, loops{0}, loads{0};
};

// Runs `cycles` render cycles of `frames` frames from `start`; every chain is checked for
// order (ascending time) and for stamps inside the cycle (or immediate) by the caller through
// the returned events.
struct HostRun {
    std::vector<SentEvent> events;
    bool sorted = true;
    bool inWindow = true;
};

inline HostRun runHost(AUMIDISequencer& sequencer, AUEventSampleTime start, std::int64_t frames, std::int64_t cycles,
                       std::int64_t firstCycle = 0) {
    HostRun run;
    for (std::int64_t c = 0; c < cycles; ++c) {
        const AUEventSampleTime time = start + c * frames;
        const auto chain = walkChain(sequencer.process(time, frames), firstCycle + c);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (i > 0 && chain[i].time < chain[i - 1].time) run.sorted = false;
            const bool immediate = chain[i].time == AUEventSampleTimeImmediate;
            if (!immediate && (chain[i].time < time || chain[i].time > time + frames)) run.inWindow = false;
        }
        run.events.insert(run.events.end(), chain.begin(), chain.end());
    }
    return run;
}

}  // namespace testing_support
