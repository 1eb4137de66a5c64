// qov-plugin-probe: tries one plug-in module for the component registry, in a process of its
// own, before a host loads it (see platform/audiotoolbox/AudioComponentBundle.h). It opens the
// module exactly as the registry does and finds its entry point; a module damaged so that the
// system loader crashes or stops the process takes down only this program. The verdict goes to
// the pipe the registry hands over as descriptor 3: "trying" before the module is opened, then
// "usable" or the reason the module cannot be used. Status 0 means usable, 1 not usable, 2 wrong use. The program then
// ends normally, so a module that crashes when it is closed at the end is caught as well.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/audiotoolbox/AudioComponentBundle.h"

namespace {

// Writes one line to the verdict pipe, whole.
bool say(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(kAudioComponentTrialVerdictDescriptor, line.data() + done, line.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// What the module leaves allocated when the trial ends is no leak of this program.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        const std::string usage = "usage: " + std::string(kAudioComponentTrialProgram) +
                                  " /path/to/module.so (started by the component registry, which reads its "
                                  "verdict on descriptor 3)\n";
        (void)!::write(STDERR_FILENO, usage.data(), usage.size());
        return 2;
    }
    // A trial outlives no host: when the registry's process ends, so does this one.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!say(kAudioComponentTrialStarted)) return 2;
    auto opened = openAudioComponentBundleModule(argv[1]);
    if (!opened) {
        say(opened.error());
        return 1;
    }
    say(kAudioComponentTrialUsable);
    return 0;
}
