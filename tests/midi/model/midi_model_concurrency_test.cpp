/*
 * Checks the model from several threads at once: the shared name tables and the MIDINotes instance
 * must be built once even when first reached concurrently, and PatternNodes filled on separate
 * threads must still get distinct node ids and event uids.
 */
#include "midi/model/ChannelEvents.h"
#include "midi/model/MIDINameTables.h"
#include "midi/model/MIDINotes.h"
#include "midi/model/NoteNames.h"
#include "midi/model/PatternNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(MidiModelConcurrencyTest, SharedTablesAreBuiltOnceWhenFirstUsedFromSeveralThreads) {
    constexpr std::size_t kThreads = 8;
    // Each thread writes only its own slot, so the vector needs no lock; joining before reading
    // makes the writes visible.
    std::vector<std::vector<const void*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = {&noteNames(), &MIDINotes::sharedInstance(), &MIDIKeyNames(), &MIDIDrumNames(),
                       &MIDIControllerNames(), &MIDIPatchNames()};
        });
    }
    for (auto& t : threads) t.join();
    // Equal address lists mean every thread got the same object for each table.
    for (std::size_t i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
    // One entry is read to show that the table built under contention is filled.
    EXPECT_EQ(MIDIDrumNames()[35], "Acoustic Bass Drum");
}

// Trees are used by one thread at a time, but the uid and id counters are process-wide: trees
// filled on different threads still never share a uid or a node id.
TEST(MidiModelConcurrencyTest, TreesOnSeveralThreadsGetDistinctUidsAndIds) {
    constexpr int kThreads = 4;
    constexpr int kEvents = 2000;
    std::vector<std::shared_ptr<PatternNode>> patterns(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&patterns, t] {
            auto p = std::make_shared<PatternNode>();
            for (int i = 0; i < kEvents; ++i) p->addEvent(std::make_shared<MidiNoteEvent>());
            patterns[static_cast<std::size_t>(t)] = p;
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::int64_t> uids;
    std::set<std::uint16_t> ids;
    // Sets drop duplicates, so their sizes equal the counts only if no uid repeats across the 8000
    // events and no id repeats across the four patterns.
    for (const auto& p : patterns) {
        ids.insert(p->id);
        for (const auto& e : p->eventChildren()) uids.insert(e->uid);
    }
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(kThreads * kEvents));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
