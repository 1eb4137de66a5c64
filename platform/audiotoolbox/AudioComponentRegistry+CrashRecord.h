// The crash guard of plug-in modules: a module is blamed for a crash only on the evidence of
// the crash itself, and a program killed from outside (kill -9, the out-of-memory killer, a
// power cut) or stopped by a limit of the machine blames nothing.
// A handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP), run on an
// alternate stack where the thread has one, walks the crashing thread's frames outward from the
// interrupted instruction. Frames in the system's and other third-party libraries (libc,
// libstdc++, glib, pango, cairo, the system loader, ...) are passed over; the first frame in a
// plug-in module's code (the ranges its file and the libraries of its own bundle folder were
// mapped to, noted when it was opened) blames that module, and the first frame in the host's own
// code (the executable and the libraries beside this one) blames nothing. So a module's null
// dereference, its abort() or std::terminate, a bad pointer it hands to memcpy blame it, while a
// GLib error inside pango under our view code does not. A frame of the host's call of the
// system loader (openAudioComponentBundleModule) blames the module being opened: the loader was
// working on that module's file. An instruction in no mapped file (a wild jump) is judged by
// its caller's return address. An exception nobody catches (std::terminate) is judged by the
// guard's terminate handler, on the stack of the throw, and accounted for there and then (the
// terminate handlers it hands over to, the program's own and the runtime's, are not walked): one
// that stands for a limit of the machine (a thread that could not be started, memory refused
// under a set memory limit) blames nothing.
// Where the frames cannot tell, the host's calls into modules do: the host marks each call into
// a module's code (platform/dispatch/ModuleCalls.h: the factory, unit creation, render block
// and render resources, the unit's properties the host reads or sets, its MIDI event block,
// view drawing and event handling, view controller lifecycle calls, jobs and handlers a module
// hands to a queue, source or timer, the start of a thread a module started) and each call a
// module makes back into the host. The walk stops at the host's frame of the innermost mark: a
// fault inside a module's call with no frame of ours between the fault and that frame is the module's,
// whatever code it is in (the C library a module's function jumped into as its last call,
// GLib, a library the module loaded later from its own bundle folder, a smashed return address
// that sent it into garbage, a stack overflow); a fault whose innermost frame of ours is the
// host's is not, and neither is one inside a call back into the host. Why both, and not a flag
// alone: a flag says only that a module's call was under way somewhere on the thread, which is
// also true when the module calls host code that faults; the frames say whose code faulted,
// the marks say where the module's call began. The walk uses the unwinder of the system's C
// runtime (warmed up before any crash, lock-free on this system's C library) and reads only
// what the handler was given and the thread's marks; it makes only async-signal-safe calls.
// The unwinder reads what the stack holds, which a module's stack buffer overflow may have
// smashed (a return address made of two samples): a frame its code alone decides (a module's,
// or any frame outside a module's call) ends the walk at once, before the unwinder is asked for
// the frame past it, and a fault or abort inside the walk (on the crash's own signal too) comes
// back to the guard, which decides on the frames read so far, as at the stack's end.
// Every thread gets an alternate signal stack at its first call into a module (the main thread
// and the render threads when they start), so a module's stack overflow is seen on every
// thread; a thread whose start routine is a module's, or that a module's code starts, runs as
// a call into that module (AudioComponentRegistry+ModuleThreads.cpp), and a process a module
// forks is noted: a fatal signal it sends to the program is the module's doing, not one from
// outside.
// An end of the process from a module's code inside a call into it (exit, _exit, _Exit,
// quick_exit, and the C library's reports that end it, such as err, errx and error:
// AudioComponentRegistry+ModuleExits.cpp) is judged as a crash at that call would
// be, and recorded as the module's crash; the host says so on standard error, naming the
// module, and ends with a status of its own that is not success (setModuleEndStatus).
// A limit of the machine is judged by where it was raised: an exception that stands for one
// (EAGAIN, memory refused under a set limit) thrown by a module's own code, and a GLib error a
// module's own code raised (platform/uikit/LibraryFailures.h), are the module's.
// A program that loads modules (the host) records a blamed crash in a file of its own,
// "plug-in-crash.<pid>-<time>" in the trusted cache folder (opened beforehand; the file is
// written as ".new", flushed and renamed, so a reader never sees half of it; a write that fails,
// as on a full disk, removes it again and says so on standard error); a killed program leaves no
// file at all. A start refuses a module for such a record while the module file is unchanged;
// records of a changed file are removed. The trial program reports every crash on its verdict
// pipe instead, as in the module, elsewhere or at a limit of the machine (also a crash elsewhere
// when the process has no file descriptor or address space left, found by trying for one, or
// came within 128 MiB of its address-space limit at some moment, as the system's count of its
// peak shows: memory given back since does not hide the failed allocation), and
// answers the registry's question where its threads wait (kAudioComponentTrialWhereSignal, see
// AudioComponentBundle.h) with the same walk of each thread's frames. Then the handler puts
// back the action the signal had before and lets the crash go on (the same status, core dump
// or sanitizer report). Only the process that installed the guard accounts for a crash (a
// module's forked helper that crashes did not stop the program).
// Not caught: a module that installs its own handlers over these, a stack overflow of a
// module's code that runs on a thread without a mark (a thread the module started by other
// means than the system's thread library, or before the guard was installed), and an end of
// the process a module makes by a system call of its own (syscall(SYS_exit_group), a SIGKILL
// to itself), which passes no function of the C library.
// Used by the registry and by the trial program; the thread of each call is named there.
// The guard's rooms: AudioComponentRegistry+CrashWalk.cpp, the handler and its walk of the
// frames (also of a trial's waiting threads) and the terminate handler; +CrashMarks.cpp, what
// the guard knows of the modules (where their code lies, which are being opened, the processes
// they started), the resolvers of module calls and the guard's installation; +CrashRecord.cpp,
// the records' files, the trial's account and the guard's modes; +ModuleExits.cpp, the ends of
// the process a module makes; +CrashGuardShared.h, what they share.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"

namespace audio_component_crash {

using audio_component_trial::FileIdentity;

// [any-thread] Installs the guard's handler of the fatal signals for the whole process (once)
// and gives the calling thread an alternate signal stack when it has none.
void installGuard();

// [any-thread, not render] For a host: installs the guard and records the crashes it blames on
// a module in the cache folder. False when that folder cannot be used (see
// AudioComponentRegistry+TrialCache.h); crashes are then not recorded.
bool guardHost();

// [main-thread, at start] For the trial program: installs the guard and tells every fatal crash
// of this process on `descriptor`, as kAudioComponentTrialCrashed lines (AudioComponentBundle.h),
// and where each thread waits when the registry asks (kAudioComponentTrialWaits lines).
void guardTrial(int descriptor);

// [any-thread, not render] The system loader opens the module at `path` while this lives:
// openAudioComponentBundleModule makes one around its work and calls opened() with the handle,
// so that crashes in the module's code are blamed on it from then on.
class ModuleOpening {
public:
    explicit ModuleOpening(const std::string& path);
    ~ModuleOpening();
    ModuleOpening(const ModuleOpening&) = delete;
    ModuleOpening& operator=(const ModuleOpening&) = delete;
    void opened(void* handle);
    // The module's owner number for module_calls (0 when the guard could not note it).
    int owner() const { return slot_ + 1; }

private:
    int slot_ = -1;
    int opening_ = -1;
    std::string folder_;
};

// [any-thread] True once installGuard has run in this process (or the one it was forked from).
bool guardInstalled() noexcept;

// [any-thread] Module `owner` (module_calls numbering) is starting a process (noteModuleFork,
// before the fork) and started process `child` (noteModuleChild, after it; 0 when the fork
// failed): a fatal signal that process, or one it started, sends to this one is the module's
// doing, also when it comes before the fork has returned here.
void noteModuleFork(int owner) noexcept;
void noteModuleChild(pid_t child, int owner) noexcept;

// [any-thread] The status a host ends with when a module ends the process from inside a call
// into it (AudioComponentRegistry+ModuleExits.cpp); 1 until a host chooses, never 0.
void setModuleEndStatus(int status) noexcept;

// A record of a module that crashed a program, whose module file is unchanged since.
struct CrashRecord {
    std::string file;    // the record's file
    std::string module;  // the module's path
    FileIdentity identity;
    std::string what;    // the signal and where: "SIGSEGV at offset 0x1a2b of the module"
};

// What a start knows of the crash records: those that stand, and why not all could be read
// now (empty when they could).
struct CrashRecords {
    std::vector<CrashRecord> records;
    std::string unreadable;
};

// [any-thread, not render] The crash records in `folder` that are the user's own, one per
// module file: of several records of the same unchanged module file the newest stands and the
// others are removed. Removed as well: records of module files that changed or are gone, empty
// or damaged records (a write that failed, a disk that lost them), and the loading marks an
// earlier version of this program left there ("plug-in-loading.<pid>") once no program holds
// them: they said nothing about a crash. A record of another user, a link or one others may
// write to is neither read nor removed (one line on standard error says so), nor is one of a
// later version. A record that cannot be read now (too many files open, no memory, an error of
// the device) is kept, and `unreadable` says so.
CrashRecords crashRecords(const std::string& folder);

// The start of a record file's name.
inline constexpr std::string_view kCrashRecordPrefix = "plug-in-crash.";

// A call into a module that never returned (found by the host's call watch,
// platform/dispatch/ModuleCallWatch.h) costs the module as a crash does: the next starts refuse
// it. The reason in such a record starts with kStuckReasonPrefix ("stuck in its render call, ...").
inline constexpr std::string_view kStuckReasonPrefix = "stuck in ";

// [any-thread, not render] For a host (guardHost): records that the call into module `owner`
// (module_calls numbering) described by `reason` ("its render call, waiting ...") never
// returned, as a crash record is written (".new", flushed, renamed). The record's path (the one
// written earlier in this run, for a module found stuck before); nothing when the guard records
// nothing (no cache folder, not a host) or the writing failed (a line on standard error says so).
std::optional<std::string> recordStuckCall(int owner, const std::string& reason);

// [any-thread] The file of module `owner` (module_calls numbering), quoted for a line of text;
// empty when the guard does not know it.
std::string quotedModulePath(int owner);

}  // namespace audio_component_crash
