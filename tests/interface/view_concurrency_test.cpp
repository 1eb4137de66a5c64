// Parameter changes from a host's automation thread while the panel is dragged on the main
// thread: every value reaches the panel through the main queue only, and the panel ends up
// showing what the tree holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

using ViewConcurrency = PluginViewFixture;

TEST_F(ViewConcurrency, AutomationWhileThePanelIsDragged) {
    auto& h = open();
    auto& c = h.controller();
    auto tree = c.getParameterTree();
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread automation([&] {
        const AUParameterAddress addresses[] = {4, 5, 6, 7, 9, 10};
        for (int i = 0; !stop.load(std::memory_order_relaxed) || i < 200; ++i) {
            for (auto a : addresses) tree->parameterWithAddress(a)->setValue(static_cast<float>((i * 7 + a) % 100) / 100);
            writes.fetch_add(1, std::memory_order_relaxed);
            if (i > 20000) break;
        }
    });
    const CGPoint row3 = h.panelPoint({240, 385});
    for (int k = 0; k < 6; ++k) h.drag(row3, {row3.x, row3.y - 10.0 * (k % 3)}, 6);
    stop = true;
    automation.join();
    h.runUntilIdle();
    EXPECT_GT(writes.load(), 0);
    const auto list = c.getParameters();
    const auto& values = c.mainView->baseClass().values;
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_NEAR(values[i], list[i]->value(), 1e-6) << "row " << i << " shows the tree's value";
    EXPECT_FALSE(c.touchesLocked);
    EXPECT_FALSE(c.mainView->isLocked());
}

TEST_F(ViewConcurrency, ControllerGoneWhileAnotherThreadChangesValues) {
    auto& h = open();
    auto tree = h.controller().getParameterTree();
    auto unit = h.audioUnit();
    std::atomic<bool> go{false};
    std::thread automation([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) tree->parameterWithAddress(12)->setValue(static_cast<float>(i % 10) / 10);
    });
    go = true;
    host.reset();  // teardown removes the observer while values keep coming
    automation.join();
    RunLoop::main().runUntilIdle();
    SUCCEED();
}

}  // namespace
