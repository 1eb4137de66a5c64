/*
 * Checks safeprint, debugprint and the main-queue line sink: lines from any thread wait in the
 * main queue and print in order only when it is drained. The tests also pin how that waiting queue
 * behaves: messages are printed as data, QuietLines scopes drop only their own thread's lines,
 * runs of equal waiting lines fold into one line plus a count, and a backlog above
 * DispatchQueue::kLogLinesCapacity keeps its head and last runs with one line counting the rest.
 * Each test drains first so jobs from earlier tests do not reach its CapturedOutput.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/Logging.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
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
    // The message's own line feed is kept, which shows up below as an extra empty line after it.
    safeprint("ends in a line feed\n");
    EXPECT_EQ(out.text(), "");  // nothing printed until the main queue runs
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"first from background", "second from background",
                                                     "ends in a line feed", ""}));
}

TEST(Logging, MessagesAreDataNeverFormats) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    // Printf and fmt placeholders must come out unchanged, so the message is never used as a
    // format string.
    safeprint("100% {} %s %n");
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), "100% {} %s %n\n");
}

TEST(Logging, QuietScopesDropTheirThreadsLinesOnly) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    {
        // Nested scopes stack: lines after the inner scope ends are still dropped while the outer
        // one lives.
        QuietLines quiet;
        safeprint("dropped");
        {
            QuietLines inner;
            debugprint("dropped too");
        }
        debugprint("still dropped after the inner scope");
        // The quiet state belongs to the thread that made the scope, so another thread's line
        // passes.
        std::thread other([] { safeprint("from another thread"); });
        other.join();
    }
    safeprint("after the scope");
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"from another thread", "after the scope"}));
}

using Lines = std::vector<std::string>;

// Equal lines in a row, as they wait for the main queue, print once with a count; anything
// queued between them (a job, a render thread's line) keeps them apart.
TEST(Logging, RunsOfEqualWaitingLinesPrintOnceWithTheirCount) {
    // line is a plain safeprint, job a main-queue job that writes straight to the sink, renderLine
    // a debugprint from a thread marked realtime; times repeats the step.
    struct Step {
        enum { line, job, renderLine } kind;
        std::string text;
        int times = 1;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Lines printed;
    };
    const std::string note = "MIDISequence::Info: Eine Note wurde hinzugefügt.";
    // Folding starts at three equal lines: two print as they stand, while three print the line
    // once and then "repeated 2 more times", that is the run length minus one.
    const Case cases[] = {
        {"a run of three, then another line",
         {{Step::line, note, 3}, {Step::line, "MIDISequence::Info: ."}},
         {note, "(the line above repeated 2 more times)", "MIDISequence::Info: ."}},
        {"a long run", {{Step::line, note, 100000}}, {note, "(the line above repeated 99999 more times)"}},
        {"two equal lines print as they stand", {{Step::line, "a", 2}, {Step::line, "b"}}, {"a", "a", "b"}},
        {"runs are only of lines in a row",
         {{Step::line, "a"}, {Step::line, "b", 3}, {Step::line, "a", 3}},
         {"a", "b", "(the line above repeated 2 more times)", "a", "(the line above repeated 2 more times)"}},
        {"a job queued between equal lines keeps them apart",
         {{Step::line, "a", 3}, {Step::job, "job"}, {Step::line, "a", 3}},
         {"a", "(the line above repeated 2 more times)", "job", "a", "(the line above repeated 2 more times)"}},
        {"a render thread's line between equal lines keeps them apart",
         {{Step::line, "a"}, {Step::renderLine, "from the render thread"}, {Step::line, "a", 2}},
         {"a", "from the render thread", "a", "a"}},
        {"empty lines run too", {{Step::line, "", 4}}, {"", "(the line above repeated 3 more times)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::drainMainQueue();
        testing_support::CapturedOutput out;
        for (const auto& step : c.steps) {
            for (int i = 0; i < step.times; ++i) {
                switch (step.kind) {
                    case Step::line: safeprint(step.text); break;
                    // writeLine from a queued job enters the queue between the lines, so it splits
                    // their run.
                    case Step::job: DispatchQueue::main().async([text = step.text] { writeLine(text); }); break;
                    case Step::renderLine: {
                        // A realtime thread's debugprint still joins the waiting queue in order,
                        // so the two lines of "a" after it form a run of two and print as they
                        // stand.
                        std::thread render([&] {
                            setCurrentThreadIsRealtime(true);
                            debugprint(step.text);
                        });
                        render.join();
                        break;
                    }
                }
            }
        }
        // Nothing reaches the output before the drain, however many lines wait.
        EXPECT_EQ(out.text(), "");
        testing_support::drainMainQueue();
        EXPECT_EQ(out.lines(), c.printed);
    }
}

// More lines than the queue keeps while they wait: the first megabyte of them and the last
// runs are printed, and one line counts those left out between.
TEST(Logging, WaitingLinesPastTheCapacityKeepTheirFirstAndLastLines) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    constexpr int kLines = 60000;  // 2.4 MB of 40-byte lines
    auto text = [](int i) { return fmt::format("line {:06} of the waiting log, in order", i); };
    // Printed on a background thread and joined before the drain, so all the lines wait at once
    // and overflow the capacity.
    std::thread background([&] {
        for (int i = 0; i < kLines; ++i) safeprint(text(i));
    });
    background.join();
    safeprint("the last line: an error that must not be lost");
    testing_support::drainMainQueue();
    const Lines printed = out.lines();
    const std::size_t tail = DispatchQueue::kLogTailRuns;
    ASSERT_GT(printed.size(), tail + 1);
    // Output is the head, one left-out line, then kLogTailRuns entries ending with the final
    // error; head is what remains of the printed count.
    const std::size_t head = printed.size() - tail - 1;
    // The head: the first lines, in order, about a megabyte of them.
    for (std::size_t i = 0; i < head; ++i) ASSERT_EQ(printed[i], text(static_cast<int>(i)));
    // At 41 bytes a line, head holds the fewest lines that reach kLogLinesCapacity, and no more.
    EXPECT_GE(head * 41, DispatchQueue::kLogLinesCapacity);
    EXPECT_LT(head * 41, DispatchQueue::kLogLinesCapacity + 41);
    // Then how many were left out, then the last lines.
    const std::size_t leftOut = kLines + 1 - head - tail;
    EXPECT_EQ(printed[head], fmt::format("({} lines left out: more than {} bytes of lines waited for the main queue)",
                                         leftOut, DispatchQueue::kLogLinesCapacity));
    // Each run here is one line, so tail - 1 of the last background lines come before the final
    // error.
    for (std::size_t i = 0; i + 1 < tail; ++i) {
        ASSERT_EQ(printed[head + 1 + i], text(static_cast<int>(kLines - tail + 1 + i)));
    }
    EXPECT_EQ(printed.back(), "the last line: an error that must not be lost");
}

}  // namespace
