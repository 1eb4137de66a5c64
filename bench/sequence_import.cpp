// Import of a Standard MIDI File of about 1 MB into the sequence tree, then conversion of the
// tree into render events. Goal: at least 2 million events per second for import +
// conversion (items = events read from the platform tracks). Reports events per second for
// both together and for each half on its own.
#include <vector>

#include <benchmark/benchmark.h>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/audiotoolbox/MusicSequence.h"

namespace {

// 16 tracks of notes and controllers plus tempo changes: about 1 MB as a file.
std::vector<std::uint8_t> makeFile(std::int64_t* events) {
    // Event count: 64 tempo events, plus 16 tracks of 6800 notes each, plus a controller whenever
    // i % 3 == 0. That is 2267 controllers per track (i = 0, 3, ..., 6798), so 16 × 9067 + 64 =
    // 145136 events.
    MusicSequence s;
    NewMusicSequence(&s);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(s, &tempo);
    *events = 0;
    // One tempo change at the start of each 4-beat bar, from 100 up to 163.
    for (int bar = 0; bar < 64; ++bar, ++*events) MusicTrackNewExtendedTempoEvent(tempo, bar * 4.0, 100.0 + bar);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        MusicTrack t;
        MusicSequenceNewTrack(s, &t);
        for (int i = 0; i < 6800; ++i) {
            const double at = i * 0.25;
            // Pitches cycle through 36 to 95 and velocities through 1 to 127, each note 0.2 beats
            // long.
            MIDINoteMessage n{ch, static_cast<std::uint8_t>(36 + (i * 7 + ch) % 60), static_cast<std::uint8_t>(1 + i % 127),
                              0, 0.2f};
            MusicTrackNewMIDINoteEvent(t, at, &n);
            ++*events;
            if (i % 3 == 0) {
                // Controller 1 on this track's channel, half a step after the note.
                MIDIChannelMessage cc{static_cast<std::uint8_t>(0xB0 | ch), 1, static_cast<std::uint8_t>(i % 128), 0};
                MusicTrackNewMIDIChannelEvent(t, at + 0.125, &cc);
                ++*events;
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    // Serializes the whole sequence into bytes, so the platform sequence can be disposed right
    // after.
    MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    DisposeMusicSequence(s);
    return bytes;
}

// Members are initialized in declaration order. events is set to 0 first, then makeFile fills it
// while building file; listing file first would let that 0 overwrite the count.
struct Fixture {
    std::int64_t events = 0;
    std::vector<std::uint8_t> file = makeFile(&events);
};

// A function-local static, so the file is built once, on the first benchmark's setup call before
// its timed loop, and every benchmark shares it.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_ImportAndConvert(benchmark::State& state) {
    const auto& f = fixture();
    auto sequence = MIDISequence::make();
    sequence->create(16);
    MusicSequence platform = nullptr;
    NewMusicSequence(&platform);
    // The file is parsed into the platform sequence outside the timing, so only the import and the
    // conversion are measured.
    MusicSequenceFileLoadData(platform, f.file, kMusicSequenceFile_MIDIType, 0);
    sequence->setMusicSequence(platform);
    std::size_t rendered = 0;
    for (auto _ : state) {
        sequence->musicSequenceToSequenceNode();
        auto events = sequence->nodesToAUMIDIEvent(48000.0, 0);
        rendered = events.size();
        benchmark::DoNotOptimize(events.data());
    }
    // Items are the events written into the file, not the render events produced; those are
    // reported separately as render_events.
    state.SetItemsProcessed(state.iterations() * f.events);
    state.counters["file_bytes"] = static_cast<double>(f.file.size());
    state.counters["render_events"] = static_cast<double>(rendered);
    // The sequence is released before the platform sequence it was given is disposed.
    sequence.reset();
    DisposeMusicSequence(platform);
}
BENCHMARK(BM_ImportAndConvert)->Unit(benchmark::kMillisecond);

// The two halves on their own.
void BM_ImportOnly(benchmark::State& state) {
    const auto& f = fixture();
    auto sequence = MIDISequence::make();
    sequence->create(16);
    MusicSequence platform = nullptr;
    NewMusicSequence(&platform);
    MusicSequenceFileLoadData(platform, f.file, kMusicSequenceFile_MIDIType, 0);
    sequence->setMusicSequence(platform);
    for (auto _ : state) sequence->musicSequenceToSequenceNode();
    state.SetItemsProcessed(state.iterations() * f.events);
    sequence.reset();
    DisposeMusicSequence(platform);
}
BENCHMARK(BM_ImportOnly)->Unit(benchmark::kMillisecond);

void BM_ConvertOnly(benchmark::State& state) {
    const auto& f = fixture();
    auto sequence = MIDISequence::make();
    sequence->create(16);
    MusicSequence platform = nullptr;
    NewMusicSequence(&platform);
    MusicSequenceFileLoadData(platform, f.file, kMusicSequenceFile_MIDIType, 0);
    sequence->setMusicSequence(platform);
    // The tree is imported once, before the loop, so only the conversion is timed.
    sequence->musicSequenceToSequenceNode();
    for (auto _ : state) {
        auto events = sequence->nodesToAUMIDIEvent(48000.0, 0);
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * f.events);
    sequence.reset();
    DisposeMusicSequence(platform);
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond);

// The same with the file parse in front, for comparison.
void BM_LoadImportAndConvert(benchmark::State& state) {
    const auto& f = fixture();
    auto sequence = MIDISequence::make();
    sequence->create(16);
    for (auto _ : state) {
        MusicSequence platform = nullptr;
        NewMusicSequence(&platform);
        MusicSequenceFileLoadData(platform, f.file, kMusicSequenceFile_MIDIType, 0);
        sequence->setMusicSequence(platform);
        sequence->musicSequenceToSequenceNode();
        auto events = sequence->nodesToAUMIDIEvent(48000.0, 0);
        benchmark::DoNotOptimize(events.data());
        // Clears the sequence's handle before the platform sequence is disposed, so it never
        // refers to a disposed sequence between iterations.
        sequence->setMusicSequenceField(nullptr);
        DisposeMusicSequence(platform);
    }
    state.SetItemsProcessed(state.iterations() * f.events);
}
BENCHMARK(BM_LoadImportAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace
