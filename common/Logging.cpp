#include "common/Logging.h"

#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSink.h"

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
    main.async([text = std::string(message)] { writeLine(text); });
}

void debugprint(std::string_view message) { safeprint(message); }

void realtimeprint(std::string_view message) noexcept { DispatchQueue::main().postLine(message); }
