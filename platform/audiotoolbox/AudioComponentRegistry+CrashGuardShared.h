// What the rooms of the crash guard share (AudioComponentRegistry+CrashRecord.h is its map):
// the table the handler reads, the handler's own async-signal-safe helpers, whose code lies at
// an address, and how a crash is blamed. Not for users of the guard.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>

#include "platform/dispatch/ModuleCalls.h"

namespace audio_component_crash {

// The guard's terminate handler (AudioComponentRegistry+CrashWalk.cpp). It has a name of its own,
// exported, so that its range can be found and passed over.
[[noreturn]] void guardTerminateHandler();

namespace __attribute__((visibility("hidden"))) detail {

constexpr std::string_view kRecordHeader = "qov-plugin-crash 1";
constexpr std::string_view kRecordKind = "crashed";
constexpr std::string_view kUnfinished = ".new";
// The loading marks of an earlier version of this program.
constexpr std::string_view kOldMarkPrefix = "plug-in-loading.";
constexpr std::size_t kMaximumRecordBytes = 64 * 1024;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
constexpr int kSignalCount = 6;

// Owners of code ranges besides the modules (slot numbers from 0).
constexpr int kHost = -1;
constexpr int kHostLoader = -2;
constexpr int kPassOver = -3;  // the guard's own terminate handler
constexpr int kMaximumRanges = 256;
constexpr int kMaximumModules = 32;
constexpr int kMaximumOpenings = 16;
constexpr std::size_t kMaximumRecordPrefix = 3072;
constexpr std::size_t kMaximumModulePath = 4096;

struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
    int owner;
};

struct ModuleSlot {
    char record[kMaximumRecordPrefix];  // the record file's text up to the reason
    std::size_t recordLength;
    std::uintptr_t base;  // where the module file's offsets start in memory
    char path[kMaximumModulePath];  // as the system loader names the module
    char quotedPath[kMaximumModulePath];  // the path quoted for a line of text
    std::size_t folderLength;  // of its bundle folder, the start of `path` (0: none)
};

// A thread in which the system loader is opening a module.
struct Opening {
    std::atomic<pid_t> thread{0};
    std::atomic<int> slot{-1};
};

enum class Mode : int { none, record, report };

// What the handler reads. Written only under `mutex` and published by the counts (release),
// read by the handler after an acquiring load; nothing is ever taken out.
struct Guard {
    std::mutex mutex;
    std::atomic<int> mode{0};
    std::atomic<int> folder{-1};  // record: the cache folder
    char folderText[kMaximumModulePath]{};  // record: the cache folder's path, quoted for a line of text
    int report = -1;  // report: the verdict pipe
    pid_t process = 0;
    Range ranges[kMaximumRanges]{};
    std::atomic<int> rangeCount{0};
    ModuleSlot modules[kMaximumModules]{};
    std::atomic<int> moduleCount{0};
    Opening openings[kMaximumOpenings]{};
    struct sigaction previous[kSignalCount]{};
    std::atomic<bool> installed{false};
    std::atomic<int> handling{0};
    std::atomic<bool> handled{false};
    std::terminate_handler previousTerminate = nullptr;
};

extern Guard gGuard;

// ---- the handler's own helpers: no allocation, no lock, async-signal-safe calls only ----

pid_t currentThread();
// Writes all of `text`; false (errno set) when the file takes less (a full disk, a quota, a
// size limit, an error of the device).
bool writeAll(int fd, const char* text, std::size_t length);
// Appends `value` in decimal (or hexadecimal) to `out` at `at`, within `size`.
void appendNumber(char* out, std::size_t size, std::size_t& at, std::uintmax_t value, unsigned base = 10);
void appendText(char* out, std::size_t size, std::size_t& at, const char* text);

// Walks the calling thread's frames with the system's unwinder (_Unwind_Backtrace), calling
// `step` for each. A fault or an abort inside the walk (the unwinder reading at a smashed return
// address) ends it there, in the guard's handler: false then, and `step` has seen the frames
// before it. Async-signal-safe; nests.
bool walkFrames(_Unwind_Trace_Fn step, void* argument);

struct Owner {
    enum Kind { module, host, loader, thirdParty, noObject } kind;
    int slot = -1;
    std::uintptr_t base = 0;  // a module's: where its file's offsets start in memory (0: unknown)
};

Owner ownerOf(std::uintptr_t pc);
// The module the calling thread is opening, or -1.
int slotOpenedHere();

// Whose the crash is: a module's (its slot), or nobody's.
struct Blame {
    enum Kind { module, elsewhere, limit } kind = elsewhere;
    int slot = -1;
    std::uintptr_t pc = 0;
    bool decided = false;
    std::uintptr_t base = 0;  // where the offsets of the file holding `pc` start (0: unknown)
    // Where, when the fault is not at a place in the module's file (its text follows the
    // signal's name in the record).
    const char* where = nullptr;
};

constexpr const char* kInCallOfModule = " during a call into the module, outside its own file";
constexpr const char* kSentByModulesProcess = " sent by a process the module started";
constexpr const char* kModulesFatalError = " at a fatal error the module raised";

// The innermost call into a module (or back into the host) the calling thread is in whose
// host frame still stands above `stackPointer`: marks below it were left without being taken
// down (a long jump out of the call).
const module_calls::Mark* innermostMark(std::uintptr_t stackPointer);
// Whose code runs at the call site that `returnAddress` returns to (0: the host's or nobody's;
// n: module slot n - 1).
module_calls::Owner ownerAtCallSite(std::uintptr_t returnAddress);

// The index of `signal` in kSignals, or -1.
int signalIndexOf(int signal);
// The handlers: of the fatal signals, and of the registry's question where a trial's threads
// wait (AudioComponentRegistry+CrashWalk.cpp).
void onFatalSignal(int signal, siginfo_t* info, void* context);
void onWhereSignal(int, siginfo_t* info, void*);

// The module that started process `sender` (or the process that started it, and so on), or -1
// (AudioComponentRegistry+CrashMarks.cpp).
int moduleOfSender(pid_t sender);

// Accounts for a crash judged as `blame` (signal kSignals[signalIndex]): a record of a module's
// crash in a host, a line on the verdict pipe in a trial (AudioComponentRegistry+CrashRecord.cpp).
void account(const Blame& blame, int signalIndex);

// The longest name of a record file, with its end.
constexpr std::size_t kMaximumRecordName = 128;
// What a record is of: a crash, an end of the program, a call that never returned.
enum class RecordOf { crash, end, stuck };
// Writes the record of a crash (or of an end of the program, or of a call that never returned:
// `of`) blamed on a module: as ".new", flushed to the disk, then renamed to its final name,
// which goes to `written`. Its reason is `head` ("SIGSEGV", "exit(0) called", "stuck in its
// render call, ...") and where: at an offset of the module, during a call into it, while it was
// loaded (`where` of the blame; an empty one adds nothing). A record whose writing failed
// anywhere (a full disk, a quota, a size limit) is removed, never published, and a line on
// standard error says so: half a record, or none at all, would refuse nothing and stay. False
// when none was written (also without a cache folder). Async-signal-safe.
bool writeRecord(const Blame& blame, const char* head, RecordOf of = RecordOf::crash,
                 char (*written)[kMaximumRecordName] = nullptr);

// Appends where the blame puts it in `module`: its `where`, else " at offset 0x… of the module";
// false when it knows neither. Async-signal-safe.
bool appendWhere(char* out, std::size_t size, std::size_t& at, const Blame& blame, const ModuleSlot& module);

// Whose code called the function whose return address is `returnAddress`, judged on the calling
// thread's stack as a crash there would be (AudioComponentRegistry+CrashWalk.cpp).
Blame blameOfCaller(std::uintptr_t returnAddress);

// The C library's end of the process `function` ("exit", "_exit", "_Exit", "quick_exit", "errx",
// ...) was called with `status` from the code that `returnAddress` returns to. In a host, from a
// module's code inside a call into it, the end is the module's: it is recorded as its crash, a
// line on standard error names the module and what it called, and the process ends at once
// with the module end status (see setModuleEndStatus). Returns in every other case: the caller
// goes on with the C library's own function (AudioComponentRegistry+ModuleExits.cpp).
// Async-signal-safe.
void judgeProcessEnd(const char* function, int status, const void* returnAddress) noexcept;
// Finds the C library's own ends of the process, before any is needed.
void findSystemEnds() noexcept;

}  // namespace detail
}  // namespace audio_component_crash
