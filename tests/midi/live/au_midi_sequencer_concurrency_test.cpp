// The sequencer under a running render thread: while a host thread renders cycles of varying
// length, the control side sends messages, mutes, solos, seeks, sets the file position,
// changes speed, pauses, starts, stops, resets, moves channels and loads files (forced and
// pending, often one right after another, so that the render thread meets loads superseded
// before it took them), platform sequences and the phrase arranger's mix. Every chain must stay sorted and
// inside its cycle, and ThreadSanitizer must find no race. The run lasts QOV_STRESS_SECONDS
// seconds (2 by default; QOV_STRESS_SECONDS=10 gives the long run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
#include "support/SequencerHost.h"

using testing_support::CountingSequencerDelegate;
using testing_support::sequencerFixture;

namespace {

double stressSeconds() {
    const char* text = std::getenv("QOV_STRESS_SECONDS");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0.0 ? value : 2.0;
}

URL phraseFixture(const std::string& name) { return URL::fileURL(testing_support::fixturePath("phrases/" + name)); }

// A platform sequence read from a fixture, disposed with the holder.
struct PlatformSequence {
    explicit PlatformSequence(const URL& url) {
        NewMusicSequence(&sequence);
        MusicSequenceFileLoad(sequence, url, 0, kMusicSequenceLoadSMF_ChannelsToTracks);
    }
    ~PlatformSequence() { DisposeMusicSequence(sequence); }
    PlatformSequence(const PlatformSequence&) = delete;
    PlatformSequence& operator=(const PlatformSequence&) = delete;
    MusicSequence sequence = nullptr;
};

// Lines are dropped while alive (the runs log a great deal).
struct QuietLines {
    QuietLines() : previous(setLineSink([](OutputStream, std::string_view) {})) {}
    ~QuietLines() {
        testing_support::drainMainQueue();
        setLineSink(std::move(previous));
    }
    LineSinkFunction previous;
};

}  // namespace

TEST(AUMIDISequencerConcurrency, ControlSideActsWhileTheRenderThreadPlays) {
    QuietLines quiet;
    AUMIDISequencer s;
    s.arranger->chordTrack->loadPhrase(phraseFixture("master_c_f_g.mid"));
    s.arranger->padTrack->loadPhrase(phraseFixture("d_minor_4_5.mid"));
    s.arranger->bassTrack->loadPhrase(phraseFixture("triad_octave.mid"));
    s.arranger->drumTrack->loadPhrase(phraseFixture("drums.mid"));
    const PlatformSequence platform(sequencerFixture("ends_on_channel5.mid"));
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
        switch (step % 27) {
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
        case 12:
            // Two loads in a row, a seek between: the second often supersedes the first before
            // the render thread has taken it.
            s.loadMIDIFile(files[step % 4], step % 3 == 0);
            s.seekToEvent(1);
            s.loadMIDIFile(files[(step + 1) % 4], step % 2 == 0);
            break;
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
        case 23:
            s.reset();
            s.isLooping = true;
            s.setDelegate(delegate);
            break;
        case 24: s.setFilePosition(static_cast<std::int64_t>(step % 7) * 9000, step % 9); break;
        case 25: s.loadArranger(step % 2 == 0); break;
        case 26:
            s.loadSequence(platform.sequence);
            if (step % 3 == 0) s.start(static_cast<AUEventSampleTime>(step));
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

// The loop flag flipping on another thread while a short file plays over and over, every cycle
// reaching its end: a cycle reads the flag once, so a restart never leaves the file position at
// the end of the file, which would replay the whole file as late events (the non-note ones
// stamped "immediate", the notes dropped). The host thread renders and, when the file stopped
// because the flag was off, starts it again at once.
TEST(AUMIDISequencerConcurrency, LoopFlagFlippingNeverReplaysTheFileLate) {
    QuietLines quiet;
    AUMIDISequencer s;
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    // Speed 100: a cycle of 1024 frames covers the file's 84000 samples.
    s.setTempoFactor(10.0);
    s.setRate(10.0);
    s.isLooping = true;
    s.start(0);

    std::atomic<bool> done{false};
    std::thread flipper([&] {
        while (!done.load(std::memory_order_relaxed)) {
            s.isLooping.store(false, std::memory_order_relaxed);
            s.isLooping.store(true, std::memory_order_relaxed);
        }
    });
    long cycles = 0, ends = 0, events = 0, late = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    for (AUEventSampleTime time = 0; std::chrono::steady_clock::now() < until; time += 1024) {
        for (const AURenderEvent* e = s.process(time, 1024); e; e = e->head.next) {
            if (e->head.eventSampleTime == AUEventSampleTimeImmediate) ++late;
            ++events;
        }
        if (!s.isPlaying()) {
            ++ends;
            s.start(time + 1024);
        }
        if (++cycles % 4096 == 0) testing_support::drainMainQueue();
    }
    done = true;
    flipper.join();
    EXPECT_GT(cycles, 100);
    EXPECT_GT(events, 0);
    EXPECT_EQ(late, 0) << "events replayed late after a loop restart (" << cycles << " cycles, " << ends
                       << " ends while the flag was off)";
}

// The calls a delegate may make from its callbacks on the render thread (a channel move,
// messages, channel control, speed and filters) while the control thread loads files (forced and
// pending, one right after another) and platform sequences, queries and moves channels itself.
// The callback's calls are commands the render thread takes when the callback returns: nothing
// of the control side's bookkeeping is touched on the render thread, nothing is freed there, and
// ThreadSanitizer finds no race. Every chain stays sorted and inside its cycle; when the threads
// have stopped, the control side knows the channel the last move set.
TEST(AUMIDISequencerConcurrency, LoopCallbackMovesChannelsWhileTheControlThreadLoads) {
    QuietLines quiet;
    AUMIDISequencer s;
    struct Mover : AUMIDISequencerDelegate {
        void onSequencerLoop(std::int64_t loopCount) override {
            const auto channel = static_cast<std::uint8_t>(loopCount % 16);
            sequencer->setChannel(channel);
            switch (loopCount % 6) {
            case 0: sequencer->mute(static_cast<std::uint8_t>((channel + 1) % 16)); break;
            case 1: sequencer->unmuteAll(); break;
            case 2: sequencer->sendEvent(channel, 0xB0, 7, 100); break;
            case 3: sequencer->sendEvent({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}); break;
            case 4: sequencer->allNotesOff(channel); break;
            case 5: sequencer->setTempoFactor(loopCount % 2 ? 10.0 : 5.0); break;
            }
            moved.store(channel, std::memory_order_relaxed);
            loops.fetch_add(1, std::memory_order_relaxed);
        }
        void onSequencerLoad() override {
            sequencer->setChannel(3);
            moved.store(3, std::memory_order_relaxed);
            loads.fetch_add(1, std::memory_order_relaxed);
        }
        AUMIDISequencer* sequencer = nullptr;
        std::atomic<int> moved{-1}, loops{0}, loads{0};
    };
    auto delegate = std::make_shared<Mover>();
    delegate->sequencer = &s;
    const PlatformSequence platform(sequencerFixture("ends_on_channel5.mid"));
    const URL files[] = {sequencerFixture("four_notes.mid"), sequencerFixture("ends_with_marker.mid"),
                         sequencerFixture("one_note_120.mid"), sequencerFixture("ends_on_channel5.mid")};
    s.setDelegate(delegate);
    s.isLooping = true;
    ASSERT_TRUE(s.loadMIDIFile(files[0], true));
    s.setTempoFactor(10.0);
    s.setRate(10.0);
    s.start(0);

    std::atomic<bool> done{false};
    std::atomic<long> cycles{0}, unsorted{0}, outside{0};
    std::thread render([&] {
        setCurrentThreadIsRealtime(true);
        AUEventSampleTime time = 0;
        for (long c = 0; !done.load(std::memory_order_relaxed); ++c) {
            const std::int64_t frames = c % 3 == 0 ? 1024 : 4096;
            AUEventSampleTime previous = AUEventSampleTimeImmediate;
            for (const AURenderEvent* e = s.process(time, frames); e; e = e->head.next) {
                const AUEventSampleTime t = e->head.eventSampleTime;
                if (t < previous) unsorted.fetch_add(1, std::memory_order_relaxed);
                if (t != AUEventSampleTimeImmediate && (t < time || t > time + frames)) {
                    outside.fetch_add(1, std::memory_order_relaxed);
                }
                previous = t;
            }
            if (c % 101 == 0) (void)s.processInternal(time, frames);
            time += frames;
            cycles.fetch_add(1, std::memory_order_relaxed);
        }
        setCurrentThreadIsRealtime(false);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    for (unsigned step = 0; std::chrono::steady_clock::now() < until; ++step) {
        switch (step % 8) {
        case 0:
        case 1:
            s.isMultiChannel = step % 3 != 0;
            s.loadMIDIFile(files[step % 4], step % 2 == 0);
            s.loadMIDIFile(files[(step + 1) % 4], false);
            break;
        case 2: s.loadSequence(platform.sequence); break;
        case 3: s.setChannel(static_cast<std::uint8_t>(step % 16)); break;
        case 4:
            (void)s.getEventList();
            (void)s.getProgress();
            (void)s.getCurrentEvent();
            break;
        case 5: s.seekToPosition((step % 10) / 10.0); break;
        case 6: s.start(0); break;
        case 7: std::this_thread::sleep_for(std::chrono::microseconds(100)); break;
        }
        if (step % 64 == 0) testing_support::drainMainQueue();
    }
    // The last word goes to the render thread: a few more loops, no control call meanwhile.
    s.start(0);
    const int loopsBefore = delegate->loops.load();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (delegate->loops.load() < loopsBefore + 3 && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    render.join();
    testing_support::drainMainQueue();
    EXPECT_GT(cycles.load(), 100);
    EXPECT_GT(delegate->loops.load(), 10);
    EXPECT_GT(delegate->loads.load(), 0);
    EXPECT_EQ(unsorted.load(), 0);
    EXPECT_EQ(outside.load(), 0);
    EXPECT_EQ(s.getCurrentChannel(), delegate->moved.load());
}
