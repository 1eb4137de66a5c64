/*
 * Checks the dispatch queues one behaviour at a time. The main queue runs jobs only when the test
 * drains it, in posting order, and holds delayed jobs until a manual clock reaches their time. Its
 * render path writes lines and small jobs into a fixed set of records, cuts long text and counts
 * what it drops. sync refuses to wait on the queue it is called from. A serial queue runs jobs on
 * one worker and finishes them when destroyed, and the global queue runs jobs off the calling
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

using testing_support::CapturedOutput;
using testing_support::drainMainQueue;

namespace {

TEST(MainQueue, RunsJobsOnlyWhenDrainedAndInPostingOrder) {
    drainMainQueue();
    std::vector<int> order;
    auto& main = DispatchQueue::main();
    for (int i = 0; i < 5; ++i) main.async([&order, i] { order.push_back(i); });
    // A job that posts another: the new job runs after everything queued before it.
    main.async([&] { main.async([&] { order.push_back(99); }); });
    main.async([&] { order.push_back(5); });
    EXPECT_TRUE(order.empty());
    // Eight jobs ran: the five numbered ones, the poster, the 5 job and the 99 job, which lands
    // behind 5 because it is queued only when the poster runs.
    EXPECT_EQ(drainMainQueue(), 8u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
    EXPECT_TRUE(main.isCurrent());
    EXPECT_TRUE(isMainThread());
}

TEST(MainQueue, DelayedJobsWaitForTheMainClock) {
    drainMainQueue();
    testing_support::ManualClock clock;
    std::vector<std::string> order;
    auto& main = DispatchQueue::main();
    main.asyncAfter(1.0, [&] { order.push_back("late"); });
    main.asyncAfter(0.5, [&] { order.push_back("early"); });
    main.async([&] { order.push_back("now"); });
    drainMainQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    // Reaching exactly 0.5 releases only the 0.5 job; the 1.0 job stays queued after the 0.499
    // step and runs only after the last 0.001, so a delayed job waits until the clock reaches its
    // time.
    clock.advance(0.5);
    drainMainQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early"}));
    clock.advance(0.499);
    drainMainQueue();
    EXPECT_EQ(order.size(), 2u);
    clock.advance(0.001);
    drainMainQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(MainQueue, RenderPathWritesLinesAndRunsSmallJobs) {
    drainMainQueue();
    CapturedOutput out;
    auto& main = DispatchQueue::main();
    // Writes value through target when run; seen stays 0 until the drain, so postRealtime only
    // queues the job and never runs it itself.
    struct Echo {
        int* target;
        int value;
        void operator()() const { *target = value; }
    };
    int seen = 0;
    EXPECT_TRUE(main.postLine("first"));
    EXPECT_TRUE(main.postRealtime(Echo{&seen, 42}));
    EXPECT_TRUE(main.postOutput("raw text\n"));
    EXPECT_TRUE(main.postPrintf("unit received parameter : address:%llu, value:%f\n", 3ull, 0.25));
    EXPECT_TRUE(main.postLine("to stderr", OutputStream::standardError));
    EXPECT_EQ(seen, 0);
    drainMainQueue();
    EXPECT_EQ(seen, 42);
    // The printf-style post uses C conversions (%llu of 3, %f of 0.25 gives six decimals), and the
    // standard-error line is kept out of text().
    EXPECT_EQ(out.text(), "first\nraw text\nunit received parameter : address:3, value:0.250000\n");
    EXPECT_EQ(out.errorText(), "to stderr\n");
}

TEST(MainQueue, RenderPathCutsLongTextAtACharacterBoundary) {
    drainMainQueue();
    CapturedOutput out;
    // "é" is two bytes; with an odd prefix length the cut falls inside a character.
    std::string text(DispatchQueue::kRealtimeTextCapacity - 1, 'a');
    for (int i = 0; i < 10; ++i) text += "\xC3\xA9";
    ASSERT_TRUE(DispatchQueue::main().postLine(text));
    drainMainQueue();
    EXPECT_EQ(out.text(), std::string(DispatchQueue::kRealtimeTextCapacity - 1, 'a') + "\n");
}

TEST(MainQueue, FullRenderPathDropsAndReportsTheCount) {
    drainMainQueue();
    CapturedOutput out;
    auto& main = DispatchQueue::main();
    const auto droppedBefore = main.droppedRealtimePosts();
    for (std::size_t i = 0; i < DispatchQueue::kRealtimeRecordCount; ++i) {
        ASSERT_TRUE(main.postLine("x")) << i;
    }
    // With all kRealtimeRecordCount records taken, each further post fails and adds one to
    // droppedRealtimePosts; the drain then reports both losses in a single standard-error line.
    EXPECT_FALSE(main.postLine("lost 1"));
    EXPECT_FALSE(main.postLine("lost 2"));
    EXPECT_EQ(main.droppedRealtimePosts(), droppedBefore + 2);
    drainMainQueue();
    EXPECT_EQ(out.lines().size(), DispatchQueue::kRealtimeRecordCount);
    ASSERT_EQ(out.errorLines().size(), 1u);
    EXPECT_NE(out.errorLines()[0].find("2 queued lines"), std::string::npos) << out.errorLines()[0];
    // Records are reusable once drained.
    EXPECT_TRUE(main.postLine("again"));
    drainMainQueue();
    EXPECT_EQ(out.lines().back(), "again");
}

TEST(MainQueue, SyncFromTheMainThreadIsRefusedNotDeadlocked) {
    drainMainQueue();
    CapturedOutput out;
    bool ran = false;
    // Refuses instead of waiting on itself: the job never runs, and one error line names the
    // queue.
    EXPECT_FALSE(DispatchQueue::main().sync([&] { ran = true; }));
    EXPECT_FALSE(ran);
    ASSERT_EQ(out.errorLines().size(), 1u);
    EXPECT_NE(out.errorLines()[0].find("'main'"), std::string::npos);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
    drainMainQueue();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        DispatchQueue::main().sync([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    // The worker's sync blocks until the main thread drains its job, so this loop keeps draining
    // until the worker returns; the job therefore ran on this thread.
    while (!done) {
        drainMainQueue();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(SerialQueue, RunsInOrderOnOneWorkerAndRefusesSyncOnItself) {
    CapturedOutput out;
    std::vector<int> order;
    std::thread::id worker;
    bool innerResult = true;
    {
        DispatchQueue queue("com.example.test-queue");
        EXPECT_EQ(queue.label(), "com.example.test-queue");
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 20; ++i) {
            queue.async([&, i] {
                if (i == 0) worker = std::this_thread::get_id();
                EXPECT_EQ(worker, std::this_thread::get_id());
                order.push_back(i);
            });
        }
        queue.async([&] {
            EXPECT_TRUE(queue.isCurrent());
            // A sync issued from the queue's own worker is refused and logs one error naming the
            // label, so -1 never appears in order.
            innerResult = queue.sync([&] { order.push_back(-1); });
        });
        // This sync from the test thread waits behind the 20 queued jobs and the refused inner
        // one, so 100 comes last.
        bool synced = queue.sync([&] { order.push_back(100); });
        EXPECT_TRUE(synced);
    }
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    expected.push_back(100);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(innerResult);
    ASSERT_EQ(out.errorLines().size(), 1u);
    EXPECT_NE(out.errorLines()[0].find("com.example.test-queue"), std::string::npos);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, DelayedJobsRunAfterTheirDelayAndQueuedJobsFinishOnDestruction) {
    std::atomic<int> ran{0};
    std::vector<std::string> order;
    {
        DispatchQueue queue("delays");
        std::atomic<bool> delayedDone{false};
        queue.asyncAfter(0.02, [&] {
            order.push_back("delayed");
            delayedDone = true;
        });
        queue.async([&] { order.push_back("immediate"); });
        while (!delayedDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // These 50 jobs are posted just before the queue goes out of scope; ran reaching 50 after
        // the block shows that destruction runs queued jobs rather than discarding them.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(order, (std::vector<std::string>{"immediate", "delayed"}));
}

TEST(GlobalQueue, RunsJobsOffTheCallingThread) {
    auto& global = DispatchQueue::global();
    std::atomic<int> count{0};
    std::atomic<bool> offMain{true};
    // Count and flag are atomics because the jobs run on other threads; the test thread polls the
    // count instead of draining anything.
    for (int i = 0; i < 16; ++i) {
        global.async([&] {
            if (isMainThread()) offMain = false;
            ++count;
        });
    }
    while (count < 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(offMain);
    bool ran = false;
    EXPECT_TRUE(global.sync([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
