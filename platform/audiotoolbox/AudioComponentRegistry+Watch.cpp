// The host's watch over its calls into plug-in modules: what a call that never returns costs
// its module, and the line that says so (see AudioComponentRegistry.h, watchPlugInCalls).
#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/LineSink.h"

namespace {

// How the call stopped, for the record and the line ("waiting 4.0 seconds without using the
// processor").
std::string howItStopped(const module_calls::StuckCall& call) {
    switch (call.how) {
    case module_calls::StuckCall::How::waits:
        return fmt::format("waiting {:.1f} seconds without using the processor", call.seconds);
    case module_calls::StuckCall::How::keepsBusy:
        return fmt::format("keeping the processor busy for {:.1f} seconds", call.seconds);
    case module_calls::StuckCall::How::holdsTheEnd:
        return fmt::format("for {:.1f} seconds since the program was asked to end", call.seconds);
    }
    return {};
}

}  // namespace

void AudioComponentRegistry::watchPlugInCalls(std::function<void(const StuckPlugInCall&)> handler) {
    module_calls::watchCalls([handler = std::move(handler)](const module_calls::StuckCall& call) {
        StuckPlugInCall stuck{call, audio_component_crash::quotedModulePath(call.owner), {}};
        if (stuck.module.empty()) stuck.module = "a plug-in module";
        const std::string what = module_calls::callWords(call.kind);
        const std::string how = howItStopped(call);
        if (call.how == module_calls::StuckCall::How::holdsTheEnd) {
            writeLine(fmt::format("AudioComponentRegistry: {} has not returned from {} {}; the program does not wait "
                                  "for it.",
                                  stuck.module, what, how),
                      OutputStream::standardError);
        } else {
            stuck.record = audio_component_crash::recordStuckCall(call.owner, fmt::format("{}, {}", what, how)).value_or("");
            writeLine(fmt::format("AudioComponentRegistry: {} stopped responding: it did not return from {}, {}. {}",
                                  stuck.module, what, how,
                                  stuck.record.empty()
                                      ? "It is not recorded, so the next start loads it again."
                                      : fmt::format("It is not loaded again until its module file changes or its record "
                                                    "{} is removed.",
                                                    audio_component_trial::quotedPath(stuck.record))),
                      OutputStream::standardError);
        }
        if (handler) handler(stuck);
    });
}
