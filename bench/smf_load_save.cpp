// Load + save of a Standard MIDI File of about 10 MiB through the music-sequence service, from
// a file and to a file (the save is atomic: a temporary file, flushed to the disk, renamed).
// bench/smf_vs_mido.py runs this and python3-mido on the same file and prints the ratio.
// With QOV_SMF_BENCH_FILE set, the file is written there (and loaded from there).
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/load_bench_support.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/URL.h"

namespace {

// 16 tracks of notes and controllers, plus tempo changes: about 10 MiB as a file.
std::vector<std::uint8_t> makeFile() {
    MusicSequence s;
    NewMusicSequence(&s);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(s, &tempo);
    for (int bar = 0; bar < 640; ++bar) MusicTrackNewExtendedTempoEvent(tempo, bar * 4.0, 100.0 + bar % 64);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        MusicTrack t;
        MusicSequenceNewTrack(s, &t);
        for (int i = 0; i < 68000; ++i) {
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

const std::string& folder() {
    static const load_bench::TempFolder made("qov-smf-load-save");
    return made.path();
}

void BM_SmfLoadSave10MB(benchmark::State& state) {
    static const std::vector<std::uint8_t> file = makeFile();
    const char* given = std::getenv("QOV_SMF_BENCH_FILE");
    const std::string path = given ? given : folder() + "/bench.mid";
    load_bench::writeFile(path, file);
    const URL in = URL::fileURL(path);
    const URL out = URL::fileURL(folder() + "/saved.mid");
    for (auto _ : state) {
        MusicSequence s;
        NewMusicSequence(&s);
        const OSStatus loaded = MusicSequenceFileLoad(s, in, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks);
        const OSStatus saved =
            MusicSequenceFileCreate(s, out, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0);
        DisposeMusicSequence(s);
        if (loaded != noErr || saved != noErr) {
            state.SkipWithError("the file did not load or save");
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_SmfLoadSave10MB)->Unit(benchmark::kMillisecond);

}  // namespace
