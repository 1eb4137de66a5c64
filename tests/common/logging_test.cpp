#include <gtest/gtest.h>

#include <thread>

#include "common/Logging.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace {

TEST(Logging, LinesWaitForTheMainQueueAndKeepTheirOrder) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    std::thread background([] {
        safeprint("first from background");
        debugprint("second from background");
    });
    background.join();
    safeprint("ends in a line feed\n");
    EXPECT_EQ(out.text(), "");  // nothing printed until the main queue runs
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"first from background", "second from background",
                                                     "ends in a line feed", ""}));
}

TEST(Logging, MessagesAreDataNeverFormats) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    safeprint("100% {} %s %n");
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), "100% {} %s %n\n");
}

TEST(Logging, QuietScopesDropTheirThreadsLinesOnly) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    {
        QuietLines quiet;
        safeprint("dropped");
        {
            QuietLines inner;
            debugprint("dropped too");
        }
        debugprint("still dropped after the inner scope");
        std::thread other([] { safeprint("from another thread"); });
        other.join();
    }
    safeprint("after the scope");
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"from another thread", "after the scope"}));
}

}  // namespace
