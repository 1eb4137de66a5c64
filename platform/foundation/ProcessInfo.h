// Facts about the running process: its id, name, environment, and a text that is different
// on every call (`globallyUniqueString`). [any-thread].
#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <string_view>

class ProcessInfo {
public:
    static ProcessInfo& processInfo();

    // A random UUID, the process id and a per-process counter, joined by "-"
    // ("5F0A...-1234-0000000000000001"): unique on every call, also across processes.
    std::string globallyUniqueString() const;
    int processIdentifier() const noexcept;
    std::string processName() const;
    // The running program's file (from /proc/self/exe); empty when it cannot be told.
    std::string executablePath() const;
    std::optional<std::string> environment(std::string_view name) const;

private:
    ProcessInfo() = default;
};

// [any-thread] Makes a program started with `attributes` take the default action of the signals
// this program may ignore for itself (a closed pipe, a file-size limit): a helper we start must
// not inherit that choice. Sets POSIX_SPAWN_SETSIGDEF and keeps the attributes' other flags.
void startWithDefaultSignalActions(posix_spawnattr_t& attributes);
