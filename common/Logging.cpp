#include "common/Logging.h"

#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSink.h"

void safeprint(std::string_view message) {
    auto& main = DispatchQueue::main();
    if (currentThreadIsRealtime()) {
        main.postLine(message);
        return;
    }
    main.async([text = std::string(message)] { writeLine(text); });
}

void debugprint(std::string_view message) { safeprint(message); }

void realtimeprint(std::string_view message) noexcept { DispatchQueue::main().postLine(message); }
