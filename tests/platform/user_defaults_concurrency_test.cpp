#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Several threads write and read one suite at once: every write lands, none is lost to a
// concurrent read-modify-write of the domain file.
TEST(UserDefaultsConcurrency, ParallelWritersKeepEveryKey) {
    char tmpl[] = "/tmp/qov-defaults-conc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_CONFIG_HOME", tmpl, 1);

    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread holds a store object of its own for the same suite.
            auto suite = UserDefaults::suite("group.concurrency");
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                EXPECT_TRUE(suite->setInteger(t * 1000 + k, key));
                EXPECT_EQ(suite->integerForKey(key), t * 1000 + k);
                (void)suite->dictionaryRepresentation();
            }
        });
    }
    for (auto& th : threads) th.join();

    auto suite = UserDefaults::suite("group.concurrency");
    const auto all = suite->dictionaryRepresentation();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(suite->integerForKey("t" + std::to_string(t) + "k" + std::to_string(k)), t * 1000 + k);
        }
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
