// Logging helpers shared by every subsystem. `safeprint` and `debugprint` hand a line to the
// main queue, which writes it (plus a line feed) to the line sink when the main run loop gets
// to it; a line posted from the main thread therefore appears only after the current work
// returns to the run loop. Lines from one thread keep that thread's order. Lines waiting for the
// main queue take bounded memory: a run of equal lines prints once with a count, and of more
// than a megabyte of waiting lines the first megabyte and the last ones are printed, with the
// number left out between them (DispatchQueue::postLogLine).
// Both are [any-thread]. On a thread marked as a render thread (setCurrentThreadIsRealtime)
// they copy the text into a preallocated record and neither allocate nor lock; pass a
// string_view of text that already exists there (a literal or a preformatted buffer).
#pragma once

#include <string_view>

// [any-thread] Queues `message` + line feed for the main thread.
void safeprint(std::string_view message);

// [any-thread] Exactly the same as safeprint; the two names are used side by side.
void debugprint(std::string_view message);

// [any-thread] While one lives, safeprint and debugprint on its thread drop their lines: for
// work repeated in silence whose lines were already printed the first time. Scopes nest.
class QuietLines {
public:
    QuietLines();
    ~QuietLines();
    QuietLines(const QuietLines&) = delete;
    QuietLines& operator=(const QuietLines&) = delete;
};

// [any-thread] For code that runs inside a render cycle, whichever thread calls it (a host that
// does not mark its audio thread, an offline render, a test): always takes the preallocated
// path, so it never allocates or locks. The text is cut at DispatchQueue::kRealtimeTextCapacity
// bytes; when every record is in use the line is dropped and counted (the main thread reports
// the count with its next line).
void realtimeprint(std::string_view message) noexcept;
