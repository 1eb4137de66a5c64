// The one place where text output ends up. Direct prints (`printItems`, `writeOutput`) and the
// lines that the main queue prints for `safeprint`/`debugprint` all go through the current line
// sink, which by default writes to the process's standard output or standard error. Tests swap
// the sink (see LineSinkTesting.h) to compare exact transcripts.
// Writing is [any-thread] except the render thread, which posts its text through the main
// queue's preallocated path instead (DispatchQueue::postLine).
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class OutputStream { standardOutput, standardError };

// Receives raw text: every print hands over its whole text, terminator included, in one call.
using LineSinkFunction = std::function<void(OutputStream, std::string_view)>;

// [any-thread, not render] Hands raw text to the sink as it stands (no line feed is added).
void writeOutput(std::string_view text, OutputStream stream = OutputStream::standardOutput);

// [any-thread, not render] Writes the text followed by one line feed, in one sink call.
void writeLine(std::string_view text, OutputStream stream = OutputStream::standardOutput);

// [any-thread, not render] Tells the user something on standard error, as a command-line
// program does: the program's name, a colon, then `message` (a plain sentence, no class names or
// level words), on a line of its own.
void tellUser(std::string_view message);

// [any-thread] Installs a sink and returns the one it replaces; an empty function restores
// the default sink (the process's stdout/stderr, flushed after every write).
LineSinkFunction setLineSink(LineSinkFunction sink);

namespace detail {
inline void appendPrintItem(std::string& out, std::string_view s) { out.append(s); }
inline void appendPrintItem(std::string& out, const char* s) { out.append(s ? s : ""); }
inline void appendPrintItem(std::string& out, const std::string& s) { out.append(s); }
}  // namespace detail

// [any-thread, not render] Prints like Swift's `print(a, b, ...)`: the items joined by one
// space, then a line feed. Items are texts; numbers are turned into text by the caller with
// the helpers of common/NumberText.h so they read as they do on the platform.
template <class... Items>
void printItems(const Items&... items) {
    std::string out;
    bool first = true;
    ((out.append(first ? "" : " "), detail::appendPrintItem(out, items), first = false), ...);
    out.push_back('\n');
    writeOutput(out);
}
