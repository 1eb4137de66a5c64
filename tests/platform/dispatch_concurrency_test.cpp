// Several threads post to the main queue at once, one of them through the render-thread path
// with allocation checked; every thread's lines must arrive complete and in its own order. A
// render-like thread merging into a main-queue source loses no bit and allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/Logging.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace {
thread_local bool tCountAllocations = false;
thread_local std::size_t tAllocations = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (tCountAllocations) ++tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(MainQueueConcurrency, LinesFromEachThreadKeepTheirOrder) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    constexpr int kLinesPerThread = 400;
    constexpr int kOrdinaryThreads = 3;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::size_t renderAllocations = 0;
    int renderDropped = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < kOrdinaryThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kLinesPerThread; ++i) {
                if (i % 2 == 0) {
                    safeprint(fmt::format("T{} {}", t, i));
                } else {
                    debugprint(fmt::format("T{} {}", t, i));
                }
            }
            ++finished;
        });
    }
    threads.emplace_back([&] {
        // Texts are prepared before the rendering part, as a render callback would hold them.
        std::vector<std::string> texts;
        for (int i = 0; i < kLinesPerThread; ++i) texts.push_back(fmt::format("R {}", i));
        setCurrentThreadIsRealtime(true);
        while (!go) std::this_thread::yield();
        tCountAllocations = true;
        for (int i = 0; i < kLinesPerThread; ++i) {
            auto post = [&] {
                // Even lines copy prepared text, odd lines are formatted in place.
                return i % 2 == 0 ? DispatchQueue::main().postLine(texts[static_cast<std::size_t>(i)])
                                  : DispatchQueue::main().postPrintf("R %d value:%f\n", i, 0.25 * i);
            };
            while (!post()) {
                ++renderDropped;  // the consumer is behind: try again, as a later block would
                std::this_thread::yield();
            }
            safeprint(texts[static_cast<std::size_t>(i)].substr(0, 0));  // empty line via safeprint
        }
        tCountAllocations = false;
        renderAllocations = tAllocations;
        setCurrentThreadIsRealtime(false);
        ++finished;
    });

    go = true;
    while (finished < kOrdinaryThreads + 1) testing_support::drainMainQueue();
    for (auto& t : threads) t.join();
    testing_support::drainMainQueue();

    EXPECT_EQ(renderAllocations, 0u);
    std::map<std::string, int> next;
    int emptyLines = 0;
    for (const auto& line : out.lines()) {
        if (line.empty()) {
            ++emptyLines;
            continue;
        }
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string who = line.substr(0, space);
        const int index = std::stoi(line.substr(space + 1));
        EXPECT_EQ(index, next[who]) << "out of order from " << who;
        next[who] = index + 1;
    }
    for (const char* who : {"T0", "T1", "T2", "R"}) EXPECT_EQ(next[who], kLinesPerThread) << who;
    // safeprint on a render thread uses the records too; a full pool may have dropped some.
    EXPECT_LE(emptyLines, kLinesPerThread);
    (void)renderDropped;
}

TEST(MainQueueConcurrency, EveryBitMergedIntoASourceReachesAHandlerRun) {
    testing_support::drainMainQueue();
    auto source = DispatchSourceUserDataOr::make(DispatchQueue::main());
    std::uint64_t seen = 0;  // main thread only
    int runs = 0;
    source->setEventHandler([&] {
        seen |= source->data();
        ++runs;
    });
    source->activate();

    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};
    std::size_t allocations = 0;
    std::thread merger([&] {
        setCurrentThreadIsRealtime(true);
        tAllocations = 0;
        tCountAllocations = true;
        for (int i = 0; i < kRounds; ++i) {
            source->orData(std::uintptr_t(1) << (i % 63));
            if (i % 64 == 0) std::this_thread::yield();
        }
        // Merged once, after everything else: lost if a merge could miss the run that takes it.
        source->orData(std::uintptr_t(1) << 63);
        tCountAllocations = false;
        allocations = tAllocations;
        setCurrentThreadIsRealtime(false);
        done = true;
    });
    while (!done) testing_support::drainMainQueue();
    merger.join();
    testing_support::drainMainQueue();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(seen, ~std::uint64_t(0));
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, kRounds + 1);
}

}  // namespace
