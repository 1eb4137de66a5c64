// Memory and time of Standard MIDI File loads and saves through the music-sequence service,
// from 10 k to 4 M events (the reader's cap). Files come from smf_files.h; loads read them
// from a file in the temporary folder, saves write one (atomically, flushed to the disk).
//
// Counters:
//   bytes/event       peak live heap of one load, less the file's own size, per event
//   kept bytes/event  what the loaded sequence keeps, per event
//   events/s          events loaded (or saved) per second
//   file MiB          the file's size
// Goals: bytes/event <= 64, events/s >= 10 M and flat across sizes (time linear in the count).
//
// Loads run "warm" (the heap keeps what earlier iterations freed, as in a program that has
// loaded a file before) and, in BM_SmfLoadFresh, on memory handed back to the system before
// each load, so every page is touched for the first time (a program's first large load).
//
//   taskset -c 6 build/bench/bench_smf_load_scaling --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/heap_meter.h"
#include "bench/load_bench_support.h"
#include "bench/smf_files.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/URL.h"

QOV_HEAP_METER_DEFINITIONS

namespace {

using load_bench::File;
using load_bench::report;

const bool steadyHeap = load_bench::keepFreedMemory(1 << 30);

constexpr std::size_t kCap = 4u * 1024 * 1024;

const std::string& folder() {
    static const load_bench::TempFolder made("qov-smf-bench");
    return made.path();
}

// The file of `events` events, written once.
File fileOf(std::size_t events, bool dense = false) {
    static std::map<std::pair<std::size_t, bool>, File> made;
    auto it = made.find({events, dense});
    if (it != made.end()) return it->second;
    std::vector<std::uint8_t> bytes;
    if (dense) {
        // One track of controller changes in running status: 3 bytes an event.
        bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
        std::vector<std::uint8_t> body = {0x00, 0xB0, 0x07, 0x64};
        body.reserve(events * 3 + 8);
        for (std::size_t i = 1; i < events; ++i) body.insert(body.end(), {0x00, 0x07, static_cast<std::uint8_t>(i & 0x7F)});
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        smf_bench::putChunk(bytes, body);
    } else {
        bytes = smf_bench::makeFile(events);
    }
    const File f =
        load_bench::writeFile(folder() + "/" + (dense ? "dense-" : "song-") + std::to_string(events) + ".mid", bytes);
    made.emplace(std::pair{events, dense}, f);
    return f;
}

// Load with load flag 0 (the file's tracks) or 1 (one track per channel); with `fresh`, the
// heap's free memory is handed back to the system before each load.
void load(benchmark::State& state, bool fresh) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const auto flags = static_cast<MusicSequenceLoadFlags>(state.range(1));
    const File file = fileOf(events);
    const URL url = URL::fileURL(file.path);
    long long peakOver = 0;
    long long kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (fresh) malloc_trim(0);
        MusicSequence s;
        NewMusicSequence(&s);
        state.ResumeTiming();
        const long long before = heap_meter::startPeak();
        const OSStatus status = MusicSequenceFileLoad(s, url, kMusicSequenceFile_MIDIType, flags);
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        kept = heap_meter::live() - before;
        state.PauseTiming();
        DisposeMusicSequence(s);
        state.ResumeTiming();
        if (status != noErr) {
            state.SkipWithError("the file did not load");
            return;
        }
    }
    report(state, events, file, peakOver, kept);
}

void BM_SmfLoad(benchmark::State& state) { load(state, false); }
void BM_SmfLoadFresh(benchmark::State& state) { load(state, true); }

// The sequence of the file of `events` events, loaded; null (and the benchmark skipped) if it
// does not load.
MusicSequence loaded(benchmark::State& state, const File& file) {
    MusicSequence s;
    NewMusicSequence(&s);
    if (MusicSequenceFileLoad(s, URL::fileURL(file.path), kMusicSequenceFile_MIDIType, 0) != noErr) {
        DisposeMusicSequence(s);
        state.SkipWithError("the file did not load");
        return nullptr;
    }
    return s;
}

// Save of a loaded sequence: to a file (written to a temporary file, flushed, renamed) or, with
// `toFile` false, the writer alone into memory (no file, no flush).
void save(benchmark::State& state, bool toFile) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const File file = fileOf(events);
    MusicSequence s = loaded(state, file);
    if (!s) return;
    const URL out = URL::fileURL(folder() + "/saved.mid");
    long long peakOver = 0;
    for (auto _ : state) {
        const long long before = heap_meter::startPeak();
        std::vector<std::uint8_t> bytes;
        const OSStatus status =
            toFile ? MusicSequenceFileCreate(s, out, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0)
                   : MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0, &bytes);
        if (status != noErr) {
            state.SkipWithError("the file was not written");
            break;
        }
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        benchmark::DoNotOptimize(bytes.data());
    }
    DisposeMusicSequence(s);
    report(state, events, file, peakOver, 0);
}

void BM_SmfSave(benchmark::State& state) { save(state, true); }
void BM_SmfWriteToMemory(benchmark::State& state) { save(state, false); }

// A file over the cap: the cap plus one event, and twice the cap (one dense track; 24 MiB).
// Refusing the second should take no longer than the first.
void BM_SmfRefuseOverCap(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const File file = fileOf(events, true);
    const URL url = URL::fileURL(file.path);
    long long peakOver = 0;
    for (auto _ : state) {
        MusicSequence s;
        NewMusicSequence(&s);
        const long long before = heap_meter::startPeak();
        const OSStatus status = MusicSequenceFileLoad(s, url, kMusicSequenceFile_MIDIType, 0);
        peakOver = std::max(peakOver, heap_meter::peak() - before - static_cast<long long>(file.size));
        DisposeMusicSequence(s);
        if (status != kMusicSequenceErr_TooManyEvents) {
            state.SkipWithError("the file was not refused at the event cap");
            return;
        }
    }
    state.counters["peak MiB over file"] = static_cast<double>(peakOver) / (1024.0 * 1024.0);
    state.counters["file MiB"] = static_cast<double>(file.size) / (1024.0 * 1024.0);
}

constexpr long kCounts[] = {10'000L, 100'000L, 1'000'000L, static_cast<long>(kCap)};

void counts(benchmark::internal::Benchmark* b) {
    for (long n : kCounts) b->Arg(n);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long flags : {0, 1}) {
        for (long n : kCounts) b->Args({n, flags});
    }
}

}  // namespace

BENCHMARK(BM_SmfLoad)->Apply(sizes)->ArgNames({"events", "flags"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmfLoadFresh)->Apply(sizes)->ArgNames({"events", "flags"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmfSave)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmfWriteToMemory)->Apply(counts)->ArgName("events")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmfRefuseOverCap)->Arg(static_cast<long>(kCap) + 1)->Arg(2 * static_cast<long>(kCap))->ArgName("events")
    ->Unit(benchmark::kMillisecond);
