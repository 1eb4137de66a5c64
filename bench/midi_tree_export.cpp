// Export of a 100 000-event sequence tree into the platform sequence, then saving it as a
// Standard MIDI File: events per second (goal: at least 1 M/s). The export's log lines and
// delegate reports are drained from the main queue inside the timed loop, as a run loop
// would, into a sink that discards them.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "midi/model/ChannelEvents.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/MainQueueRunner.h"
#include "platform/foundation/URL.h"

namespace {

constexpr int kEvents = 100000;

// Sixteen channels of notes with a controller after every fourth note, tempo changes on the
// tempo track: kEvents event nodes in all.
void buildTree(SequenceNode& tree) {
    for (int bar = 0; bar < 32; ++bar) {
        auto tempo = std::make_shared<TempoEvent>();
        tempo->position = bar * 4.0;
        tempo->value = 100.0 + bar;
        tree.getTempoTrack()->addEvent(tempo);
    }
    int made = 32;
    for (int i = 0; made < kEvents; ++i) {
        const auto ch = static_cast<std::uint8_t>(i % 16);
        const double at = (i / 16) * 0.25;
        auto track = tree.getTrack(ch);
        track->addEvent(MidiNoteEvent::make(at, 0.2f, ch, static_cast<std::uint8_t>(36 + i % 60),
                                            static_cast<std::uint8_t>(1 + i % 127), 0));
        ++made;
        if (i % 4 == 0 && made < kEvents) {
            track->addEvent(MidiControllerEvent::make(at + 0.125, ch, 1, static_cast<std::uint8_t>(i % 128)));
            ++made;
        }
    }
}

void BM_ExportTreeAndSave(benchmark::State& state) {
    auto previous = setLineSink([](OutputStream, std::string_view) {});
    auto sequence = MIDISequence::make<MIDISequence16>();
    buildTree(*sequence->getSequenceNode());
    const std::string path = (std::filesystem::temp_directory_path() / "qov-bench-tree-export.mid").string();
    const URL url = URL::fileURL(path);
    for (auto _ : state) {
        sequence->sequenceNodeToMusicSequence();
        sequence->saveToFile(url);
        main_queue_runner::drain();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(kEvents), benchmark::Counter::kIsIterationInvariantRate);
    sequence.reset();
    main_queue_runner::drain();
    std::filesystem::remove(path);
    setLineSink(std::move(previous));
}
BENCHMARK(BM_ExportTreeAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
