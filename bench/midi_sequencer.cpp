// Cost of one 512-frame render cycle of the live sequencer playing a dense file: 16 channels
// of short notes, sped up so that about 100 file events fall due in every cycle. The counter
// "events" is the average number of records each cycle hands out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "midi/live/AUMIDISequencer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"

namespace {

std::string fixture(const char* name) { return std::string(QOV_SEQUENCER_FIXTURES) + "/" + name; }

void BM_SequencerCycle512(benchmark::State& state) {
    AUMIDISequencer sequencer;
    sequencer.isLooping = true;
    if (!sequencer.loadMIDIFile(URL::fileURL(fixture("dense.mid")), true)) {
        state.SkipWithError("dense.mid could not be loaded");
        return;
    }
    sequencer.setTempoFactor(static_cast<double>(state.range(0)) / 10.0);
    sequencer.start(512);
    setCurrentThreadIsRealtime(true);
    AUEventSampleTime time = 512;
    long records = 0;
    long cycles = 0;
    for (auto _ : state) {
        for (const AURenderEvent* e = sequencer.process(time, 512); e; e = e->head.next) ++records;
        time += 512;
        ++cycles;
    }
    setCurrentThreadIsRealtime(false);
    state.counters["events"] = benchmark::Counter(static_cast<double>(records) / static_cast<double>(cycles));
}

}  // namespace

// Tempo factor ×10: 1.0 (about 11 events per cycle) and 9.2 (about 100).
BENCHMARK(BM_SequencerCycle512)->Arg(10)->Arg(92);
