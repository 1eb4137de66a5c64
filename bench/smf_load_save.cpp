// Load + save of a Standard MIDI File of about 1 MB through the music-sequence service.
// bench/smf_vs_mido.py runs this and python3-mido on the same file and prints the ratio.
// With QOV_SMF_BENCH_FILE set, the file is also written there.
#include <cstdlib>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/audiotoolbox/MusicSequence.h"

namespace {

// 16 tracks of notes and controllers, plus tempo changes: about 1 MB as a file.
std::vector<std::uint8_t> makeFile() {
    MusicSequence s;
    NewMusicSequence(&s);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(s, &tempo);
    for (int bar = 0; bar < 64; ++bar) MusicTrackNewExtendedTempoEvent(tempo, bar * 4.0, 100.0 + bar);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        MusicTrack t;
        MusicSequenceNewTrack(s, &t);
        for (int i = 0; i < 6800; ++i) {
            const double at = i * 0.25;
            MIDINoteMessage n{ch, static_cast<std::uint8_t>(36 + (i * 7 + ch) % 60), static_cast<std::uint8_t>(1 + i % 127),
                              0, 0.2f};
            MusicTrackNewMIDINoteEvent(t, at, &n);
            if (i % 3 == 0) {
                MIDIChannelMessage cc{static_cast<std::uint8_t>(0xB0 | ch), 1, static_cast<std::uint8_t>(i % 128), 0};
                MusicTrackNewMIDIChannelEvent(t, at + 0.125, &cc);
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    DisposeMusicSequence(s);
    return bytes;
}

void BM_SmfLoadSave1MB(benchmark::State& state) {
    static const std::vector<std::uint8_t> file = makeFile();
    if (const char* path = std::getenv("QOV_SMF_BENCH_FILE")) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
    }
    for (auto _ : state) {
        MusicSequence s;
        NewMusicSequence(&s);
        MusicSequenceFileLoadData(s, file, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks);
        std::vector<std::uint8_t> out;
        MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0, &out);
        benchmark::DoNotOptimize(out.data());
        DisposeMusicSequence(s);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_SmfLoadSave1MB)->Unit(benchmark::kMillisecond);

}  // namespace
