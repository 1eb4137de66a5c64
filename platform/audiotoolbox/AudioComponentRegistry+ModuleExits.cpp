// Ends of the process in a program that loads plug-in modules, for the crash guard
// (AudioComponentRegistry+CrashRecord.h). This library stands before the C library in the
// program's search order (as for AudioComponentRegistry+ModuleThreads.cpp), so its exit, _exit,
// _Exit and quick_exit are the ones every caller reaches (the program, the libraries it uses,
// the modules); each judges its caller, then hands on to the C library's own.
// A module's code that ends the process from inside a call of the host's into it (its render
// block, its factory, a thread or a queued job of its own, its view...) ends it as the module's
// crash: the end is judged by the evidence of the call itself (the thread's marks of calls into
// modules and the caller's frames, as a crash at that place would be), recorded against the
// module, said on standard error with the module's name and what it called, and the process ends
// at once with the host's status for it (never success), without the atexit handlers and static
// destructors, which would run while the program's other threads go on. The program's own ends
// (its quit, Ctrl-C, its errors) come from the host's code, on a thread outside any module's
// call or from the host's code inside one, and are handed on as they are; so is every end in a
// process that only tries modules, or that a host forked.
// The C library's reports that end the process after their message (err, errx, verr, verrx, and
// error and error_at_line with a status other than 0) reach its exit inside the library, where
// the exit here is never called: they are made here as the library makes them (the same words on
// standard error), and their end is judged as an exit is.
// Not caught: an end by a system call the module makes itself (syscall(SYS_exit_group), or a
// kill of its own process with SIGKILL), which passes no function of the C library; an end from
// the module's code outside any call into it (its static destructors and atexit handlers at the
// program's end, a signal handler of its own run on a thread outside its calls).
#include <dlfcn.h>
#include <err.h>
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The C library's state of its error() reports (<error.h> is not included: where it is built
// with fortification, it defines error() inline).
extern "C" {
extern unsigned int error_message_count;
extern int error_one_per_line;
extern void (*error_print_progname)(void);
}

#include "platform/audiotoolbox/AudioComponentRegistry+CrashGuardShared.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/dispatch/ModuleCalls.h"

namespace audio_component_crash {
namespace {

using EndFunction = void (*)(int);

// The C library's own functions, found once the guard is installed (finding them may allocate).
std::atomic<EndFunction> gSystemExit{nullptr};
std::atomic<EndFunction> gSystemQuickExit{nullptr};

// The status the process ends with when a module ends it.
std::atomic<int> gModuleEndStatus{1};

EndFunction systemFunction(std::atomic<EndFunction>& kept, const char* name) {
    EndFunction function = kept.load(std::memory_order_acquire);
    if (!function) {
        function = reinterpret_cast<EndFunction>(::dlsym(RTLD_NEXT, name));
        kept.store(function, std::memory_order_release);
    }
    return function;
}

// The end of the process without a handler or destructor: the C library's _exit is a system
// call, made here directly.
[[noreturn]] void endNow(int status) {
    for (;;) ::syscall(SYS_exit_group, status);
}

// The end of a report of the C library's that ends the process (`function`, called with
// `status` from the code `returnAddress` returns to): judged as an exit, then the library's exit.
[[noreturn]] void endAfterReport(const char* function, int status, const void* returnAddress);

// The message of error() and error_at_line() after the program's name (and the place), as the C
// library writes it: the text, the system's words for `errnum` (when not 0), a new line.
void reportTail(int errnum, const char* format, va_list arguments) {
    std::vfprintf(stderr, format, arguments);
    ++error_message_count;
    if (errnum != 0) std::fprintf(stderr, ": %s", std::strerror(errnum));
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void setModuleEndStatus(int status) noexcept { gModuleEndStatus.store(status != 0 ? status : 1, std::memory_order_release); }

namespace detail {

void findSystemEnds() noexcept {
    (void)systemFunction(gSystemExit, "exit");
    (void)systemFunction(gSystemQuickExit, "quick_exit");
}

void judgeProcessEnd(const char* function, int status, const void* returnAddress) noexcept {
    if (!guardInstalled() || ::getpid() != gGuard.process ||
        static_cast<Mode>(gGuard.mode.load(std::memory_order_acquire)) != Mode::record ||
        gGuard.moduleCount.load(std::memory_order_acquire) == 0 || module_calls::innermostModuleCall() <= 0) {
        return;
    }
    // A crash being accounted for ends the process in its own way (a handler after the guard's
    // may end it with _exit): nothing more is judged.
    if (gGuard.handling.load(std::memory_order_acquire) != 0) return;
    const Blame blame = blameOfCaller(reinterpret_cast<std::uintptr_t>(returnAddress));
    if (blame.kind != Blame::module || blame.slot < 0) return;
    const int endStatus = gModuleEndStatus.load(std::memory_order_acquire);
    if (gGuard.handling.exchange(1, std::memory_order_acq_rel) != 0) {
        // Another thread accounts for a crash or an end now: the process ends once it has (2 s
        // at most), and never with this module's status.
        for (int i = 0; i < 200 && !gGuard.handled.load(std::memory_order_acquire); ++i) {
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        endNow(endStatus);
    }
    // What it called, as the record and the line say it: "exit(0) called".
    char head[64];
    std::size_t at = 0;
    head[0] = '\0';
    appendText(head, sizeof head, at, function);
    appendText(head, sizeof head, at, "(");
    if (status < 0) appendText(head, sizeof head, at, "-");
    appendNumber(head, sizeof head, at, static_cast<std::uintmax_t>(status < 0 ? -static_cast<std::intmax_t>(status) : status));
    appendText(head, sizeof head, at, ") called");
    // The record is written first, so that the line can name it.
    char record[kMaximumRecordName] = {};
    const bool recorded = writeRecord(blame, head, RecordOf::end, &record);
    const ModuleSlot& module = gGuard.modules[blame.slot];
    char line[kMaximumModulePath * 2 + 1024];
    at = 0;
    line[0] = '\0';
    appendText(line, sizeof line, at, "AudioComponentRegistry: the plug-in module ");
    appendText(line, sizeof line, at, module.quotedPath);
    appendText(line, sizeof line, at, " ended the program from inside a call of the program's into it (");
    appendText(line, sizeof line, at, head);
    appendWhere(line, sizeof line, at, blame, module);
    if (recorded) {
        appendText(line, sizeof line, at, "); the next start refuses it, until the module file changes or its crash record ");
        appendText(line, sizeof line, at, record);
        appendText(line, sizeof line, at, " in the cache folder ");
        appendText(line, sizeof line, at, gGuard.folderText);
        appendText(line, sizeof line, at, " is removed.\n");
    } else if (gGuard.folder.load(std::memory_order_acquire) < 0) {
        appendText(line, sizeof line, at, "); it could not be recorded (the cache folder cannot be used), so the next start "
                                          "loads it again.\n");
    } else {
        appendText(line, sizeof line, at, ").\n");  // why it was not recorded is said above
    }
    (void)writeAll(STDERR_FILENO, line, at);
    gGuard.handled.store(true, std::memory_order_release);
    endNow(endStatus);
}

}  // namespace detail

namespace {

void endAfterReport(const char* function, int status, const void* returnAddress) {
    detail::judgeProcessEnd(function, status, returnAddress);
    if (auto system = systemFunction(gSystemExit, "exit")) system(status);
    std::fflush(nullptr);
    endNow(status);
}

}  // namespace
}  // namespace audio_component_crash

extern "C" __attribute__((visibility("default"))) void exit(int status) noexcept {
    audio_component_crash::detail::judgeProcessEnd("exit", status, __builtin_return_address(0));
    if (auto system = audio_component_crash::systemFunction(audio_component_crash::gSystemExit, "exit")) system(status);
    std::fflush(nullptr);
    audio_component_crash::endNow(status);
}

extern "C" __attribute__((visibility("default"))) void quick_exit(int status) noexcept {
    audio_component_crash::detail::judgeProcessEnd("quick_exit", status, __builtin_return_address(0));
    if (auto system = audio_component_crash::systemFunction(audio_component_crash::gSystemQuickExit, "quick_exit"))
        system(status);
    audio_component_crash::endNow(status);
}

extern "C" __attribute__((visibility("default"))) void _exit(int status) {
    audio_component_crash::detail::judgeProcessEnd("_exit", status, __builtin_return_address(0));
    audio_component_crash::endNow(status);
}

extern "C" __attribute__((visibility("default"))) void _Exit(int status) noexcept {
    audio_component_crash::detail::judgeProcessEnd("_Exit", status, __builtin_return_address(0));
    audio_component_crash::endNow(status);
}

extern "C" __attribute__((visibility("default"))) void verr(int status, const char* format, va_list arguments) {
    ::vwarn(format, arguments);
    audio_component_crash::endAfterReport("verr", status, __builtin_return_address(0));
}

extern "C" __attribute__((visibility("default"))) void verrx(int status, const char* format, va_list arguments) {
    ::vwarnx(format, arguments);
    audio_component_crash::endAfterReport("verrx", status, __builtin_return_address(0));
}

extern "C" __attribute__((visibility("default"))) void err(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ::vwarn(format, arguments);
    va_end(arguments);
    audio_component_crash::endAfterReport("err", status, __builtin_return_address(0));
}

extern "C" __attribute__((visibility("default"))) void errx(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ::vwarnx(format, arguments);
    va_end(arguments);
    audio_component_crash::endAfterReport("errx", status, __builtin_return_address(0));
}

extern "C" __attribute__((visibility("default"))) void error(int status, int errnum, const char* format, ...) {
    std::fflush(stdout);
    ::flockfile(stderr);
    if (error_print_progname) error_print_progname();
    else std::fprintf(stderr, "%s: ", program_invocation_name);
    va_list arguments;
    va_start(arguments, format);
    audio_component_crash::reportTail(errnum, format, arguments);
    va_end(arguments);
    ::funlockfile(stderr);
    if (status != 0) audio_component_crash::endAfterReport("error", status, __builtin_return_address(0));
}

extern "C" __attribute__((visibility("default"))) void error_at_line(int status, int errnum, const char* file,
                                                                     unsigned int line, const char* format, ...) {
    if (error_one_per_line) {
        // A report of the same place as the one before says nothing, and ends nothing.
        static const char* previousFile = nullptr;
        static unsigned int previousLine = 0;
        if (previousLine == line &&
            (file == previousFile || (file && previousFile && std::strcmp(file, previousFile) == 0))) {
            return;
        }
        previousFile = file;
        previousLine = line;
    }
    std::fflush(stdout);
    ::flockfile(stderr);
    if (error_print_progname) error_print_progname();
    else std::fprintf(stderr, "%s:", program_invocation_name);
    if (file) std::fprintf(stderr, "%s:%u: ", file, line);
    else std::fputs(" ", stderr);
    va_list arguments;
    va_start(arguments, format);
    audio_component_crash::reportTail(errnum, format, arguments);
    va_end(arguments);
    ::funlockfile(stderr);
    if (status != 0) audio_component_crash::endAfterReport("error_at_line", status, __builtin_return_address(0));
}
