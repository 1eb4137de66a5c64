/*
 * A per-thread quiet counter gates safeprint and debugprint. Lines go to the main queue, through
 * fixed records on a thread marked realtime and through the bounded log path otherwise.
 * realtimeprint skips the quiet check.
 */
#include "common/Logging.h"

#include "platform/dispatch/DispatchQueue.h"

namespace {
thread_local int quietDepth = 0;
}  // namespace

QuietLines::QuietLines() { ++quietDepth; }
QuietLines::~QuietLines() { --quietDepth; }

void safeprint(std::string_view message) {
    if (quietDepth > 0) return;
    auto& main = DispatchQueue::main();
    if (currentThreadIsRealtime()) {
        main.postLine(message);
        return;
    }
    main.postLogLine(message);
}

void debugprint(std::string_view message) { safeprint(message); }

void realtimeprint(std::string_view message) noexcept { DispatchQueue::main().postLine(message); }
