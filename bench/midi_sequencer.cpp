// The live sequencer's ordinary work: one 512-frame render cycle of a dense song, and the load of
// a file (AUMIDISequencer::loadMIDIFile).
//
// - BM_SequencerCycle512/speed_x100:S: one cycle of a 16-channel song of short notes played at
//   speed S/100 (tempo factor times rate): 0.01 is an idle cycle (a playing song with about one
//   event every ten cycles), 0.1 about one event a cycle, 1 about 11 events, 9.2 about 100 and
//   92 about 1000. The counter "events" is the average number of records each cycle hands out.
// - BM_SequencerFileLoad/names:N/events:E: a forced load of a format-1 file of E events in 16
//   channel tracks, each track named (N 1) or not (N 0).
// - BM_TreeImport/names:N/events:E: the import of the same file, read into a song, into its
//   tree (MIDISequence::musicSequenceToSequenceNode, as getSequence, loadSequence and the
//   MIDISequencer wrapper run it).
//
// The program builds against earlier states of the sequencer too (it uses only its public
// calls), so that two builds can be compared side by side (bench/README.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "midi/live/AUMIDISequencer.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return std::string(QOV_SEQUENCER_FIXTURES) + "/" + name; }

void BM_SequencerCycle512(benchmark::State& state) {
    AUMIDISequencer sequencer;
    sequencer.isLooping = true;
    if (!sequencer.loadMIDIFile(URL::fileURL(fixture("dense.mid")), true)) {
        state.SkipWithError("dense.mid could not be loaded");
        return;
    }
    // Speeds past 10 take the rate as well as the tempo factor (each at most 10).
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    if (speed > 10.0) {
        sequencer.setTempoFactor(10.0);
        sequencer.setRate(speed / 10.0);
    } else if (speed < 0.1) {
        sequencer.setTempoFactor(0.1);
        sequencer.setRate(speed / 0.1);
    } else {
        sequencer.setTempoFactor(speed);
    }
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

void putVlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

// Format 1, 480 ticks a beat: a conductor track, then 16 channel tracks of `events` / 16 events
// each (a note-on every 120 ticks held 240, a controller change every tenth event), each track
// opened by its name when `names`.
std::vector<std::uint8_t> songFile(std::size_t events, bool names) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 17, 0x01, 0xE0};
    auto chunk = [&](const std::vector<std::uint8_t>& body) {
        const auto n = static_cast<std::uint32_t>(body.size());
        file.insert(file.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                 std::uint8_t(n >> 8), std::uint8_t(n)});
        file.insert(file.end(), body.begin(), body.end());
    };
    chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    const std::size_t perTrack = events / 16;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        std::vector<std::uint8_t> body;
        body.reserve(perTrack * 8 + 32);
        if (names) {
            const std::string name = "Channel " + std::to_string(channel + 1);
            body.insert(body.end(), {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())});
            body.insert(body.end(), name.begin(), name.end());
        }
        std::uint32_t last = 0;
        auto at = [&](std::uint32_t tick) {
            putVlq(body, tick - last);
            last = tick;
        };
        for (std::size_t i = 0; i < perTrack; ++i) {
            const auto tick = static_cast<std::uint32_t>(i * 120);
            if (i % 10 == 9) {
                at(tick);
                body.insert(body.end(), {std::uint8_t(0xB0 | channel), 1, std::uint8_t(i % 128)});
                continue;
            }
            const auto key = static_cast<std::uint8_t>(36 + (i * 7 + channel) % 60);
            at(tick);
            body.insert(body.end(), {std::uint8_t(0x90 | channel), key, 100});
            at(tick + 60);
            body.insert(body.end(), {std::uint8_t(0x80 | channel), key, 0});
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        chunk(body);
    }
    return file;
}

void BM_SequencerFileLoad(benchmark::State& state) {
    const bool names = state.range(0) != 0;
    const auto events = static_cast<std::size_t>(state.range(1));
    const fs::path path = fs::temp_directory_path() /
                          ("qov_bench_" + std::to_string(::getpid()) + (names ? "_named" : "_plain") + ".mid");
    const auto bytes = songFile(events, names);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const URL url = URL::fileURL(path.string());
    AUMIDISequencer sequencer;
    for (auto _ : state) {
        if (!sequencer.loadMIDIFile(url, true)) {
            state.SkipWithError("the file could not be loaded");
            break;
        }
        // The load's lines wait for the main queue; they are not part of the load's cost.
        state.PauseTiming();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    fs::remove(path);
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TreeImport(benchmark::State& state) {
    const bool names = state.range(0) != 0;
    const auto events = static_cast<std::size_t>(state.range(1));
    const fs::path path = fs::temp_directory_path() /
                          ("qov_bench_tree_" + std::to_string(::getpid()) + (names ? "_named" : "_plain") + ".mid");
    const auto bytes = songFile(events, names);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(path.string()));
    testing_support::drainMainQueue();
    for (auto _ : state) {
        song->musicSequenceToSequenceNode();
        state.PauseTiming();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    fs::remove(path);
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Speed ×100: 0.01 (idle), 0.1 (about one event a cycle), 1 (about 11), 9.2 (about 100), 92
// (about 1000).
BENCHMARK(BM_SequencerCycle512)->ArgName("speed_x100")->Arg(1)->Arg(10)->Arg(100)->Arg(920)->Arg(9200);
BENCHMARK(BM_SequencerFileLoad)
    ->ArgNames({"names", "events"})
    ->ArgsProduct({{0, 1}, {100'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeImport)
    ->ArgNames({"names", "events"})
    ->ArgsProduct({{0, 1}, {100'000}})
    ->Unit(benchmark::kMillisecond);
