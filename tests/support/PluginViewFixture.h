// Test helper: the plug-in's view controller on a manual clock with its output captured, the
// main queue drained at set-up and tear-down so no job leaks between tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "interface/AudioUnitViewController.h"
#include "interface/PluginWindowHost.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"

namespace testing_support {

struct PluginViewFixture : ::testing::Test {
    void SetUp() override { RunLoop::main().runUntilIdle(); }
    void TearDown() override {
        host.reset();
        RunLoop::main().runUntilIdle();
    }

    // Opens the real unit and its view in a window of `size`.
    PluginWindowHost& open(CGSize size = {512, 512},
                           PluginWindowHost::Order order = PluginWindowHost::Order::unitFirst) {
        auto h = PluginWindowHost::open(size, order);
        EXPECT_TRUE(h.has_value());
        host = std::move(*h);
        return *host;
    }

    // Position of the first line equal to `text` at or after `from`, or -1.
    long lineIndex(const std::string& text, long from = 0) const {
        const auto lines = output.lines();
        for (long i = std::max(0L, from); i < static_cast<long>(lines.size()); ++i)
            if (lines[i] == text) return i;
        return -1;
    }
    long count(const std::string& text) const {
        const auto lines = output.lines();
        return std::count(lines.begin(), lines.end(), text);
    }

    ManualClock clock;
    CapturedOutput output;
    std::unique_ptr<PluginWindowHost> host;
};

}  // namespace testing_support
