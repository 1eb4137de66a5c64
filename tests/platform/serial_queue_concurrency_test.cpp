// Several threads enter one serial queue synchronously at once: every job runs exactly once,
// never two at a time, and each caller returns only after its own job has run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

TEST(SerialQueueConcurrency, SyncFromManyThreadsRunsEachJobOnceAndOneAtATime) {
    DispatchQueue queue("com.qov.dudurod.test.sync");
    constexpr int kThreads = 6;
    constexpr int kCallsPerThread = 300;
    int counter = 0;  // touched only inside the queue's jobs
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                bool ran = false;
                ASSERT_TRUE(queue.sync([&] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++counter;
                    ran = true;
                    inside.fetch_sub(1);
                }));
                ASSERT_TRUE(ran);
            }
        });
    }
    for (auto& t : threads) t.join();
    int seen = 0;
    ASSERT_TRUE(queue.sync([&] { seen = counter; }));
    EXPECT_EQ(seen, kThreads * kCallsPerThread);
    EXPECT_FALSE(overlapped.load());
}
