// AudioComponentRegistry: the process's list of audio components (description -> factory), the
// way hosts find and instantiate audio units. Built-in components and loaded plug-ins register
// here; hosts search with a description in which 0 for type, subtype or manufacturer matches
// anything and the flags are compared under the query's mask. Every call is [any-thread]
// (a mutex guards the list); factories run on the caller's thread, outside the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/dispatch/ModuleCallWatch.h"

// The error domain of a plug-in module the registry does not load, and its codes: why not.
inline constexpr const char* kAudioComponentModuleErrorDomain = "AudioComponentRegistryModuleErrorDomain";
enum AudioComponentModuleError : std::int64_t {
    // The file is no usable module, or its trial found it failing, crashing in its own code or
    // spinning; remembered until the module file changes.
    kAudioComponentModuleUnusable = 1,
    // It crashed a program that had loaded it (its crash record is kept in the cache folder):
    // refused until the module file changes or the record is removed.
    kAudioComponentModuleCrashedProgram = 2,
    // There is no working trial program to try it with (missing, not executable, not running).
    kAudioComponentModuleNoTrial = 3,
    // Its trial could not run to an end on this machine (the process or memory limit, a crash
    // outside the module's code, a kill, a trial that waited too long): refused for this run.
    kAudioComponentModuleNotTried = 4,
    // A call into it never returned in a program that had loaded it (its record is kept in the
    // cache folder, as a crash's): refused until the module file changes or the record is removed.
    kAudioComponentModuleStoppedResponding = 5,
};

using AUAudioUnitFactory = std::function<std::expected<std::shared_ptr<AUAudioUnit>, Error>(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options)>;

// What is known of one registered component. `name` follows the platform's
// "Manufacturer: Unit" form.
struct AudioComponentInfo {
    AudioComponentDescription description;
    std::string name;
    std::uint32_t version = 0;
};

class AudioComponentRegistry {
public:
    // [any-thread] The process-wide registry.
    static AudioComponentRegistry& shared();

    AudioComponentRegistry();
    ~AudioComponentRegistry();
    AudioComponentRegistry(const AudioComponentRegistry&) = delete;
    AudioComponentRegistry& operator=(const AudioComponentRegistry&) = delete;

    // [any-thread] Adds a component; returns its handle, valid for the life of the process
    // (the registry's own lifetime for instances other than shared()). A component whose
    // type, subtype and manufacturer are already registered is refused (null).
    AudioComponent registerComponent(const AudioComponentDescription& description, std::string name,
                                     std::uint32_t version, AUAudioUnitFactory factory);
    // [any-thread] Takes a component out of searches; its handle stays readable.
    bool unregisterComponent(AudioComponent component);

    // [any-thread] The first registered component after `previous` (null: from the start)
    // matching `query`; null when there is none.
    AudioComponent findNext(AudioComponent previous, const AudioComponentDescription& query) const;
    // [any-thread] Every matching component, in registration order.
    std::vector<AudioComponent> components(const AudioComponentDescription& query) const;
    // [any-thread] Description, name and version of a handle of this registry.
    std::optional<AudioComponentInfo> info(AudioComponent component) const;

    // [any-thread] Instantiates the first component matching `query`. Fails with -10863 when
    // no component matches (the platform's "component not found" has no better code here) or
    // with the factory's error.
    std::expected<std::shared_ptr<AUAudioUnit>, Error> instantiate(const AudioComponentDescription& query,
                                                                  AudioComponentInstantiationOptions options = 0) const;

    // [any-thread, not render] Registers the components declared by the plug-in bundles in
    // `folder` (each subfolder with an Info.plist). Folders, bundles and files that others may
    // write, that belong to another user, or that are links leading out of their folder are
    // refused, as are unreadable declarations. Each bundle's module is judged here, before
    // anything of it is loaded: a file that is no whole shared library for this machine (cut
    // short, empty, of another kind) is refused at once, and any other is tried in a
    // short-lived separate process (AudioComponentRegistry+Trial.h) that loads it, finds its
    // entry point and plays a short session with its units; a module that crashes in its own
    // code, fails or spins there is refused, as is one that crashed a program that loaded it
    // (AudioComponentRegistry+CrashRecord.h). A module whose trial cannot run to an end, or that
    // meets a limit of the machine (too many files open), is not loaded in this run only (the
    // reason names the trial's failure or the limit). Each is one line on standard error
    // ("refused '...': why." or "not loading '...' in this run: why; ..."), paths quoted. The components of a refused module stay registered as found but
    // unusable (their instantiation fails with the reason, in kAudioComponentModuleErrorDomain
    // with the cause as its code), until a usable module of another bundle, here or in a
    // folder read later, declares the same component and takes its place. A usable module is
    // opened (dlopen, RTLD_NOW | RTLD_LOCAL) when one of its components is first instantiated,
    // judged again first if the file changed since; the crash guard is installed before.
    // Returns how many components this call registered (those still in place at its end).
    int registerBundles(const std::string& folder);
    // [any-thread] The program is ending: a module trial running now (in any registry) is
    // ended at once, with its process group, and no more start; modules not judged yet are
    // refused for the rest of the run without a line, so nothing is blamed after a user quit.
    static void endModuleTrials();
    // [any-thread] Whether endModuleTrials was called.
    static bool moduleTrialsEnded();
    // [main-thread, at start] Installs the crash guard of plug-in modules now and gives the
    // calling thread an alternate signal stack (AudioComponentRegistry+CrashRecord.h). The
    // registry installs the guard by itself before it first loads a module; a host calls this
    // first thing so that its main thread has that stack too. A module that ends the process
    // from inside a call into it (exit, _exit, _Exit, quick_exit, err, errx, error) ends it with
    // `moduleEndStatus` (never 0) and is refused at the next start, as after a crash.
    static void guardPlugInCrashes(int moduleEndStatus = 1);
    // A call into a plug-in module that the host's call watch found stuck or holding the
    // program's end (see watchPlugInCalls).
    struct StuckPlugInCall {
        module_calls::StuckCall call;
        std::string module;  // the module file, quoted for a line ("a plug-in module" when unknown)
        std::string record;  // the record that refuses it from the next start on (empty: none written)
    };
    // [main-thread, at start] Watches every call into a plug-in module (ModuleCallWatch.h). A
    // call found stuck (waiting, or keeping the processor busy, for
    // module_calls::kStuckSeconds inside one call) is recorded against its module as a crash is
    // (AudioComponentRegistry+CrashRecord.h: the next starts refuse it) and said in one line on
    // standard error naming the module, the call, how it stopped and the record; a call that
    // holds the end of a program asked to end is said without a record. Then `handler` runs,
    // on the watch's thread, to decide what the program does (it cannot take the stuck thread
    // back).
    static void watchPlugInCalls(std::function<void(const StuckPlugInCall&)> handler);
    // The folders plug-ins are read from, in this order: the program's own "PlugIns", the
    // user's "$XDG_DATA_HOME/audio-units" (default ~/.local/share) and "audio-units" in each
    // of $XDG_DATA_DIRS (default /usr/local/share, /usr/share).
    static std::vector<std::string> plugInFolders();

    // [any-thread] What the scans of this registry could not read for a limit of the machine (a
    // plug-in folder or declaration, with too many files open or no memory left), for a host's
    // message when a component was not found; empty when there was nothing.
    std::string limitMetByScans() const;

    // True when `component` (a registered description) answers `query`.
    static bool matches(const AudioComponentDescription& component, const AudioComponentDescription& query);

private:
    struct Entry;
    const Entry* entryFor(AudioComponent component) const;
    // Registers a component declared by a bundle whose module was judged `usable` (or not). It
    // takes the place of a component registered from an unusable module; otherwise a component
    // already registered is kept and null returned.
    AudioComponent registerDeclaredComponent(const AudioComponentDescription& description, std::string name,
                                             std::uint32_t version, AUAudioUnitFactory factory, bool usable);
    // True when a component of the same type, subtype and manufacturer as `description` is
    // registered and usable.
    bool registeredUsable(const AudioComponentDescription& description) const;
    // True when `component` is a handle of this registry still answering searches.
    bool active(AudioComponent component) const;
    // Notes what a scan could not read for a limit of the machine (see limitMetByScans).
    void noteLimitMet(const std::string& what);

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Entry>> entries_;
    std::string limitMet_;
};
