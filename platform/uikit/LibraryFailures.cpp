#include "platform/uikit/LibraryFailures.h"

#include <errno.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/LineSink.h"

namespace {

std::mutex& tellerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& teller() {
    static std::function<void(const std::string&)> t;
    return t;
}

// GLib's "creating thread '[pango] FcInit': Error creating thread: Resource temporarily
// unavailable" becomes "a thread could not be started (Resource temporarily unavailable)", the
// words the program uses for its own threads.
std::string reasonFor(const char* domain, const char* message) {
    const std::string text = message ? message : "";
    if (text.starts_with("creating thread")) {
        const auto colon = text.rfind(": ");
        return "a thread could not be started (" + (colon == std::string::npos ? text : text.substr(colon + 2)) +
               "); the program ends.";
    }
    return std::string("the ") + (domain ? domain : "GLib") + " library stopped with an error it cannot recover from (" +
           text + "); the program ends.";
}

// The module whose code raised the error, or whose call it was raised in (0: none). A limit of
// the machine is judged by where it was raised: raised by a module's own code (its g_log or
// g_error), the error is the module's whatever it says; raised in a library (pango, GLib's own
// thread creation) it is a limit when it says so, and otherwise judged as a crash there would
// be (inside a module's call, with no frame of the host's between).
__attribute__((noinline)) module_calls::Owner moduleOfError(const std::string& reason, const void* returnAddress) {
    if (const auto owner = module_calls::ownerOfRaiser(returnAddress, "g_log")) return owner;
    if (reason.starts_with("a thread could not be started")) return 0;
    return module_calls::ownerOfCaller(returnAddress);
}

extern "C" __attribute__((noinline)) void onFatalGLibError(const gchar* domain, GLogLevelFlags, const gchar* message,
                                                           gpointer) {
    const std::string reason = reasonFor(domain, message);
    if (const auto owner = moduleOfError(reason, __builtin_return_address(0))) {
        // The module's crash: accounted for as such, and the process ends with GLib's own trap.
        writeLine(std::string(program_invocation_short_name) + ": a plug-in module stopped the program: " + reason,
                  OutputStream::standardError);
        std::fflush(nullptr);
        if (module_calls::blameModuleForFatalError(owner, SIGTRAP)) std::raise(SIGTRAP);
    }
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard lock(tellerMutex());
        tell = teller();
    }
    if (tell) tell(reason);
    else writeLine(std::string(program_invocation_short_name) + ": " + reason, OutputStream::standardError);
    std::fflush(nullptr);
    // GLib would trap after this handler; the process ends here instead, without running
    // destructors that could wait on what the failing library holds.
    std::_Exit(1);
}

}  // namespace

namespace library_failures {

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr auto levels = GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "Pango", "Poppler"})
            g_log_set_handler(domain, levels, onFatalGLibError, nullptr);
    });
}

void setTeller(std::function<void(const std::string& reason)> t) {
    std::lock_guard lock(tellerMutex());
    teller() = std::move(t);
}

}  // namespace library_failures
