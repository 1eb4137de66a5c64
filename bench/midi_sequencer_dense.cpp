// Cost of one 512-frame render cycle of the live sequencer when more file events fall due than
// one cycle's list holds, against a cycle that hands out a full list of an ordinary file.
//
// - BM_FullListOrdinaryFile: 16 channel tracks of short notes at distinct ticks, played at the
//   top speed (100), so that every cycle has more than a full list due: the reference.
// - BM_DenseTick/pairs:N: a looping file of N note pairs (note-on, then its velocity-0 note-off)
//   all at tick 0; 1,700,000 pairs is a 10 MB file, 4,194,304 the most the reader takes.
// - BM_DenseTickAfterHeldNotes/pairs:N: 511 notes held (never released), then N note pairs at
//   one tick: the table of sounding notes stays full while the pairs come and go.
// - BM_PedalReleasesAfterHeldNotes/pairs:N: 511 notes held, then N ticks in a row each holding
//   a note-on and a sustain-pedal release on channel 0, played at the top speed (2048 events a
//   cycle) while the table is full of the other channels' notes: the pedal is never down, so
//   each release changes nothing and the channel's notes pile up beyond the table. Plays once
//   (not looping), so every measured cycle meets the full table.
// - BM_StackedKeyAfterHeldNotes/pedal:P: 511 notes held on one key (channel 0, key 60), then
//   ticks in a row each holding a note-on and a note-off of that key (P 1: between a pedal down
//   and its release): every note-off ends (or releases) the oldest note of the key, at the
//   table's front, while the next note-on meets the table full at its end. Plays once at the
//   top speed, as above.
// - BM_DenseTickMuted/pairs:N: the dense file with its channel muted: every event is passed
//   over, none is handed out.
// - BM_DenseMetaTick/markers:N: a looping file of N marker meta events at tick 0, which the
//   cycles hand to the control side's meta list (full after its first 256: nobody reads it).
// - BM_LateEventsAfterPositionAhead/frames:F: a host restores a file position at the end of an
//   ordinary file of about 1.9 M events while the event index stays at 0 (setFilePosition), so
//   every cycle of F frames examines a list's worth of late events (the notes among them are not
//   sent, the rest go out at once) and one line reports the whole run. Goal: no dearer than the
//   reference at any cycle size.
// Goal: a dense cycle costs at most twice the reference. The counter "events" is the average
// number of records each cycle hands out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "midi/live/AUMIDISequencer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"
#include "smf_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint16_t format, std::uint16_t tracks) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks),
            0x01, 0xE0};
}

// Format 0, one track: `pairs` note pairs on channel 0 at tick 0, in running status.
Bytes denseTickFile(std::size_t pairs) {
    Bytes file = header(0, 1);
    Bytes body;
    body.reserve(pairs * 6 + 8);
    body.insert(body.end(), {0x00, 0x90});
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto key = static_cast<std::uint8_t>(i % 128);
        if (i > 0) body.push_back(0x00);
        body.insert(body.end(), {key, 100, 0x00, key, 0x00});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_bench::putChunk(file, body);
    return file;
}

// Format 0, one track: 511 notes held from tick 0 on channels 1 to 4 (never released, as a
// drum track without note-offs leaves them), then `pairs` note pairs on channel 0 at tick 1.
Bytes heldNotesThenDenseTick(std::size_t pairs) {
    Bytes file = header(0, 1);
    Bytes body;
    for (int n = 0; n < 511; ++n) {
        body.insert(body.end(), {0x00, std::uint8_t(0x91 + n / 128), std::uint8_t(n % 128), 100});
    }
    body.insert(body.end(), {0x01, 0x90});
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto key = static_cast<std::uint8_t>(i % 128);
        if (i > 0) body.push_back(0x00);
        body.insert(body.end(), {key, 100, 0x00, key, 0x00});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_bench::putChunk(file, body);
    return file;
}

// Format 0, one track: 511 notes held from tick 0 on channels 1 to 4, then from tick 1 on, one
// tick each, `pairs` pairs of a note-on and a sustain-pedal release on channel 0.
Bytes heldNotesThenPedalReleases(std::size_t pairs) {
    Bytes file = header(0, 1);
    Bytes body;
    for (int n = 0; n < 511; ++n) {
        body.insert(body.end(), {0x00, std::uint8_t(0x91 + n / 128), std::uint8_t(n % 128), 100});
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        body.insert(body.end(), {0x01, 0x90, std::uint8_t(i % 128), 100, 0x00, 0xB0, 64, 0});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_bench::putChunk(file, body);
    return file;
}

// Format 0, one track: 511 notes held on channel 0, key 60, from tick 0, then from tick 1 on,
// one tick each, `ticks` times a note-on and a note-off of key 60 (between a pedal down and its
// release with `pedal`).
Bytes stackedKeyThenPairs(std::size_t ticks, bool pedal) {
    Bytes file = header(0, 1);
    Bytes body;
    for (int n = 0; n < 511; ++n) body.insert(body.end(), {0x00, 0x90, 60, 100});
    for (std::size_t i = 0; i < ticks; ++i) {
        if (pedal) {
            body.insert(body.end(), {0x01, 0xB0, 64, 127, 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x00, 0xB0, 64, 0});
        } else {
            body.insert(body.end(), {0x01, 0x90, 60, 100, 0x00, 0x80, 60, 0});
        }
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_bench::putChunk(file, body);
    return file;
}

// Format 0, one track: `markers` one-letter marker events at tick 0.
Bytes denseMetaFile(std::size_t markers) {
    Bytes file = header(0, 1);
    Bytes body;
    body.reserve(markers * 5 + 4);
    for (std::size_t i = 0; i < markers; ++i) body.insert(body.end(), {0x00, 0xFF, 0x06, 0x01, 'm'});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_bench::putChunk(file, body);
    return file;
}

// Format 1: 16 channel tracks of `notes` notes each, a note-on every 4 ticks (channel c starts
// at tick c % 4) held 2 ticks, and a controller change every 8 notes.
Bytes ordinaryFile(std::size_t notes) {
    Bytes file = header(1, 16);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        Bytes body;
        std::uint32_t last = 0;
        auto at = [&](std::uint32_t tick) {
            smf_bench::putVlq(body, tick - last);
            last = tick;
        };
        for (std::size_t n = 0; n < notes; ++n) {
            const auto tick = static_cast<std::uint32_t>(n * 4 + channel % 4);
            const auto key = static_cast<std::uint8_t>(36 + (n * 5 + channel) % 60);
            at(tick);
            body.insert(body.end(), {std::uint8_t(0x90 | channel), key, std::uint8_t(40 + n % 80)});
            if (n % 8 == 7) {
                at(tick + 1);
                body.insert(body.end(), {std::uint8_t(0xB0 | channel), 1, std::uint8_t(n % 128)});
            }
            at(tick + 2);
            body.insert(body.end(), {std::uint8_t(0x90 | channel), key, 0});
        }
        at(last);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        smf_bench::putChunk(file, body);
    }
    return file;
}

// One looping sequencer per file, loaded once for the whole run and played on from where the
// previous measurement left it.
AUMIDISequencer* loaded(const std::string& key, Bytes (*make)(std::size_t), std::size_t size) {
    static std::map<std::string, std::unique_ptr<AUMIDISequencer>> sequencers;
    auto& slot = sequencers[key];
    if (slot) return slot.get();
    const fs::path path = fs::temp_directory_path() / ("qov_bench_" + std::to_string(::getpid()) + "_" + key + ".mid");
    const Bytes bytes = make(size);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto sequencer = std::make_unique<AUMIDISequencer>();
    sequencer->isLooping = true;
    const bool ok = sequencer->loadMIDIFile(URL::fileURL(path.string()), true);
    fs::remove(path);
    if (!ok) return nullptr;
    sequencer->start(512);
    slot = std::move(sequencer);
    return slot.get();
}

void cycles(benchmark::State& state, AUMIDISequencer& sequencer) {
    static AUEventSampleTime time = 512;
    setCurrentThreadIsRealtime(true);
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

void BM_FullListOrdinaryFile(benchmark::State& state) {
    AUMIDISequencer* s = loaded("ordinary", ordinaryFile, 200'000);
    if (!s) return state.SkipWithError("the ordinary file could not be loaded");
    s->setTempoFactor(10.0);
    s->setRate(10.0);
    cycles(state, *s);
}

void BM_DenseTick(benchmark::State& state) {
    const auto pairs = static_cast<std::size_t>(state.range(0));
    AUMIDISequencer* s = loaded("dense" + std::to_string(pairs), denseTickFile, pairs);
    if (!s) return state.SkipWithError("the dense file could not be loaded");
    s->unmuteAll();
    cycles(state, *s);
}

void BM_DenseTickMuted(benchmark::State& state) {
    const auto pairs = static_cast<std::size_t>(state.range(0));
    AUMIDISequencer* s = loaded("dense" + std::to_string(pairs), denseTickFile, pairs);
    if (!s) return state.SkipWithError("the dense file could not be loaded");
    s->mute(0);
    cycles(state, *s);
    s->unmuteAll();
}

void BM_DenseMetaTick(benchmark::State& state) {
    const auto markers = static_cast<std::size_t>(state.range(0));
    AUMIDISequencer* s = loaded("meta" + std::to_string(markers), denseMetaFile, markers);
    if (!s) return state.SkipWithError("the marker file could not be loaded");
    cycles(state, *s);
}

void BM_DenseTickAfterHeldNotes(benchmark::State& state) {
    const auto pairs = static_cast<std::size_t>(state.range(0));
    AUMIDISequencer* s = loaded("held" + std::to_string(pairs), heldNotesThenDenseTick, pairs);
    if (!s) return state.SkipWithError("the file of held notes could not be loaded");
    cycles(state, *s);
}

// Plays the file of pedal releases once from its start, on a sequencer of its own.
void BM_PedalReleasesAfterHeldNotes(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / ("qov_bench_" + std::to_string(::getpid()) + "_pedal.mid");
    const Bytes bytes = heldNotesThenPedalReleases(static_cast<std::size_t>(state.range(0)));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    AUMIDISequencer sequencer;
    const bool ok = sequencer.loadMIDIFile(URL::fileURL(path.string()), true);
    fs::remove(path);
    if (!ok) return state.SkipWithError("the file of pedal releases could not be loaded");
    sequencer.setTempoFactor(10.0);
    sequencer.setRate(10.0);
    sequencer.start(512);
    cycles(state, sequencer);
}

// Plays the file of one stacked key once from its start, on a sequencer of its own.
void BM_StackedKeyAfterHeldNotes(benchmark::State& state) {
    const bool pedal = state.range(0) != 0;
    const fs::path path = fs::temp_directory_path() / ("qov_bench_" + std::to_string(::getpid()) + "_stacked.mid");
    const Bytes bytes = stackedKeyThenPairs(1'000'000, pedal);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    AUMIDISequencer sequencer;
    const bool ok = sequencer.loadMIDIFile(URL::fileURL(path.string()), true);
    fs::remove(path);
    if (!ok) return state.SkipWithError("the file of one stacked key could not be loaded");
    sequencer.setTempoFactor(10.0);
    sequencer.setRate(10.0);
    sequencer.start(512);
    cycles(state, sequencer);
}

// The ordinary file's own sequencer, played at speed 1 with the position at the end and the
// index at the start; the run of late events is begun again before it is spent.
void BM_LateEventsAfterPositionAhead(benchmark::State& state) {
    static std::unique_ptr<AUMIDISequencer> sequencer;
    if (!sequencer) {
        const fs::path path = fs::temp_directory_path() / ("qov_bench_" + std::to_string(::getpid()) + "_late.mid");
        const Bytes bytes = ordinaryFile(56'000);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        sequencer = std::make_unique<AUMIDISequencer>();
        const bool ok = sequencer->loadMIDIFile(URL::fileURL(path.string()), true);
        fs::remove(path);
        if (!ok) {
            sequencer.reset();
            return state.SkipWithError("the ordinary file could not be loaded");
        }
        sequencer->isLooping = true;
    }
    AUMIDISequencer& s = *sequencer;
    const std::int64_t frames = state.range(0);
    const std::int64_t duration = s.getDurationInSamples();
    const auto rearm = [&] {
        s.start(512);
        s.process(0, frames);  // the start's resets
        s.setFilePosition(duration, 0);
    };
    rearm();
    state.counters["file events"] = static_cast<double>(s.getEventList().size());
    AUEventSampleTime time = 512;
    long records = 0;
    long cycles = 0;
    setCurrentThreadIsRealtime(true);
    for (auto _ : state) {
        for (const AURenderEvent* e = s.process(time, frames); e; e = e->head.next) ++records;
        time += frames;
        // A run lasts about 460 cycles of a list's worth each: begin it again well before.
        if (++cycles % 400 == 0) {
            state.PauseTiming();
            setCurrentThreadIsRealtime(false);
            rearm();
            testing_support::drainMainQueue();
            setCurrentThreadIsRealtime(true);
            state.ResumeTiming();
        }
    }
    setCurrentThreadIsRealtime(false);
    state.counters["events"] = benchmark::Counter(static_cast<double>(records) / static_cast<double>(cycles));
}

}  // namespace

BENCHMARK(BM_FullListOrdinaryFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DenseTick)->ArgName("pairs")->Arg(1'700'000)->Arg(4'194'304)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DenseTickAfterHeldNotes)->ArgName("pairs")->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DenseTickMuted)->ArgName("pairs")->Arg(1'700'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DenseMetaTick)->ArgName("markers")->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
// A pass of 2,000,000 pairs lasts 1954 cycles: the iterations stay within it.
BENCHMARK(BM_LateEventsAfterPositionAhead)->ArgName("frames")->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);
// A pass of 1,000,000 ticks lasts about 977 cycles.
BENCHMARK(BM_StackedKeyAfterHeldNotes)->ArgName("pedal")->Arg(0)->Arg(1)->Iterations(900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PedalReleasesAfterHeldNotes)->ArgName("pairs")->Arg(2'000'000)->Iterations(1500)->Unit(benchmark::kMicrosecond);
