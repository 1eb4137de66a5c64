/*
 * Answers questions about the running process. A single function-local ProcessInfo instance serves
 * every caller. Unique strings come from a random generator and a counter that are kept in statics
 * and shared by all callers. The id, name and executable path come from the process itself or from
 * Linux's /proc/self files. A free function prepares posix_spawn attributes so that a started
 * program resets two signals to their default action.
 */
#include "platform/foundation/ProcessInfo.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include <fmt/format.h>

ProcessInfo& ProcessInfo::processInfo() {
    static ProcessInfo info;
    return info;
}

std::string ProcessInfo::globallyUniqueString() const {
    static std::atomic<std::uint64_t> counter{0};
    static std::mutex rngMutex;
    // Seeded once, on the first call, from two random-device draws, with the first shifted up 32
    // bits.
    static std::mt19937_64 rng{[] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }()};
    std::uint64_t hi, lo;
    {
        // Both halves are drawn under the lock, so concurrent callers do not interleave draws from
        // the shared generator.
        std::lock_guard lock(rngMutex);
        hi = rng();
        lo = rng();
    }
    // RFC 4122 version 4 layout.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // The atomic counter is pre-incremented, so its sequence starts at 1 and each call within the
    // process gets its own number.
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}-{}-{:016X}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF,
                       lo >> 48, lo & 0xFFFFFFFFFFFFull, ::getpid(), ++counter);
}

int ProcessInfo::processIdentifier() const noexcept { return static_cast<int>(::getpid()); }

std::string ProcessInfo::processName() const {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string ProcessInfo::executablePath() const {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length; a
    // failure (-1) or zero gives an empty path.
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> ProcessInfo::environment(std::string_view name) const {
    const std::string key(name);
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
    return std::nullopt;
}

void startWithDefaultSignalActions(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}
