// Memory of the MIDI library's ways from a file to a file, and the time of a pattern's load and
// save against the number of tracks in the file.
//
// BM_FileToFile/path:P/events:N loads a file of N events (10 k … 4 M, the reader's cap) and
// saves it again through one of the library's ways, as a program would, with the main queue
// run only afterwards (a command-line program runs it before it exits):
//   0 plain    MIDISequence: loadFromFile, saveToFile
//   1 tree     MIDISequence: loadFromFile, musicSequenceToSequenceNode,
//              sequenceNodeToMusicSequence, saveToFile
//   2 pattern  MIDIPattern: loadFromFile, saveToFile
//   3 grid     MIDIPatternSequence: loadFromFile, saveToFile
// Counters: bytes/event (peak live heap of the load and save, less the file's size, per file
// event), queue entries/event (what waited in the main queue at the end), x plain
// (bytes/event over the plain way's for the same file). Goal: x plain <= 4 for every way.
//
// BM_NamedTracks/file:F/names:N/way:W measures the peak heap of a way with a file whose tracks
// are named (N 1) or not (N 0), the same events otherwise: F 0 a format-0 file of 4,194,303
// notes in one track (and its name), F 1 the 16-track file above at the reader's cap; W 0 the
// tree (load, import, export, save), 1 MIDIPattern (load, save). Counters: bytes/event as
// above, x unnamed (the peak over the unnamed file's by the same way). Goal: x unnamed within
// a few percent of 1: a track's name makes its import wait for nothing.
//
// BM_PatternTracks/tracks:T loads and saves through MIDIPattern a file of T tracks of one note
// each (1,024 … 65,535, the most a file holds). Counter: time/track (seconds). Goal: flat
// across T (time linear in the track count; the 65,535-track file under 2 s).
//
//   taskset -c 6 build/bench/bench_midi_library_paths
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/heap_meter.h"
#include "bench/load_bench_support.h"
#include "bench/smf_files.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/URL.h"

QOV_HEAP_METER_DEFINITIONS

namespace {

constexpr long kCap = 4L * 1024 * 1024;

const bool steadyHeap = load_bench::keepFreedMemory(0x7FFFFFFF);

// Every way prints lines; the benchmark drops them once the queue runs.
const bool quiet = [] {
    setLineSink([](OutputStream, std::string_view) {});
    return true;
}();

using load_bench::File;
using load_bench::perEvent;

const std::string& folder() {
    static const load_bench::TempFolder made("qov-midi-paths");
    return made.path();
}

// The file of `events` events: 16 channel tracks, each placed in the grid (smf_files.h).
File fileOf(std::size_t events) {
    static std::map<std::size_t, File> made;
    auto it = made.find(events);
    if (it != made.end()) return it->second;
    const File f = load_bench::writeFile(folder() + "/song-" + std::to_string(events) + ".mid",
                                         smf_bench::makeFile(events, true));
    made.emplace(events, f);
    return f;
}

enum Path { kPlain, kTree, kPattern, kGrid };

// Loads and saves the file through `path`; false when either failed.
bool fileToFile(Path path, const URL& in, const URL& out) {
    std::shared_ptr<MIDISequence> song;
    switch (path) {
        case kPlain:
        case kTree: song = MIDISequence::make(); break;
        case kPattern: song = MIDISequence::make<MIDIPattern>(); break;
        case kGrid: song = MIDISequence::make<MIDIPatternSequence>(); break;
    }
    song->loadFromFile(in);
    if (song->getLoadStatus() != noErr) return false;
    if (path == kTree) {
        song->musicSequenceToSequenceNode();
        song->sequenceNodeToMusicSequence();
    }
    song->saveToFile(out);
    return song->getSaveStatus() == noErr;
}

struct Measure {
    long long peakOver = 0;  // peak heap of the way, less the file's size
    std::size_t queued = 0;  // jobs left in the main queue
};

Measure measure(Path path, const File& file) {
    const URL in = URL::fileURL(file.path);
    const URL out = URL::fileURL(folder() + "/saved.mid");
    testing_support::drainMainQueue();
    const long long before = heap_meter::startPeak();
    Measure m;
    const bool ok = fileToFile(path, in, out);
    m.peakOver = heap_meter::peak() - before - static_cast<long long>(file.size);
    m.queued = testing_support::drainMainQueue();
    if (!ok) m.peakOver = -1;
    return m;
}

// The plain way's peak for a file, measured once.
long long plainPeak(std::size_t events) {
    static std::map<std::size_t, long long> known;
    auto it = known.find(events);
    if (it != known.end()) return it->second;
    const long long peak = measure(kPlain, fileOf(events)).peakOver;
    known.emplace(events, peak);
    return peak;
}

void BM_FileToFile(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const auto events = static_cast<std::size_t>(state.range(1));
    const File file = fileOf(events);
    const long long plain = plainPeak(events);
    Measure worst;
    for (auto _ : state) {
        const Measure m = measure(path, file);
        if (m.peakOver < 0) {
            state.SkipWithError("the file did not load or save");
            return;
        }
        worst.peakOver = std::max(worst.peakOver, m.peakOver);
        worst.queued = std::max(worst.queued, m.queued);
    }
    state.counters["bytes/event"] = perEvent(worst.peakOver, events);
    state.counters["queue entries/event"] = perEvent(static_cast<long long>(worst.queued), events);
    state.counters["x plain"] = static_cast<double>(worst.peakOver) / static_cast<double>(plain);
}

// The files of BM_NamedTracks.
File namedFile(long kind, bool named) {
    static std::map<std::pair<long, bool>, File> made;
    const auto key = std::make_pair(kind, named);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    const std::string path = folder() + "/named-" + std::to_string(kind) + (named ? "-1" : "-0") + ".mid";
    const File f = load_bench::writeFile(path, kind == 0 ? smf_bench::oneTrackFile(kCap - 1, named)
                                                         : smf_bench::makeFile(kCap, false, named));
    made.emplace(key, f);
    return f;
}

void BM_NamedTracks(benchmark::State& state) {
    const long kind = state.range(0);
    const bool named = state.range(1) != 0;
    const Path path = state.range(2) == 0 ? kTree : kPattern;
    static std::map<std::pair<long, long>, long long> unnamedPeak;
    const File file = namedFile(kind, named);
    Measure worst;
    for (auto _ : state) {
        const Measure m = measure(path, file);
        if (m.peakOver < 0) {
            state.SkipWithError("the file did not load or save");
            return;
        }
        worst.peakOver = std::max(worst.peakOver, m.peakOver);
    }
    const auto key = std::make_pair(kind, state.range(2));
    if (!named) unnamedPeak[key] = worst.peakOver;
    if (unnamedPeak.find(key) == unnamedPeak.end()) unnamedPeak[key] = measure(path, namedFile(kind, false)).peakOver;
    const auto events = static_cast<std::size_t>(kind == 0 ? kCap - 1 + (named ? 1 : 0) : kCap);
    state.counters["bytes/event"] = perEvent(worst.peakOver, events);
    state.counters["peak MB"] = static_cast<double>(worst.peakOver + static_cast<long long>(file.size)) / 1e6;
    state.counters["x unnamed"] = static_cast<double>(worst.peakOver) / static_cast<double>(unnamedPeak[key]);
}

// A file of `tracks` chunks of one note each, the first also holding the tempo (a conductor
// chunk with a note is a track of its own too).
File patternFile(std::size_t tracks) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<std::uint8_t>(tracks >> 8),
                                      static_cast<std::uint8_t>(tracks), 0x01, 0xE0};
    for (std::size_t i = 0; i < tracks; ++i) {
        const auto ch = static_cast<std::uint8_t>(i % 16);
        const auto key = static_cast<std::uint8_t>(36 + i % 48);
        std::vector<std::uint8_t> body;
        if (i == 0) body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
        body.insert(body.end(), {0x00, static_cast<std::uint8_t>(0x90 | ch), key, 0x64, 0x83, 0x60,
                                 static_cast<std::uint8_t>(0x80 | ch), key, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        smf_bench::putChunk(file, body);
    }
    return load_bench::writeFile(folder() + "/tracks-" + std::to_string(tracks) + ".mid", file);
}

void BM_PatternTracks(benchmark::State& state) {
    const auto tracks = static_cast<std::size_t>(state.range(0));
    const File file = patternFile(tracks);
    for (auto _ : state) {
        if (!fileToFile(kPattern, URL::fileURL(file.path), URL::fileURL(folder() + "/saved.mid"))) {
            state.SkipWithError("the file did not load or save");
            return;
        }
        state.PauseTiming();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    state.counters["time/track"] = benchmark::Counter(
        static_cast<double>(tracks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void paths(benchmark::internal::Benchmark* b) {
    for (long path : {kPlain, kTree, kPattern, kGrid}) {
        for (long n : {10'000L, 100'000L, 1'000'000L, kCap}) b->Args({path, n});
    }
}

}  // namespace

BENCHMARK(BM_FileToFile)->Apply(paths)->ArgNames({"path", "events"})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NamedTracks)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"file", "names", "way"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PatternTracks)
    ->ArgName("tracks")
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
