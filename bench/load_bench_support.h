// What the file-load benchmarks share: a heap that keeps freed memory, a temporary folder of
// the program's own, the files written into it, and the per-event counters they report.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace load_bench {

// The heap keeps up to `trimThreshold` bytes of freed memory and serves blocks below 32 MiB
// itself, instead of glibc's moving thresholds that hand some sizes back to the system between
// iterations and not others: every repetition measures the same warm load.
inline bool keepFreedMemory(int trimThreshold) {
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}

// A folder of the program's own in the temporary folder, removed at exit.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        const char* made = ::mkdtemp(tmpl.data());
        path_ = made ? made : "";
    }
    ~TempFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct File {
    std::string path;
    std::size_t size = 0;
};

inline File writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return File{path, bytes.size()};
}

inline double perEvent(long long bytes, std::size_t events) {
    return static_cast<double>(bytes) / static_cast<double>(events);
}

// bytes/event: peak live heap of one load less the file's size; kept bytes/event: what stays
// after it; events/s; the file's size.
inline void report(benchmark::State& state, std::size_t events, const File& file, long long peakOver, long long kept) {
    state.counters["bytes/event"] = perEvent(peakOver, events);
    state.counters["kept bytes/event"] = perEvent(kept, events);
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file MiB"] = static_cast<double>(file.size) / (1024.0 * 1024.0);
}

}  // namespace load_bench
