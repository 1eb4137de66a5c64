#include "platform/dispatch/LineSink.h"

#include <errno.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dispatch/ModuleCalls.h"

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LineSinkFunction& currentSink() {
    static LineSinkFunction sink;
    return sink;
}

void defaultSink(OutputStream stream, std::string_view text) {
    std::FILE* f = stream == OutputStream::standardError ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

void writeOutput(std::string_view text, OutputStream stream) {
    // A plug-in's line is written by the host: a wait here (standard output that a reader does
    // not take, or paused in a terminal) is no plug-in call that stopped responding.
    module_calls::HostCall host;
    // One lock around the sink keeps lines from different threads whole.
    std::lock_guard lock(sinkMutex());
    auto& sink = currentSink();
    if (sink) {
        sink(stream, text);
    } else {
        defaultSink(stream, text);
    }
}

void writeLine(std::string_view text, OutputStream stream) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    writeOutput(line, stream);
}

void tellUser(std::string_view message) {
    std::string line = program_invocation_short_name;
    line.append(": ");
    line.append(message);
    writeLine(line, OutputStream::standardError);
}

LineSinkFunction setLineSink(LineSinkFunction sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}
