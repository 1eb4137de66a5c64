#include "platform/uikit/LibraryFailures.h"

#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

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

[[noreturn]] void tellAndEnd(const std::string& reason) {
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard lock(tellerMutex());
        tell = teller();
    }
    if (tell) tell(reason);
    else writeLine(std::string(program_invocation_short_name) + ": " + reason, OutputStream::standardError);
    std::fflush(nullptr);
    // GLib would trap after its handler; the process ends here instead, without running
    // destructors that could wait on what the failing library holds.
    std::_Exit(1);
}

// The module whose code raised the error, or whose call it was raised in (0: none). A limit of
// the machine is judged by where it was raised: raised by a module's own code (its g_log or
// g_error, also as the last call of its code, a jump that leaves no frame of it: see
// module_calls::ownerOfRaiser), the error is the module's whatever it says; raised in a
// library (pango, GLib's own thread creation) it is a limit when it says so, and otherwise
// judged as a crash there would be (inside a module's call, with no frame of the host's
// between).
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
    tellAndEnd(reason);
}

// ---- memory that runs out ----

constexpr const char* kOutOfMemory =
    "the program ran out of memory (a limit of this machine: its memory, or the memory limit of this process, "
    "ulimit -v); the program ends.";

// The whole line, made before it is needed: a signal handler cannot build it, and after a
// failed allocation there may be no memory to build it with.
char gOutOfMemoryLine[512];
std::size_t gOutOfMemoryLineLength = 0;
// The program's name, where the line is made before the C library knows it.
char gProgramName[128] = "";

void writeOutOfMemoryLine() {
    std::size_t at = 0;
    while (at < gOutOfMemoryLineLength) {
        const ssize_t n = ::write(STDERR_FILENO, gOutOfMemoryLine + at, gOutOfMemoryLineLength - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += std::size_t(n);
    }
}

std::terminate_handler gPreviousTerminate = nullptr;

[[noreturn]] void onTerminate() {
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            try {
                tellAndEnd(kOutOfMemory);
            } catch (...) {
                writeOutOfMemoryLine();  // no memory even for the teller
                std::_Exit(1);
            }
        } catch (...) {
        }
    }
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGILL, SIGFPE};
constexpr int kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction gPreviousCrashActions[kCrashSignalCount];

// Whether one more mebibyte could be mapped now (it is not touched, so no memory is used).
// Async-signal-safe.
bool memoryLeft() {
    constexpr std::size_t kProbe = std::size_t(1) << 20;
    void* probe = ::mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return errno != ENOMEM;
    ::munmap(probe, kProbe);
    return true;
}

extern "C" void onCrash(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const bool fromOutside = info && info->si_code <= 0 && info->si_pid != ::getpid();
    if (!fromOutside && !memoryLeft()) {
        writeOutOfMemoryLine();
        ::_exit(1);
    }
    // Not for lack of memory: the crash goes on as it would have, by the earlier action, with
    // the faulting instruction run again, or raised anew where returning would not bring it
    // back (a trap, a signal raised by abort()).
    for (int i = 0; i < kCrashSignalCount; ++i)
        if (kCrashSignals[i] == signal) ::sigaction(signal, &gPreviousCrashActions[i], nullptr);
    if (signal == SIGTRAP || !info || info->si_code <= 0) ::raise(signal);
    errno = savedErrno;
}

// ---- the display's connection ----

using DisplayIOErrorHandler = int (*)(void* display);

extern "C" int onDisplayLost(void*) {
    const int error = errno;
    if (error == ENOMEM) tellAndEnd(kOutOfMemory);
    tellAndEnd(std::string("the connection to the display was lost (") +
               (error != 0 ? std::strerror(error) : "the display closed it") + "); the program ends.");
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

void fail(const std::string& reason) { tellAndEnd(reason); }

void endWhenMemoryRunsOut() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* name = program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name
                                                                                             : gProgramName;
        const int length = std::snprintf(gOutOfMemoryLine, sizeof gOutOfMemoryLine, "%s: %s\n", name, kOutOfMemory);
        gOutOfMemoryLineLength = length > 0 ? std::min(std::size_t(length), sizeof gOutOfMemoryLine - 1) : 0;
        gPreviousTerminate = std::set_terminate(onTerminate);
        // A stack that cannot grow for lack of address space faults on the stack itself (a
        // library whose out-of-memory report recurses, as GLib's formatting does, runs into
        // it): the handler needs a stack of its own to say why the program ends.
        (void)module_calls::giveThreadAnAlternateStack();
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kCrashSignalCount; ++i) ::sigaction(kCrashSignals[i], &action, &gPreviousCrashActions[i]);
    });
}

void endWhenMemoryRunsOutFromTheStart(int, char** argv, char**) {
    if (argv && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        std::snprintf(gProgramName, sizeof gProgramName, "%s", slash ? slash + 1 : argv[0]);
    }
    endWhenMemoryRunsOut();
}

void watchDisplayConnection() {
    // SDL loads the X display library itself; only a library already loaded is asked.
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using Setter = DisplayIOErrorHandler (*)(DisplayIOErrorHandler);
    if (auto set = reinterpret_cast<Setter>(::dlsym(x11, "XSetIOErrorHandler"))) set(onDisplayLost);
    ::dlclose(x11);  // SDL's own reference keeps it loaded
}

void setTeller(std::function<void(const std::string& reason)> t) {
    std::lock_guard lock(tellerMutex());
    teller() = std::move(t);
}

}  // namespace library_failures
