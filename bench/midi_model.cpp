// MIDI model throughput: building a song tree of 100 000 note events (goal: at least 2 M
// events per second, tree built and released, nothing dumped), and matching a chord against
// all 168 chord rules (calls per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/model/ChordRules.h"
#include "midi/model/SequenceNode.h"

namespace {

void BM_BuildTreeOf100kNotes(benchmark::State& state) {
    constexpr int kEvents = 100000;
    for (auto _ : state) {
        auto song = SequenceNode::make(16);
        for (int i = 0; i < kEvents; ++i) {
            const auto channel = static_cast<std::uint8_t>(i % 16);
            song->getTrack(channel)->addEvent(MidiNoteEvent::make(i * 0.25, 0.25f, channel,
                                                                  static_cast<std::uint8_t>(36 + i % 48), 100, 64));
        }
        benchmark::DoNotOptimize(song->getTrack(0)->getEventCount());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildTreeOf100kNotes)->Unit(benchmark::kMillisecond);

void BM_FindMatches(benchmark::State& state) {
    ChordRules rules;
    const std::vector<std::vector<std::int64_t>> chords = {{60, 64, 67}, {62, 65, 69, 72}, {60}, {61, 65}, {55, 59, 62, 65}};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rules.findMatches(chords[i]));
        if (++i == chords.size()) i = 0;
    }
    state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindMatches);

}  // namespace
