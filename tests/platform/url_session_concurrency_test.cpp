/*
 * Starts twelve transfers on one URLSession against a local HTTP server: download tasks for even
 * indexes and data tasks for odd ones. It then waits, with a 30-second limit, for all their
 * completion handlers. The handlers run off the test thread, so each takes the mutex before
 * writing its own slot and adding to the shared counter, then wakes the waiter.
 */
#include "platform/foundation/URLSession.h"

#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using testsupport::LoopbackHttpServer;

// Many tasks of one session run at once on their own workers; every handler runs exactly once
// with its own answer.
TEST(URLSessionConcurrency, ParallelTasksEachGetTheirAnswer) {
    LoopbackHttpServer server;
    constexpr int kTasks = 12;
    for (int i = 0; i < kTasks; ++i) server.route("/f" + std::to_string(i), {200, "body " + std::to_string(i), {}});

    URLSession session;
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    std::vector<std::string> bodies(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        auto handler = [&, i](auto data, auto, auto error) {
            std::lock_guard lock(m);
            if (!error && data) bodies[i].assign(data->begin(), data->end());
            ++done;
            cv.notify_all();
        };
        // Odd indexes keep the returned body; even ones only record that a downloaded file
        // location arrived.
        if (i % 2) {
            session.dataTask(URLRequest{server.url("/f" + std::to_string(i))}, handler)->resume();
        } else {
            session.downloadTask(URLRequest{server.url("/f" + std::to_string(i))},
                                 [&, i](auto location, auto, auto error) {
                                     std::lock_guard lock(m);
                                     if (!error && location) bodies[i] = "file";
                                     ++done;
                                     cv.notify_all();
                                 })
                ->resume();
        }
    }
    std::unique_lock lock(m);
    // The predicate is checked under the lock, so handlers that finish before the wait starts are
    // still counted, and spurious wakeups are ignored.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == kTasks; }));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(bodies[i], i % 2 ? "body " + std::to_string(i) : std::string("file")) << i;
    }
}

}  // namespace
