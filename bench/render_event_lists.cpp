// Cost of the render-event list processors on one 512-frame cycle's list: 64 channel events
// spread over 16 channels plus a few system events, sorted, split for every instance and mixed
// with a second list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/live/AUMIDIEventListMixer.h"
#include "midi/live/AUMIDIEventListSorter.h"
#include "midi/live/AUMIDIEventListSplitter.h"

namespace {

constexpr int kFrames = 512;
constexpr int kEvents = 64;

// Builds kEvents + 4 events chained through their next pointers into the vector's own buffer.
// Returning the vector by value moves it and keeps that buffer, so the chain stays valid; a copy
// or a resize would leave the pointers aimed at the old storage.
std::vector<AURenderEvent> makeList(unsigned seed) {
    std::vector<AURenderEvent> list(kEvents + 4);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A linear congruential step. The sample times are seed % 512, so they fall in 0 to 511
        // and arrive unsorted, which gives the sorter real work.
        seed = seed * 1664525u + 1013904223u;
        AUMIDIEvent& ev = list[i].MIDI;
        ev = AUMIDIEvent{};
        ev.eventSampleTime = AUEventSampleTime(seed % kFrames);
        ev.eventType = AURenderEventType::MIDI;
        // The first 64 events are three-byte note-ons on channel i % 16, four per channel. The
        // last 4 are one-byte 0xF8 system events.
        ev.length = i < kEvents ? 3 : 1;
        ev.data[0] = i < kEvents ? std::uint8_t(0x90 | (i % 16)) : std::uint8_t(0xF8);
        ev.data[1] = std::uint8_t(seed >> 8 & 0x7F);
        // The velocity is 1 to 127 and never 0, so no note-on reads as a note-off.
        ev.data[2] = std::uint8_t(1 + (seed >> 16) % 127);
        ev.next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    return list;
}

void BM_SortSplitMix512(benchmark::State& state) {
    auto list1 = makeList(1);
    auto list2 = makeList(2);
    AUMIDIEventListSorter sorter;
    AUMIDIEventListSplitter splitter;
    AUMIDIEventListMixer mixer;
    for (auto _ : state) {
        const AURenderEvent* sorted = sorter.sortEvents(list1.data(), 0);
        // Splits the same sorted list once for each k from -1 through NUMSAMPLERS - 1.
        for (std::int64_t k = -1; k < AUMIDIEventListSplitter::NUMSAMPLERS; ++k) {
            benchmark::DoNotOptimize(splitter.splitRealtimeEventListHead(sorted, k));
        }
        benchmark::DoNotOptimize(mixer.mixEvents(list1.data(), list2.data(), 0, kFrames));
        // Empties what this mix collected, so the next iteration starts from the same state.
        mixer.specialEvents.clear();
    }
}
BENCHMARK(BM_SortSplitMix512);

}  // namespace
