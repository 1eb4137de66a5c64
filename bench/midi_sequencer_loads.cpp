// Memory of the live sequencer over repeated loads: a host loads a file again and again
// (forced, or pending for the loop restart), with no render cycle between the loads or with one
// after each. A load that a newer one supersedes before a render cycle took it is freed at once,
// so the sequencer holds about two loads' worth however many loads come.
//
// Case BM_SequencerRepeatedLoads/events:N/pending:P/cycles:C: 7 loads of a file of N events
// (smf_files.h), forced (P = 0) or pending (P = 1: the first one forced, the others waiting for
// the loop restart), with C render cycles after each load (0 or 1).
//
// Counters (memory: the live heap through a replaced operator new, each block charged at what
// malloc holds for it; per event of the file):
//   peak MB            highest live heap during the loads, from the empty sequencer on
//   peak bytes/event   the same per event of one file
//   kept bytes/event   what the sequencer holds after the last load
//   loads held         kept after the last load / kept after the first (about 1 for forced
//                      loads, 2 for pending ones: what plays and what waits)
//
//   taskset -c 6 build/bench/bench_midi_sequencer_loads
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/heap_meter.h"
#include "bench/load_bench_support.h"
#include "bench/smf_files.h"
#include "midi/live/AUMIDISequencer.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/URL.h"

QOV_HEAP_METER_DEFINITIONS

namespace {

constexpr int kLoads = 7;

const bool steadyHeap = load_bench::keepFreedMemory(0x7FFFFFFF);

// The loads print diagnostics; the benchmark drops them.
const bool quiet = [] {
    setLineSink([](OutputStream, std::string_view) {});
    return true;
}();

const std::string& folder() {
    static const load_bench::TempFolder made("qov-sequencer-loads");
    return made.path();
}

load_bench::File fileOf(std::size_t events) {
    static std::map<std::size_t, load_bench::File> made;
    auto it = made.find(events);
    if (it != made.end()) return it->second;
    const load_bench::File f = load_bench::writeFile(folder() + "/song-" + std::to_string(events) + ".mid",
                                                     smf_bench::makeFile(events, false));
    made.emplace(events, f);
    return f;
}

void BM_SequencerRepeatedLoads(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const bool pending = state.range(1) != 0;
    const auto cycles = state.range(2);
    const URL url = URL::fileURL(fileOf(events).path);
    long long peak = 0, kept = 0, keptFirst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sequencer = std::make_unique<AUMIDISequencer>();
        sequencer->isLooping = true;
        testing_support::drainMainQueue();
        state.ResumeTiming();
        const long long before = heap_meter::startPeak();
        AUEventSampleTime time = 0;
        for (int load = 0; load < kLoads; ++load) {
            if (!sequencer->loadMIDIFile(url, load == 0 || !pending)) {
                state.SkipWithError("the file did not load");
                return;
            }
            for (long c = 0; c < cycles; ++c, time += 512) sequencer->process(time, 512);
            if (load == 0) keptFirst = heap_meter::live() - before;
        }
        peak = heap_meter::peak() - before;
        kept = heap_meter::live() - before;
        state.PauseTiming();
        sequencer.reset();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    state.counters["peak MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["peak bytes/event"] = load_bench::perEvent(peak, events);
    state.counters["kept bytes/event"] = load_bench::perEvent(kept, events);
    state.counters["loads held"] = keptFirst > 0 ? static_cast<double>(kept) / static_cast<double>(keptFirst) : 0.0;
}

}  // namespace

BENCHMARK(BM_SequencerRepeatedLoads)
    ->ArgsProduct({{1'000'000L, 4L * 1024 * 1024}, {0, 1}, {0, 1}})
    ->ArgNames({"events", "pending", "cycles"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
