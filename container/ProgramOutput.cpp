#include "container/ProgramOutput.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/dispatch/LineSink.h"

namespace {

std::mutex gFailureMutex;
std::optional<std::string> gLogFailure;
std::atomic<bool> gLogClosed{false};

// Writes all of `text` to `fd`; the error number of the first failure, 0 when all was written.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        text.remove_prefix(std::size_t(n));
    }
    return 0;
}

// The caller holds the line sink's lock, so lines never interleave.
void programSink(OutputStream stream, std::string_view text) {
    if (stream == OutputStream::standardError) {
        (void)writeAll(STDERR_FILENO, text);  // nowhere left to report a failure to
        return;
    }
    if (gLogClosed.load(std::memory_order_acquire)) return;
    const int error = writeAll(STDOUT_FILENO, text);
    if (error == 0) return;
    gLogClosed.store(true, std::memory_order_release);
    const std::string reason = std::strerror(error);
    {
        std::lock_guard lock(gFailureMutex);
        gLogFailure = reason;
    }
    (void)writeAll(STDERR_FILENO, "qov-dudurod: the log could not be written to standard output (" + reason +
                                      "); its lines are dropped from now on, the session goes on.\n");
}

}  // namespace

void installProgramOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    setLineSink(programSink);
}

std::optional<std::string> programLogFailure() {
    std::lock_guard lock(gFailureMutex);
    return gLogFailure;
}
