// The user-data "or" source: merges coalesce into one handler run that sees every bit merged
// since the previous run, even while every preallocated record of the main queue is in use;
// inactive and cancelled sources, and a source let go while its run is still queued.
#include "platform/dispatch/DispatchSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

using testing_support::drainMainQueue;

namespace {

// Pairs a source on the given queue with a log of the data each handler run saw; the handler
// captures this, so a Recorder must stay where it is while its source can still run, and tests
// that replace the handler push into runs themselves.
struct Recorder {
    std::shared_ptr<DispatchSourceUserDataOr> source;
    std::vector<std::uintptr_t> runs;

    explicit Recorder(DispatchQueue& queue = DispatchQueue::main()) : source(DispatchSourceUserDataOr::make(queue)) {
        source->setEventHandler([this] { runs.push_back(source->data()); });
    }
};

TEST(DispatchSourceUserDataOr, MergesBetweenRunsCoalesceIntoOneRun) {
    drainMainQueue();
    struct Case {
        const char* name;
        std::vector<std::uintptr_t> merges;  // before one drain
        std::vector<std::uintptr_t> runs;    // bits seen by each handler run
    };
    // Each case uses a fresh Recorder and drains twice: the first drain runs the handler once with
    // the OR of all merges, or not at all when that OR is zero; for 1, 2, 1, 8, 2 the bits 1|2|8
    // give 11, and repeated bits add nothing.
    const std::vector<Case> cases{
        {"nothing merged", {}, {}},
        {"zero merges nothing", {0, 0}, {}},
        {"one merge", {4}, {4}},
        {"many merges, one run", {1, 2, 1, 8, 2}, {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.source->activate();
        for (auto bits : c.merges) r.source->orData(bits);
        EXPECT_TRUE(r.runs.empty()) << "the handler runs on the main queue only";
        drainMainQueue();
        EXPECT_EQ(r.runs, c.runs);
        drainMainQueue();
        EXPECT_EQ(r.runs, c.runs) << "no second run without a new merge";
    }
}

TEST(DispatchSourceUserDataOr, AMergeDuringTheHandlerGetsARunOfItsOwn) {
    drainMainQueue();
    Recorder r;
    r.source->setEventHandler([&] {
        r.runs.push_back(r.source->data());
        // The merge made inside the first run is not folded into it, since data() was already read
        // as 1; the 16 gets a queued run of its own, which the same drain still reaches.
        if (r.runs.size() == 1) r.source->orData(16);
    });
    r.source->activate();
    r.source->orData(1);
    drainMainQueue();
    EXPECT_EQ(r.runs, (std::vector<std::uintptr_t>{1, 16}));
}

TEST(DispatchSourceUserDataOr, RunsWhileEveryRenderRecordIsInUse) {
    drainMainQueue();
    testing_support::CapturedOutput out;
    auto& main = DispatchQueue::main();
    Recorder r;
    r.source->activate();
    // Takes every render record so that the next postLine fails; the source's run must still reach
    // the queue, and 2|32 = 34 arrives in one run alongside the kRealtimeRecordCount lines.
    for (std::size_t i = 0; i < DispatchQueue::kRealtimeRecordCount; ++i) ASSERT_TRUE(main.postLine("x"));
    ASSERT_FALSE(main.postLine("no record left"));
    r.source->orData(2);
    r.source->orData(32);
    drainMainQueue();
    EXPECT_EQ(r.runs, (std::vector<std::uintptr_t>{34}));
    EXPECT_EQ(out.lines().size(), DispatchQueue::kRealtimeRecordCount);
}

TEST(DispatchSourceUserDataOr, InactiveKeepsMergesCancelledDropsThem) {
    drainMainQueue();
    Recorder r;
    // Merges made before activate() are kept, not lost: once activated, one run sees 1|4 = 5.
    r.source->orData(1);
    r.source->orData(4);
    drainMainQueue();
    EXPECT_TRUE(r.runs.empty()) << "not active yet";
    r.source->activate();
    drainMainQueue();
    EXPECT_EQ(r.runs, (std::vector<std::uintptr_t>{5}));

    r.source->orData(8);
    // Cancelling right after a merge drops that pending 8 as well as any later merge, so runs
    // stays at the single 5.
    r.source->cancel();
    EXPECT_TRUE(r.source->isCancelled());
    drainMainQueue();
    r.source->orData(8);
    drainMainQueue();
    EXPECT_EQ(r.runs, (std::vector<std::uintptr_t>{5}));
}

TEST(DispatchSourceUserDataOr, ASourceLetGoWithItsRunQueuedRunsNoHandler) {
    drainMainQueue();
    int calls = 0;
    {
        auto source = DispatchSourceUserDataOr::make(DispatchQueue::main());
        source->setEventHandler([&] { ++calls; });
        source->activate();
        source->orData(1);
    }
    // The queued entry outlives the source (checked under AddressSanitizer); its run is skipped.
    drainMainQueue();
    EXPECT_EQ(calls, 0);
}

TEST(DispatchSourceUserDataOr, OnASerialQueueTheHandlerRunsOnItsWorker) {
    DispatchQueue queue("com.example.source-queue");
    Recorder r(queue);
    bool onWorker = false;
    r.source->setEventHandler([&] {
        onWorker = queue.isCurrent();
        r.runs.push_back(r.source->data());
    });
    r.source->activate();
    r.source->orData(3);
    // A serial queue has its own worker, so nothing is drained here; the empty sync job returns
    // only after the run queued before it has executed, so the checks below see that run.
    queue.sync([] {});
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(r.runs, (std::vector<std::uintptr_t>{3}));
}

}  // namespace
