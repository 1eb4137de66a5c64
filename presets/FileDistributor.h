// Installs folders that ship in the bundle's resource folder into the deliverable's Documents
// folder. The audio unit's constructor calls `providePresets()` once per construction, on the
// thread that constructs it: the bundle folder "Presets" becomes "Presets/Factory/" unless an
// installation finished there. Every outcome is one log line (safeprint); nothing is returned.
//
// The factory copy is made in a hidden folder of the install's own, which the install holds
// locked while it works, and moved into place in one step, so an interrupted copy or a second
// installer running at the same time never leaves a half-filled "Presets/Factory/"; the copy
// is flushed to the disk before the move and the move after it, so a power cut does not leave
// one either. A finished installation is marked by the file "Presets/.Factory-installed". A
// "Factory" folder is the user's to change once it holds anything (an earlier version's install
// carries no mark): presets removed from it stay removed. Only an empty one without the mark
// (left by an install that failed) gets the set, moved in its place in one step.
// Symbolic links in the bundle folder are copied only when they point inside the copied tree.
// An install that fails is also told to the user on standard error (once per reason and
// process), in plain words with what to do, and kept for the preset browser to show
// (installFailure()); nothing is left half done, so the next start tries again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"

class FileDistributor {
public:
    FileDistributor() = default;
    virtual ~FileDistributor() = default;

    // The folder the last operation installs into (see the operations); absent at first.
    std::optional<URL> destinationURL;

    // [any-thread, one call at a time per object] Copies the bundle folder "Distribution
    // Folder" into `subfolder` below Documents (nothing when `subfolder` is empty); with
    // `recreate` an existing destination is removed first.
    virtual void provideDistributionFolders(const std::string& subfolder = "", bool recreate = false);

    // How old a temporary file of a preset save must be before start-up housekeeping removes
    // it, and how long nothing in an install folder must have changed where the file system
    // has no locks: far longer than an install or a save takes.
    static constexpr std::chrono::seconds staleLeftoverAge{10 * 60};

    // [any-thread] True for the names of the hidden folders an install copies into
    // (".Factory-" + process number + "-" + 8 hex digits).
    static bool isInstallLeftoverName(std::string_view name);

    // [any-thread, one call at a time per object] Start-up housekeeping of "Presets/" below
    // Documents: removes the install folders (in "Presets/") that interrupted installs left
    // behind, judged by their lock (no install holds it: its process ended) and owner (this
    // user), and temporary files of preset saves (in "Presets/Factory/" and "Presets/User/",
    // this user's only) that no save holds and that are at least `minimumAge` old. Only items
    // of exactly our own naming are touched, links never followed. One line for each temporary
    // file removed, and one NOTE line when something was removed.
    virtual void removeStaleLeftovers(std::chrono::seconds minimumAge = staleLeftoverAge);

    // [any-thread, one call at a time per object] Installs the bundle folder `resourceFolder`
    // as "Presets/Factory/" below Documents where no "Factory" folder stands or an empty one
    // that no install finished; with `remove` an existing installation is removed and copied
    // afresh.
    virtual void providePresets(const std::string& resourceFolder = "Presets", bool remove = false);

    // [any-thread] Why the last factory install of this process failed, as the user is told it
    // ("The factory presets could not be installed into '…': why. What to do."); absent when
    // none failed, a later one found the set installed, or another start has installed it since
    // (the set's folder stands with the mark of a finished install beside it).
    static std::optional<std::string> installFailure();
};
