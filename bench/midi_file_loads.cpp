// Memory and time of the MIDI library's file loads, from 10 k to 4 M events (the reader's cap):
// the live sequencer's loadMIDIFile, its steps one by one (where the memory goes), and the
// pattern-sequence load, also with a delegate told of every node. Files come from smf_files.h
// (16 channel tracks of notes, controllers and pitch bends; for the pattern sequence each track
// also names its grid place).
//
// Counters (per event of the file):
//   bytes/event       peak live heap of the load, less the file's own size
//   kept bytes/event  what stays after the load
//   events/s          file events loaded per second
// BM_SequencerLoadSteps splits the kept bytes: "platform" (the music sequence the reader fills)
// and "render" (the compact render events the sequence is read into; the tree is not built).
// BM_PatternSequenceLoadSteps splits it into "platform", "tree" and "grid".
// Goals: bytes/event <= 128 for both loads.
//
//   taskset -c 6 build/bench/bench_midi_file_loads --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/heap_meter.h"
#include "bench/load_bench_support.h"
#include "bench/smf_files.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/model/SequenceNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/PlaybackList.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/URL.h"
#include "tests/support/RecordingSequenceDelegate.h"

QOV_HEAP_METER_DEFINITIONS

namespace {

constexpr long kCap = 4L * 1024 * 1024;

// Every repetition measures the same warm load (see smf_load_scaling.cpp for loads on fresh
// pages).
const bool steadyHeap = load_bench::keepFreedMemory(0x7FFFFFFF);

// The loads print diagnostics; the benchmark drops them.
const bool quiet = [] {
    setLineSink([](OutputStream, std::string_view) {});
    return true;
}();

using load_bench::File;
using load_bench::perEvent;
using load_bench::report;

const std::string& folder() {
    static const load_bench::TempFolder made("qov-midi-loads");
    return made.path();
}

File fileOf(std::size_t events, bool patternMarks) {
    static std::map<std::pair<std::size_t, bool>, File> made;
    auto it = made.find({events, patternMarks});
    if (it != made.end()) return it->second;
    const File f = load_bench::writeFile(
        folder() + (patternMarks ? "/patterns-" : "/song-") + std::to_string(events) + ".mid",
        smf_bench::makeFile(events, patternMarks));
    made.emplace(std::pair{events, patternMarks}, f);
    return f;
}

benchmark::Counter eventsPerSecond(std::size_t events) {
    return benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
}

// One whole load an iteration: `make` builds the object and `load` loads the file into it,
// saying whether it loaded; making and freeing the object and draining the main queue are not
// timed or counted.
template <class Make, class Load>
void measureLoad(benchmark::State& state, bool patternMarks, Make make, Load load) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const File file = fileOf(events, patternMarks);
    const URL url = URL::fileURL(file.path);
    long long peakOver = 0;
    long long kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto object = make();
        testing_support::drainMainQueue();
        state.ResumeTiming();
        const long long before = heap_meter::startPeak();
        const bool loaded = load(*object, url);
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        kept = heap_meter::live() - before;
        state.PauseTiming();
        object.reset();
        testing_support::drainMainQueue();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the file did not load");
            return;
        }
    }
    report(state, events, file, peakOver, kept);
}

// AUMIDISequencer::loadMIDIFile, forced (the material is read and handed to the render side).
void BM_SequencerLoad(benchmark::State& state) {
    measureLoad(
        state, false, [] { return std::make_unique<AUMIDISequencer>(); },
        [](AUMIDISequencer& sequencer, const URL& url) { return sequencer.loadMIDIFile(url, true); });
}

// MIDIPatternSequence::loadFromFile: the platform load (load flag 0), then the grid import.
void BM_PatternSequenceLoad(benchmark::State& state) {
    measureLoad(
        state, true, [] { return MIDISequence::make<MIDIPatternSequence>(); },
        [](MIDIPatternSequence& patterns, const URL& url) {
            patterns.loadFromFile(url);
            return patterns.getLoadStatus() == noErr;
        });
}

// The same load with a delegate told of every node: its reports cost the load nothing it keeps.
void BM_PatternSequenceLoadWithDelegate(benchmark::State& state) {
    const auto delegate = std::make_shared<testing_support::CountingSequenceDelegate>();
    measureLoad(
        state, true,
        [&] {
            auto patterns = MIDISequence::make<MIDIPatternSequence>();
            patterns->setDelegate(delegate);
            return patterns;
        },
        [&](MIDIPatternSequence& patterns, const URL& url) {
            delegate->reports = 0;
            patterns.loadFromFile(url);
            return patterns.getLoadStatus() == noErr && delegate->reports > 0;
        });
}

// The sequencer's load step by step, as it does it: the 16-track model's file load, then the
// reading of the platform sequence into compact render events.
void BM_SequencerLoadSteps(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const File file = fileOf(events, false);
    const URL url = URL::fileURL(file.path);
    long long platform = 0, render = 0, peakOver = 0;
    for (auto _ : state) {
        const long long before = heap_meter::startPeak();
        auto sequence = MIDISequence::make<MIDISequence16>();
        sequence->loadFromFile(url);
        const long long afterLoad = heap_meter::live();
        PlaybackList list = sequence->importForPlayback(48000.0, 1);
        const long long afterRender = heap_meter::live();
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        platform = afterLoad - before;
        render = afterRender - afterLoad;
        state.PauseTiming();
        list = PlaybackList();
        sequence.reset();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    state.counters["platform/event"] = perEvent(platform, events);
    state.counters["render/event"] = perEvent(render, events);
    state.counters["bytes/event"] = perEvent(peakOver, events);
    state.counters["events/s"] = eventsPerSecond(events);
}

// The pattern-sequence load step by step: the platform load, then the walk into the grid and
// the tree. "tree" is what the tree's tracks hold after the walk (its notes and user events,
// handed over to be made into nodes when first read), "grid" the rest of the walk (the cells
// with what they were handed).
void BM_PatternSequenceLoadSteps(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const File file = fileOf(events, true);
    const URL url = URL::fileURL(file.path);
    long long platform = 0, tree = 0, grid = 0, peakOver = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto patterns = MIDISequence::make<MIDIPatternSequence>();
        testing_support::drainMainQueue();
        state.ResumeTiming();
        const long long before = heap_meter::startPeak();
        patterns->MIDISequence::loadFromFile(url);
        const long long afterLoad = heap_meter::live();
        patterns->musicTrackToPatterns();
        const long long afterWalk = heap_meter::live();
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        state.PauseTiming();
        if (auto node = patterns->getSequenceNodeField()) node->clear();
        const long long withoutTree = heap_meter::live();
        platform = afterLoad - before;
        tree = afterWalk - withoutTree;
        grid = withoutTree - afterLoad;
        patterns.reset();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    state.counters["platform/event"] = perEvent(platform, events);
    state.counters["tree/event"] = perEvent(tree, events);
    state.counters["grid/event"] = perEvent(grid, events);
    state.counters["bytes/event"] = perEvent(peakOver, events);
    state.counters["events/s"] = eventsPerSecond(events);
}

void counts(benchmark::internal::Benchmark* b) {
    for (long n : {10'000L, 100'000L, 1'000'000L, kCap}) b->Arg(n);
}

}  // namespace

BENCHMARK(BM_SequencerLoad)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequencerLoadSteps)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternSequenceLoad)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternSequenceLoadWithDelegate)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternSequenceLoadSteps)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
