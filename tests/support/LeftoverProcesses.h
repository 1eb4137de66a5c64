// Processes a test module or program forked and wrote down (one id a line in a file): which of
// them still run. A process that was killed but not reaped yet (its new parent may be slow to)
// counts as ended. [any-thread]
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The ids in `file`, one a line; none when it does not exist.
inline std::vector<pid_t> processIdsIn(const std::string& file) {
    std::vector<pid_t> ids;
    std::ifstream in(file);
    for (long id = 0; in >> id;) ids.push_back(static_cast<pid_t>(id));
    return ids;
}

// Whether the process `id` runs: it exists and is no zombie.
inline bool processRuns(pid_t id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The processes of `ids` still running after a grace of up to `seconds` (a kill takes a moment
// to land).
inline std::vector<pid_t> stillRunning(const std::vector<pid_t>& ids, double seconds = 2.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<pid_t> running;
    do {
        running.clear();
        for (pid_t id : ids)
            if (processRuns(id)) running.push_back(id);
        if (running.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return running;
}

// Kills what is left of `ids` (so a failing test leaves nothing behind).
inline void killLeftovers(const std::vector<pid_t>& ids) {
    for (pid_t id : ids)
        if (processRuns(id)) ::kill(id, SIGKILL);
}

// Waits until `file` holds at least one id; false when `seconds` pass first.
inline bool waitForProcessIds(const std::string& file, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (processIdsIn(file).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testing_support
