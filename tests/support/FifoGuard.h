// Runs a call that must not wait on a named pipe, so that a regression fails its test instead
// of hanging the whole suite: the call runs on its own thread; when it has not returned in
// time, the pipe's write end is opened and closed again, which releases a reader stuck in
// open() or read(), and its read end is opened, which releases a writer stuck in open() (the
// read ends are closed once the call returned), and the call counts as having waited.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Makes a named pipe at `path`.
inline void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

// True when `call` returned within `timeout` without anyone writing to the pipe at `fifo`.
inline bool returnsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& call,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    if (finished.wait_for(timeout) == std::future_status::ready) {
        worker.join();
        return true;
    }
    // Stuck: play the writer or the reader that never came, as often as it takes.
    std::vector<int> readEnds;
    for (int attempt = 0; attempt < 500 && finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++attempt) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        if (readEnds.size() < 8) {
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader >= 0) readEnds.push_back(reader);
        }
    }
    for (int reader : readEnds) ::close(reader);
    if (finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        worker.join();
    } else {
        worker.detach();  // stuck elsewhere; the test fails either way
    }
    return false;
}

}  // namespace testing_support
