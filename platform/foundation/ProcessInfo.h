// Facts about the running process: its id, name, environment, and a text that is different
// on every call (`globallyUniqueString`). [any-thread].
#pragma once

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
    std::optional<std::string> environment(std::string_view name) const;

private:
    ProcessInfo() = default;
};
