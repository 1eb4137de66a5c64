#include "midi/records/AUMIDIMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// One thread adds events (as the main queue does for the render block) while another reads,
// pops and sorts: every reader sees a consistent list, nothing is lost or doubled.
TEST(AUMIDIMonitorConcurrencyTest, AddWhileAnotherThreadReads) {
    AUMIDIMonitor m;
    m.autoClear = false;
    constexpr int kEvents = 400;
    std::atomic<bool> done{false};
    std::atomic<int> popped{0};

    std::thread writer([&] {
        for (int i = 0; i < kEvents; ++i) {
            const std::uint8_t status = (i % 2) ? 0x80 : 0x90;
            m.addMonitoring(AUMIDIEventEx(AURenderEventType::MIDI, {status, std::uint8_t((i / 2) % 100), 64}, 3, i));
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            for (const auto& e : m.getEvents()) ASSERT_EQ(e->length(), 3u);
            ASSERT_GE(m.getSize(), 0);
            ASSERT_LE(m.getRunningNotesCount(), 1);
            if (auto e = m.popMonitoring()) {
                ASSERT_EQ(e->array().size(), 3u);
                popped.fetch_add(1);
            }
            m.sort();
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(popped.load() + m.getSize(), kEvents);
    EXPECT_EQ(m.getRunningNotesCount(), 0) << "every note on was followed by its note off";
}

}  // namespace
