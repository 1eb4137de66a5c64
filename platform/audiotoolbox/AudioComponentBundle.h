// The contract between a plug-in bundle's loadable module and the component registry. A
// bundle is a folder holding "Info.plist" (its components under NSExtension >
// NSExtensionAttributes > AudioComponents, each with type, subtype, manufacturer as
// four-character texts, name, version and flags; CFBundleExecutable names the module) and the
// module itself. The module exports one C function, kAudioComponentBundleEntrySymbol, which
// returns the entry below; the registry checks its ABI number before it uses the factory.
#pragma once

#include <csignal>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/audiotoolbox/AUAudioUnit.h"

// Raised whenever the entry's layout or the factory's signature changes.
inline constexpr std::uint32_t kAudioComponentBundleABIVersion = 1;
inline constexpr const char* kAudioComponentBundleEntrySymbol = "QOVAudioComponentBundleEntry";

using AudioComponentBundleFactory = std::expected<std::shared_ptr<AUAudioUnit>, Error> (*)(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options);

struct AudioComponentBundleEntry {
    std::uint32_t abiVersion;  // kAudioComponentBundleABIVersion of the module's build
    std::uint32_t size;        // sizeof(AudioComponentBundleEntry) of the module's build
    AudioComponentBundleFactory factory;
};

using AudioComponentBundleEntryFunction = const AudioComponentBundleEntry* (*)();

// Opens the module at `path` as the registry loads it (dlopen with RTLD_NOW | RTLD_LOCAL),
// finds its entry point and checks the entry's ABI number: the module's factory, or why the
// module cannot be used ("it has no entry point ..."). The module stays loaded either way, and
// the crash guard (when installed) blames crashes in its code, and in this call, on it.
// [any-thread, not render]
std::expected<AudioComponentBundleFactory, std::string> openAudioComponentBundleModule(const std::string& path);

// Trying a module in a separate process before it is loaded into the host: the registry starts
// the trial program (kAudioComponentTrialProgram, beside the host's executable) with the
// module's path as its one argument, no input, its output on /dev/null, its error output on a
// pipe the registry reads (to name the cause of a failure) and a second pipe as descriptor
// kAudioComponentTrialVerdictDescriptor. On that pipe the program writes the line
// kAudioComponentTrialStarted before it opens the module with openAudioComponentBundleModule. It
// then plays a short session with the module as a host does (a unit of each component the
// bundle's Info.plist beside the module declares, its render resources allocated, a few cycles
// of silence rendered, its view drawn once off-screen) and ends: faults that come later are the
// host's crash guard's (AudioComponentRegistry+CrashRecord.h). Then it writes one line,
// kAudioComponentTrialUsable or the reason the module cannot be used, and ends normally with
// status 0 (usable) or 1 (not usable). Before that, for each component whose unit the module's
// factory did not make (it threw, or answered with an error), a line kAudioComponentTrialNoUnit,
// a tab and why ("it threw: ..."): such a module is still usable, for a host meets the same
// answer and goes on; by hand it is said. A crash of the program at any point writes a line of its
// own first: kAudioComponentTrialCrashed, a tab, whose the crash is (in the module's code,
// elsewhere, or at a limit of the machine), a tab and the signal's name ("SIGSEGV").
// A trial that waits far longer than a session takes is asked where it waits before it is
// ended: the registry sends kAudioComponentTrialWhereSignal to each of its threads, and the
// program's guard answers for each thread that takes the signal with a line of its own:
// kAudioComponentTrialWaits, a tab, the thread's id, a tab, whose code the thread waits in (the
// module's own; the host's, called from the module's; the system loader's, opening the module;
// the host's alone; or none of them) and, where a module's frame is on its stack, a tab and the
// offset of the innermost one in the module file ("0x1a2b").
// The trial runs with a data folder of its own (XDG_DATA_HOME), removed afterwards: what a
// module does to its documents in a trial (a first install, a clean-up) happens in the host.
// Run by hand (no pipe as descriptor kAudioComponentTrialVerdictDescriptor), the program tries
// the module the way the registry does and says its verdict in words on standard output.
inline constexpr const char* kAudioComponentTrialProgram = "qov-plugin-probe";
inline constexpr int kAudioComponentTrialVerdictDescriptor = 3;
inline constexpr const char* kAudioComponentTrialStarted = "trying";
inline constexpr const char* kAudioComponentTrialUsable = "usable";
inline constexpr const char* kAudioComponentTrialNoUnit = "no unit";
inline constexpr const char* kAudioComponentTrialCrashed = "crashed";
inline constexpr const char* kAudioComponentTrialCrashInModule = "module";
inline constexpr const char* kAudioComponentTrialCrashElsewhere = "elsewhere";
inline constexpr const char* kAudioComponentTrialCrashAtLimit = "limit";
// SIGURG: ignored by default, so a process that does not answer is not ended by it.
inline constexpr int kAudioComponentTrialWhereSignal = SIGURG;
inline constexpr const char* kAudioComponentTrialWaits = "waits";
inline constexpr const char* kAudioComponentTrialWaitInModule = "module";
inline constexpr const char* kAudioComponentTrialWaitCalledByModule = "called";
inline constexpr const char* kAudioComponentTrialWaitInLoader = "loader";
inline constexpr const char* kAudioComponentTrialWaitInHost = "host";
inline constexpr const char* kAudioComponentTrialWaitNowhere = "none";
