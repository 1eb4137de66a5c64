// A fatal error of GLib under the drawing (a thread it cannot start when the system's limits
// are reached, as under `ulimit -v`) ends the process with status 1 and one plain line from
// the program's teller, not with GLib's breakpoint trap. Tried in a child process whose
// address space is limited to what it already uses, so that GLib cannot map a thread's stack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <fstream>
#include <string>

#include "platform/foundation/LineSink.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/UIFont.h"
#include "support/TempFolder.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve address space of their own
#else
constexpr bool kSanitized = false;
#endif

// The child's exit status (-signal when a signal ended it) and what it wrote to standard error.
std::pair<int, std::string> inChild(const std::string& errors, bool teller) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        if (teller) library_failures::setTeller([](const std::string& reason) {
            writeLine("qov-test: " + reason, OutputStream::standardError);
        });
        // The drawing's first use of GLib installs the handler.
        (void)UIFont::fontMap();
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t used = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
        const rlimit limit{used + (1u << 20), used + (1u << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        // Threads that stay: a stack freed by an earlier thread (the font map's) may be taken
        // again without a new mapping, but not for all of them.
        static GMutex hold;
        g_mutex_lock(&hold);
        for (int i = 0; i < 64; ++i)
            g_thread_new("[test] worker", [](gpointer) -> gpointer {
                g_mutex_lock(&hold);
                g_mutex_unlock(&hold);
                return nullptr;
            }, nullptr);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), testing_support::TempFolder::readFile(errors)};
}

TEST(LibraryFailures, AThreadGLibCannotStartEndsTheProcessWithALineAndStatusOne) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own address space reserve leaves no room to limit it";
    testing_support::TempFolder temp;
    {
        const auto [status, errors] = inChild(temp / "told.err", true);
        EXPECT_EQ(status, 1) << errors;
        EXPECT_EQ(errors, "qov-test: a thread could not be started (Resource temporarily unavailable); the program "
                          "ends.\n");
    }
    {
        // Without a teller the line names the process.
        const auto [status, errors] = inChild(temp / "plain.err", false);
        EXPECT_EQ(status, 1) << errors;
        EXPECT_NE(errors.find(": a thread could not be started ("), std::string::npos) << errors;
        EXPECT_EQ(errors.find("GLib-ERROR"), std::string::npos) << errors;
    }
}


// Runs `body` in a child process with standard error in `errors`; its exit status (-signal when
// a signal ended it) and what it wrote.
std::pair<int, std::string> childRuns(const std::string& errors, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        // Nothing the body throws reaches the test framework (in this copy of the process).
        [&]() noexcept { body(); }();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), testing_support::TempFolder::readFile(errors)};
}

// Leaves the process less than a mebibyte of address space beyond what it uses now.
void leaveNoMemory() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (1u << 18), used + (1u << 18)};
    ::setrlimit(RLIMIT_AS, &limit);
}

// Grows the stack by `depth` frames of 16 KiB each, every one touched.
__attribute__((noinline)) int deepStack(int depth) {
    volatile char frame[16384];
    for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = char(depth);
    if (depth == 0) return frame[0];
    return deepStack(depth - 1) + frame[4096];
}

const std::string kOutOfMemory =
    "the program ran out of memory (a limit of this machine: its memory, or the memory limit of this process, ulimit "
    "-v); the program ends.\n";

// Memory that runs out where nothing is ready for it ends a program that asked for it with one
// line and status 1: an allocation's exception that nobody catches, on any thread, and a crash
// at a moment when not even one more mebibyte can be mapped (a library that crashes on an
// allocation that failed, a stack that cannot grow). Anything else ends as it would have: another uncaught exception
// aborts, a crash with memory left is the crash, and a fault signal sent from another process
// is not taken for a lack of memory.
TEST(LibraryFailures, MemoryThatRunsOutEndsTheProgramWithALineAndStatusOne) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own handlers and address space reserve come first";
    testing_support::TempFolder temp;
    const auto install = [] {
        library_failures::setTeller(
            [](const std::string& reason) { writeLine("qov-test: " + reason, OutputStream::standardError); });
        library_failures::endWhenMemoryRunsOut();
    };
    const std::string name = program_invocation_short_name;
    struct Case {
        const char* name;
        std::function<void()> body;
        int status;
        std::string errors;  // empty: not checked
    };
    const Case cases[] = {
        {"an uncaught bad_alloc on a thread",
         [&] {
             install();
             std::thread([] { throw std::bad_alloc(); }).join();
         },
         1, "qov-test: " + kOutOfMemory},
        {"an uncaught bad_alloc on the main thread",
         [&] {
             install();
             throw std::bad_alloc();
         },
         1, "qov-test: " + kOutOfMemory},
        {"another uncaught exception", [&] {
             install();
             throw std::runtime_error("no");
         },
         -SIGABRT, ""},
        {"a fault with no memory left",
         [&] {
             install();
             leaveNoMemory();
             *static_cast<volatile int*>(nullptr) = 1;
         },
         1, name + ": " + kOutOfMemory},
        {"an abort with no memory left",
         [&] {
             install();
             leaveNoMemory();
             std::abort();
         },
         1, name + ": " + kOutOfMemory},
        {"a stack that cannot grow for lack of memory",
         [&] {
             install();
             leaveNoMemory();
             (void)deepStack(256);  // 4 MiB, within the stack's own limit
         },
         1, name + ": " + kOutOfMemory},
        {"a fault with memory left",
         [&] {
             install();
             *static_cast<volatile int*>(nullptr) = 1;
         },
         -SIGSEGV, ""},
        {"a fault signal from another process, no memory left",
         [&] {
             install();
             const pid_t self = ::getpid();
             if (::fork() == 0) {
                 ::usleep(100000);
                 ::kill(self, SIGSEGV);
                 std::_Exit(0);
             }
             leaveNoMemory();
             ::pause();
         },
         -SIGSEGV, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, errors] = childRuns(temp / "child.err", c.body);
        EXPECT_EQ(status, c.status) << errors;
        if (!c.errors.empty()) EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(errors.find(c.status == 1 ? "terminate called" : "ran out of memory"), std::string::npos) << errors;
    }
}

}  // namespace
