// The music-sequence service is callable from any thread: threads that each build, save,
// load and dispose of their own sequences run beside a thread that pokes at their handles
// (live, stale or foreign) and dumps them. Nothing may crash or race.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/MusicSequence.h"
#include "support/MusicSequenceHelpers.h"

namespace {

TEST(MusicSequenceConcurrencyTest, ThreadsWithTheirOwnSequencesBesideAHandleProber) {
    constexpr int kWorkers = 3;
    std::atomic<bool> done{false};
    std::atomic<std::uintptr_t> lastHandle{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 40; ++round) {
                MusicSequence s;
                ASSERT_EQ(NewMusicSequence(&s), noErr);
                lastHandle = reinterpret_cast<std::uintptr_t>(s);
                MusicTrack t;
                MusicSequenceNewTrack(s, &t);
                for (int i = 0; i < 50; ++i) seq_test::note(t, i * 0.5, static_cast<std::uint8_t>(w), 60);
                std::vector<std::uint8_t> bytes;
                ASSERT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, 0, 0, &bytes), noErr);
                MusicSequence back;
                NewMusicSequence(&back);
                ASSERT_EQ(MusicSequenceFileLoadData(back, bytes, 0, 0), noErr);
                UInt32 count = 0;
                MusicSequenceGetTrackCount(back, &count);
                EXPECT_EQ(count, 1u);
                DisposeMusicSequence(back);
                DisposeMusicSequence(s);
            }
        });
    }
    std::thread prober([&] {
        while (!done) {
            auto* h = reinterpret_cast<void*>(lastHandle.load());
            (void)CAShowText(h);
            UInt32 count;
            MusicSequenceGetTrackCount(static_cast<MusicSequence>(h), &count);
            MusicTrack t;
            if (MusicSequenceGetIndTrack(static_cast<MusicSequence>(h), 0, &t) == noErr) {
                seq_test::events(t);
            }
        }
    });
    for (auto& t : workers) t.join();
    done = true;
    prober.join();
}

}  // namespace
