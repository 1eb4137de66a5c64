// The sequencer's render cycle allocates and frees nothing, whatever it meets: dense playback,
// injected messages (system-exclusive included), running-note silencing, meta events, late
// events with their warning lines, a loop restart that swaps in a pending load, and the end of
// a file, and the phrase arranger's mix loaded at once or at a loop restart. Nor do the
// render-event list processors (sorter, splitter, mixer) on a cycle's channel events, their
// warning lines included. A counting replacement of the global allocation functions counts the
// calls made inside a counting scope. The thread is not marked as a render thread: a host need
// not mark its audio thread, so these paths must allocate nothing on any thread. The same holds
// for the sequencer built into a module that a host loads with dlopen while its audio thread
// already runs; there malloc is counted too (the dynamic loader allocates a module's
// thread-local storage with it).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/CountingAllocator.h"

#include "midi/live/AUMIDIEventListMixer.h"
#include "midi/live/AUMIDIEventListSorter.h"
#include "midi/live/AUMIDIEventListSplitter.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS
QOV_COUNTING_MALLOC_DEFINITIONS
QOV_COUNTING_LOCK_DEFINITIONS

using qovtest::counting::CountingScope;
using testing_support::CountingSequencerDelegate;
using testing_support::sequencerFixture;

namespace {

// Runs `cycles` cycles inside a counting scope; returns the allocation and lock calls made
// (malloc's too, where the build counts them).
long renderCounted(AUMIDISequencer& s, AUEventSampleTime& time, std::int64_t frames, int cycles,
                   std::size_t* events = nullptr) {
    CountingScope scope;
    for (int c = 0; c < cycles; ++c) {
        for (const AURenderEvent* e = s.process(time, frames); e; e = e->head.next) {
            if (events) ++*events;
        }
        time += frames;
    }
    return qovtest::counting::calls() + qovtest::counting::lockCalls() + qovtest::counting::mallocCalls();
}

// `count` note-ons over 16 channels at pseudo-random times within 512 frames, linked in order.
std::vector<AURenderEvent> channelEvents(std::size_t count) {
    std::vector<AURenderEvent> list(count);
    unsigned seed = 7;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        AUMIDIEvent& ev = list[i].MIDI;
        ev = AUMIDIEvent{};
        ev.eventSampleTime = AUEventSampleTime(seed % 512);
        ev.eventType = AURenderEventType::MIDI;
        ev.length = 3;
        ev.data[0] = std::uint8_t(0x90 | (i % 16));
        ev.data[1] = std::uint8_t(i % 128);
        ev.data[2] = 100;
        ev.next = i + 1 < count ? &list[i + 1] : nullptr;
    }
    return list;
}

std::vector<std::pair<AUEventSampleTime, std::uint8_t>> timesAndKeys(const AURenderEvent* head) {
    std::vector<std::pair<AUEventSampleTime, std::uint8_t>> out;
    for (; head; head = head->head.next) out.emplace_back(head->MIDI.eventSampleTime, head->MIDI.data[1]);
    return out;
}

URL phraseFixture(const std::string& name) { return URL::fileURL(testing_support::fixturePath("phrases/" + name)); }

// A thread that runs the jobs handed to it one at a time, as a host's audio thread runs its
// render cycles.
class JobThread {
public:
    JobThread() : thread_([this] { serve(); }) {}
    ~JobThread() {
        run(nullptr);
        thread_.join();
    }
    // Runs `job` on the thread and waits for it (null ends the thread).
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !pending_; });
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pending_; });
            const bool last = !job_;
            if (job_) job_();
            pending_ = false;
            changed_.notify_all();
            if (last) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;
    std::thread thread_;
};

// Whether the dynamic loader has set up the thread-local storage of the module loaded from
// `path` for the calling thread (false also for a module that has none); nullopt when no such
// module is loaded.
std::optional<bool> moduleTlsSetUp(const std::string& path) {
    struct Search {
        const std::string& path;
        std::optional<bool> setUp;
    } search{path, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (info->dlpi_name && s.path == info->dlpi_name) s.setUp = info->dlpi_tls_data != nullptr;
            return 0;
        },
        &search);
    return search.setUp;
}

}  // namespace

TEST(AUMIDISequencerAllocation, RenderCycleAllocatesNothing) {
    {
        CountingScope scope;
        delete new int(3);
        ASSERT_EQ(qovtest::counting::calls(), 2) << "the counting hook is in place";
        std::mutex m;
        std::lock_guard lock(m);
        ASSERT_EQ(qovtest::counting::lockCalls(), 1) << "the lock-counting hook is in place";
    }
    ASSERT_FALSE(currentThreadIsRealtime());
    AUMIDISequencer s;
    auto delegate = std::make_shared<CountingSequencerDelegate>();
    s.setDelegate(delegate);
    s.isLooping = true;
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("dense.mid"), true));
    s.setTempoFactor(8.0);
    s.start(512);
    AUEventSampleTime time = 512;
    // Dense playback at speed 8 with messages and system-exclusive data queued in between, and
    // the channel moves the render cycle applies as it sends.
    std::size_t sent = 0;
    for (int round = 0; round < 4; ++round) {
        s.sendEvent(1, 0x90, 60, 100);
        s.sendEvent(std::vector<std::uint8_t>(40, 0x11));
        s.mute(static_cast<std::uint8_t>(round));
        s.setChannel(static_cast<std::uint8_t>(round + 4));
        EXPECT_EQ(renderCounted(s, time, 512, 50, &sent), 0) << "round " << round;
    }
    EXPECT_GT(sent, 4u * 50u * 50u);
    // Late events with their warning lines.
    s.setFilePosition(5000, 0);
    EXPECT_EQ(renderCounted(s, time, 64, 4), 0);
    // A pending load swapped in at the loop restart (the cycle passes over the one it
    // superseded before any cycle took it), then the end of a short file.
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("ends_with_marker.mid"), true));
    s.setTempoFactor(10.0);
    s.start(time);
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("one_note_120.mid"), false));
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), false));
    s.setTempoFactor(10.0);
    s._continue();
    EXPECT_EQ(renderCounted(s, time, 37, 400), 0);
    EXPECT_GE(delegate->loops.load(), 1);
    EXPECT_EQ(delegate->loads.load(), 3);
    s.isLooping = false;
    EXPECT_EQ(renderCounted(s, time, 512, 100), 0);
    EXPECT_EQ(delegate->ends.load(), 1);
    testing_support::drainMainQueue();
}

// A host's hardest cycles, on an audio thread that ran before the sequencer was made, at every
// block size from 1 to 4096 frames: 2,048 notes sounding at once (16 channels x 128 keys, more
// than the 512-slot table), a pedal held, two seeks in one cycle, a mute undone before the
// cycle, note messages filtered, a stop inside the held pedal, loop restarts while the notes
// sound, and a run of late events after a file position set ahead of the index. Nothing
// allocates and no lock is taken.
TEST(AUMIDISequencerAllocation, HostsHardestCyclesAllocateNothingAndTakeNoLock) {
    testing_support::CapturedOutput quiet;
    // Format 0, 480 ticks a beat: the 2,048 notes at tick 0 with no note-off, the pedal down on
    // channel 14 and three notes it holds, and a last note at ten beats.
    large_midi::Bytes body;
    const auto at = [&](std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        large_midi::putVlq(body, delta);
        body.insert(body.end(), bytes);
    };
    for (int i = 0; i < 2048; ++i) at(0, {std::uint8_t(0x90 | (i / 128)), std::uint8_t(i % 128), 100});
    at(0, {0xBE, 64, 127});
    for (std::uint8_t key : {40, 44, 47}) at(0, {0x9E, key, 90});
    at(10, {0x8E, 40, 0});
    at(0, {0x8E, 44, 0});
    at(0, {0x8E, 47, 0});
    at(4790, {0x9F, 1, 90});
    at(1, {0x8F, 1, 0});
    at(0, {0xFF, 0x2F, 0x00});
    large_midi::Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    large_midi::appendChunk(file, body);
    testing_support::TempFolder folder;
    folder.write("held.mid", std::string(file.begin(), file.end()));

    for (const std::int64_t frames : {1, 32, 64, 512, 4096}) {
        SCOPED_TRACE(frames);
        JobThread render;
        render.run([] {});
        AUMIDISequencer s;
        auto delegate = std::make_shared<CountingSequencerDelegate>();
        s.setDelegate(delegate);
        ASSERT_TRUE(s.loadMIDIFile(URL::fileURL(folder / "held.mid"), true));
        AUEventSampleTime time = 512;
        s.start(time);
        // Cycles on the render thread (until `loops` loop restarts, when given).
        const auto cycles = [&](int n, const char* step, int loops = 0) {
            long calls = 0;
            render.run([&] {
                for (int c = 0; c < n; ++c) {
                    calls += renderCounted(s, time, frames, 1);
                    if (loops > 0 && delegate->loops.load() >= loops) break;
                }
            });
            EXPECT_EQ(calls, 0) << step;
        };
        cycles(3, "the notes begin");
        EXPECT_GE(s.getRunningNoteCount(), 2051);
        s.seekToPosition(0.5);
        s.seekToPosition(0.0);
        cycles(3, "two seeks in one cycle");
        s.mute(3);
        s.unmute(3);
        cycles(3, "a mute undone");
        s.setStatusFilter({0x80, 0x90});
        cycles(3, "note messages filtered");
        s.setStatusFilter({});
        s.seekToPosition(0.0);
        cycles(3, "the notes again");
        s.stop();
        cycles(3, "a stop inside the held pedal");
        EXPECT_EQ(s.getRunningNoteCount(), 0);
        s.isLooping = true;
        s.setTempoFactor(10.0);
        s.setRate(10.0);
        s.start(time);
        cycles(10000, "loop restarts while 2,051 notes sound", 2);
        EXPECT_EQ(delegate->loops.load(), 2);
        s.isLooping = false;
        s.setTempoFactor(1.0);
        s.setRate(1.0);
        s.setFilePosition(s.getDurationInSamples(), 0);
        cycles(6, "a run of late events");
        testing_support::drainMainQueue();
    }
}

// A host loads the plug-in that carries the sequencer while its audio thread already runs; the
// loop restarts call the delegate, which moves the channel from there.
TEST(AUMIDISequencerAllocation, ModuleLoadedWhileTheRenderThreadRunsAllocatesNothingThere) {
    testing_support::CapturedOutput quiet;
    JobThread render;
    render.run([] {});
    const std::string path = std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_sequencer.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto make = reinterpret_cast<void* (*)(const char*, std::int64_t)>(::dlsym(module, "qovTestSequencerMake"));
    const auto process =
        reinterpret_cast<std::int64_t (*)(void*, std::int64_t, std::int64_t)>(::dlsym(module, "qovTestSequencerProcess"));
    const auto loops = reinterpret_cast<int (*)(void*)>(::dlsym(module, "qovTestSequencerLoops"));
    const auto channel = reinterpret_cast<int (*)(void*)>(::dlsym(module, "qovTestSequencerChannel"));
    const auto release = reinterpret_cast<void (*)(void*)>(::dlsym(module, "qovTestSequencerFree"));
    ASSERT_TRUE(make && process && loops && channel && release);
    void* player = make(sequencerFixture("four_notes.mid").path().c_str(), 512);
    ASSERT_NE(player, nullptr);

    long calls = -1;
    long mallocs = -1;
    std::int64_t sent = 0;
    std::optional<bool> tls;
    render.run([&] {
        {
            CountingScope scope;
            AUEventSampleTime time = 512;
            for (int c = 0; c < 400 && loops(player) < 3; ++c, time += 512) sent += process(player, time, 512);
            calls = qovtest::counting::calls();
            mallocs = qovtest::counting::mallocCalls();
        }
        tls = moduleTlsSetUp(path);
    });
    EXPECT_EQ(loops(player), 3);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(calls, 0);
    if (qovtest::counting::kCountsMalloc) {
        EXPECT_EQ(mallocs, 0);
    }
    ASSERT_TRUE(tls.has_value());
    EXPECT_FALSE(*tls) << "the render cycle used the module's thread-local storage";
    // The move made from the loop callback reached the control side.
    EXPECT_EQ(channel(player), 2);
    release(player);
    // Lines the module's code queued run that code: print them while it is loaded.
    testing_support::drainMainQueue();
    EXPECT_EQ(::dlclose(module), 0);
}

TEST(AUMIDISequencerAllocation, ArrangerMixPlaysWithoutAllocating) {
    testing_support::CapturedOutput quiet;
    AUMIDISequencer s;
    auto delegate = std::make_shared<CountingSequencerDelegate>();
    s.setDelegate(delegate);
    s.isLooping = true;
    s.arranger->chordTrack->loadPhrase(phraseFixture("master_c_f_g.mid"));
    s.arranger->padTrack->loadPhrase(phraseFixture("d_minor_4_5.mid"));
    s.arranger->bassTrack->loadPhrase(phraseFixture("triad_octave.mid"));
    s.arranger->drumTrack->loadPhrase(phraseFixture("drums.mid"));
    ASSERT_TRUE(s.loadArranger(true));
    s.setTempoFactor(10.0);
    s.start(0);
    AUEventSampleTime time = 0;
    std::size_t sent = 0;
    EXPECT_EQ(renderCounted(s, time, 37, 1200, &sent), 0);
    EXPECT_GT(sent, 0u);
    EXPECT_GE(delegate->loops.load(), 1);
    // A new mix waiting for the loop restart is swapped in by the render cycle.
    s.arranger->leadTrack->loadPhrase(phraseFixture("high_c_major_8.mid"));
    ASSERT_TRUE(s.loadArranger(false));
    EXPECT_EQ(renderCounted(s, time, 512, 200), 0);
    EXPECT_FALSE(s.isLoadPending());
    EXPECT_EQ(delegate->loads.load(), 2);
    // The end of the mix, with its notes released.
    s.isLooping = false;
    EXPECT_EQ(renderCounted(s, time, 512, 200), 0);
    EXPECT_EQ(delegate->ends.load(), 1);
    EXPECT_EQ(s.getRunningNoteCount(), 0);
    testing_support::drainMainQueue();
}

TEST(AUMIDIEventListAllocation, SortSplitAndMixAllocateNothingPerCycle) {
    AUMIDIEventListSorter sorter;
    AUMIDIEventListSplitter splitter;
    AUMIDIEventListMixer mixer;
    auto list = channelEvents(300);
    // Two records that make a processor warn: a channel message whose length claims more than
    // its three bytes, and a note-on whose velocity maps to 0.
    list[5].MIDI.length = 200;
    list[9].MIDI.data[2] = 77;
    mixer.velocities[77] = 0;
    testing_support::CapturedOutput out;
    long calls = 0;
    {
        CountingScope scope;
        for (int cycle = 0; cycle < 20; ++cycle) {
            const AURenderEvent* sorted = sorter.sortEvents(list.data(), cycle);
            for (std::int64_t k = -1; k < AUMIDIEventListSplitter::NUMSAMPLERS; ++k) {
                splitter.splitRealtimeEventListHead(sorted, k);
            }
            // Splitting an instance's own chain again replaces it.
            splitter.splitRealtimeEventListHead(splitter.channelHeads()[3], 3);
            mixer.mixEvents(list.data(), sorted, 0, 64);
            for (std::int64_t k = 0; k < AUMIDIEventListSplitter::NUMSAMPLERS; ++k) {
                splitter.deallocateRealtimeEventListHead(k);
            }
        }
        calls = qovtest::counting::calls();
    }
    EXPECT_EQ(calls, 0);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text().find("AUMIDIEvents::sortEvents() : WARNING: A channel message claims 200 data bytes"), 0u);
    EXPECT_NE(out.text().find("AUMIDIEvents::mixEvents() : WARNING: An ON velocity was mapped to zero!"),
              std::string::npos);

    // Lists beyond the prepared room still come out whole and in order (stable on equal times).
    const auto big = channelEvents(3000);
    const auto sorted = timesAndKeys(sorter.sortEvents(big.data(), 0));
    auto expected = timesAndKeys(big.data());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(sorted, expected);
    const auto mixed = timesAndKeys(mixer.mixEvents(big.data(), nullptr, 0, 0));
    EXPECT_EQ(mixed, expected);
}
