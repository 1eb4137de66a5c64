// Fuzz target for the Standard MIDI File reader. Every input is read under both load flags;
// whatever reads must write and read back (the writer's output is always readable), and
// write again to the same bytes: the codec settles after one normalising pass. The last check
// holds while note durations stay exact in the record's 32-bit float (below 2^22 ticks);
// longer notes lose ticks, and same-key notes may then pair differently. Where a tick's order
// needs events of other channels in a one-channel chunk that holds names, those names change
// tracks when the file is read again (the bytes then differ from pass to pass): what a player
// that merges the chunks hears must stay the same all the same.
//
// Built by fuzz/CMakeLists.txt like every target (seed corpus in fuzz/corpus/smf_reader/); the
// platform tests also run it over the seeds and fixed mutations of them, without the
// structure-aware mutator (QOV_SMF_FUZZ_ENTRY_ONLY).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audiotoolbox/MidiFile.h"
#ifndef QOV_SMF_FUZZ_ENTRY_ONLY
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/SmfMutator.h"
#define QOV_NOTE_PARSED() fuzzing::noteParsed()
#else
#define QOV_NOTE_PARSED() ((void)0)
#endif

namespace {

std::vector<music_sequence_store::TrackView> views(const music_sequence_store::SequenceContent& c,
                                                   music_sequence_store::TrackView& tempo) {
    auto view = [](const music_sequence_store::TrackContent& t) {
        music_sequence_store::TrackView v;
        for (const auto& e : t.events) v.events.push_back(&e);
        v.length = t.length;
        return v;
    };
    tempo = view(c.tempo);
    std::vector<music_sequence_store::TrackView> tracks;
    for (const auto& t : c.tracks) tracks.push_back(view(t));
    return tracks;
}

// Writes content; false when the writer refuses it.
bool writeContent(const music_sequence_store::SequenceContent& c, std::vector<std::uint8_t>& out) {
    music_sequence_store::TrackView tempo;
    auto tracks = views(c, tempo);
    return midi_file::write(tempo, tracks, static_cast<std::uint16_t>(c.resolution), out) == noErr;
}

// Every event of the content in the order a player that merges the file's chunks meets them
// (by time, then place), each as its time and record bytes: what no pass may change.
std::vector<std::vector<std::uint8_t>> timeline(const music_sequence_store::SequenceContent& c) {
    std::vector<const music_sequence_store::Event*> all;
    for (const auto& e : c.tempo.events) all.push_back(&e);
    for (const auto& t : c.tracks) {
        for (const auto& e : t.events) all.push_back(&e);
    }
    std::stable_sort(all.begin(), all.end(), [](const auto* a, const auto* b) {
        return a->time() != b->time() ? a->time() < b->time() : a->place() < b->place();
    });
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto* e : all) {
        std::vector<std::uint8_t> bytes(sizeof(double) + 4);
        const double time = e->time();
        const std::uint32_t type = e->type();
        std::memcpy(bytes.data(), &time, sizeof time);
        std::memcpy(bytes.data() + sizeof time, &type, 4);
        bytes.insert(bytes.end(), e->data(), e->data() + e->size());
        out.push_back(std::move(bytes));
    }
    return out;
}

// True while every note's duration is exact in ticks through the record's 32-bit float.
bool durationsExact(const music_sequence_store::SequenceContent& c) {
    auto ok = [&](const music_sequence_store::TrackContent& t) {
        for (const auto& e : t.events) {
            if (e.duration() * c.resolution >= 4194304.0) return false;
        }
        return true;
    };
    if (!ok(c.tempo)) return false;
    for (const auto& t : c.tracks) {
        if (!ok(t)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (MusicSequenceLoadFlags flags : {0u, 1u}) {
        music_sequence_store::SequenceContent first;
        if (midi_file::read(data, size, flags, first) != noErr) continue;
        if (flags == 0) QOV_NOTE_PARSED();
        std::vector<std::uint8_t> w1;
        if (!writeContent(first, w1)) continue;  // e.g. a delta the file had, but too far after rounding
        music_sequence_store::SequenceContent second;
        if (midi_file::read(w1.data(), w1.size(), flags, second) != noErr) std::abort();  // our own file
        std::vector<std::uint8_t> w2;
        if (!writeContent(second, w2)) std::abort();
        music_sequence_store::SequenceContent third;
        if (midi_file::read(w2.data(), w2.size(), flags, third) != noErr) std::abort();
        std::vector<std::uint8_t> w3;
        if (!writeContent(third, w3)) std::abort();
        if (durationsExact(second) && w3 != w2 && timeline(third) != timeline(second)) std::abort();
    }
    return 0;
}

#ifndef QOV_SMF_FUZZ_ENTRY_ONLY
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutateStandardMidiFile(data, size, maxSize, seed);
}
#endif
