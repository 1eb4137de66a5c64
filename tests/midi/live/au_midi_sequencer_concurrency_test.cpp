// The sequencer under a running render thread: while a host thread renders cycles of varying
// length, the control side sends messages, mutes, solos, seeks, changes speed, pauses, starts,
// stops, moves channels and loads files (forced and pending). Every chain must stay sorted and
// inside its cycle, and ThreadSanitizer must find no race. The run lasts QOV_STRESS_SECONDS
// seconds (2 by default; QOV_STRESS_SECONDS=10 gives the long run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "midi/live/AUMIDISequencer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/SequencerHost.h"

using testing_support::CountingSequencerDelegate;
using testing_support::sequencerFixture;

namespace {

double stressSeconds() {
    const char* text = std::getenv("QOV_STRESS_SECONDS");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0.0 ? value : 2.0;
}

}  // namespace

TEST(AUMIDISequencerConcurrency, ControlSideActsWhileTheRenderThreadPlays) {
    AUMIDISequencer s;
    auto delegate = std::make_shared<CountingSequencerDelegate>();
    s.setDelegate(delegate);
    s.isLooping = true;
    const URL files[] = {sequencerFixture("four_notes.mid"), sequencerFixture("ends_with_marker.mid"),
                         sequencerFixture("one_note_120.mid"), sequencerFixture("ends_on_channel5.mid")};
    ASSERT_TRUE(s.loadMIDIFile(files[0], true));
    s.setTempoFactor(10.0);
    s.start(0);

    std::atomic<bool> done{false};
    std::atomic<long> cycles{0}, events{0}, unsorted{0}, outside{0};
    std::thread render([&] {
        setCurrentThreadIsRealtime(true);
        const std::int64_t sizes[] = {512, 64, 37, 1, 256};
        AUEventSampleTime time = 0;
        for (long c = 0; !done.load(std::memory_order_relaxed); ++c) {
            const std::int64_t frames = sizes[c % 5];
            AUEventSampleTime previous = AUEventSampleTimeImmediate;
            for (const AURenderEvent* e = s.process(time, frames); e; e = e->head.next) {
                const AUEventSampleTime t = e->head.eventSampleTime;
                if (t < previous) unsorted.fetch_add(1, std::memory_order_relaxed);
                if (t != AUEventSampleTimeImmediate && (t < time || t > time + frames)) {
                    outside.fetch_add(1, std::memory_order_relaxed);
                }
                previous = t;
                events.fetch_add(1, std::memory_order_relaxed);
            }
            // Now and then the list variant instead.
            if (c % 97 == 0) (void)s.processInternal(time, frames);
            time += frames;
            cycles.fetch_add(1, std::memory_order_relaxed);
        }
        setCurrentThreadIsRealtime(false);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    unsigned step = 0;
    while (std::chrono::steady_clock::now() < until) {
        const auto channel = static_cast<std::uint8_t>(step % 16);
        switch (step % 23) {
        case 0: s.sendEvent(channel, 0x90, 60, 100); break;
        case 1: s.sendEvent({0xF0, 0x43, 0x12, 0x00, 0x01, 0x02, 0xF7}); break;
        case 2: s.mute(channel); break;
        case 3: s.unmute(channel); break;
        case 4: s.solo(channel); break;
        case 5: s.unmuteAll(); break;
        case 6: s.seekToPosition((step % 10) / 10.0); break;
        case 7: s.seekToEvent(step % 12); break;
        case 8: s.setTempoFactor(0.5 + (step % 20)); break;
        case 9: s.setRate(step % 2 ? 1.0 : 3.0); break;
        case 10: s.pause(); break;
        case 11: s._continue(); break;
        case 12: s.loadMIDIFile(files[step % 4], step % 3 == 0); break;
        case 13: s.start(static_cast<AUEventSampleTime>(step)); break;
        case 14: s.setChannel(channel); break;
        case 15: s.allSoundsOff(); break;
        case 16: s.isLooping = step % 5 != 0; break;
        case 17: s.setStatusFilter(step % 2 ? std::vector<std::uint8_t>{0xB0} : std::vector<std::uint8_t>{}); break;
        case 18: s.stop(); break;
        case 19: (void)s.getSpecialEvents(); break;
        case 20:
            (void)s.getProgress();
            (void)s.getCurrentEvent();
            (void)s.getCurrentPositionInBeats();
            (void)s.getEventList();
            break;
        case 21: s.setDelegate(step % 2 ? delegate : std::make_shared<CountingSequencerDelegate>()); break;
        case 22:
            s.start(0);
            testing_support::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            break;
        }
        ++step;
    }
    done = true;
    render.join();
    testing_support::drainMainQueue();
    EXPECT_GT(cycles.load(), 100);
    EXPECT_GT(events.load(), 0);
    EXPECT_EQ(unsorted.load(), 0);
    EXPECT_EQ(outside.load(), 0);
    EXPECT_GT(delegate->loads.load() + delegate->loops.load(), 0);
}
