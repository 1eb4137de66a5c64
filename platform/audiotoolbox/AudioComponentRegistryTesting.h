// Test hooks of the component registry's module trials (see AudioComponentRegistry+Trial.h).
// Product code never includes this header. [any-thread]
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Tries modules with `program` instead of the trial program beside the running executable
// (a test binary has none); an empty text means there is none. nullopt returns to the default.
void useAudioComponentTrialProgram(std::optional<std::string> program);

// How long a trial may run before its process is killed and the module refused; 0 returns to
// the default (5 s; 30 s in the sanitizers' builds).
void setAudioComponentTrialTimeout(double seconds);

// Lets module trials run again after AudioComponentRegistry::endModuleTrials.
void resumeAudioComponentTrials();

// How many trial processes were started since the program began.
int audioComponentTrialCount();

// Replaces the trial process by `verdict` (nothing: usable; a text: why it is refused), so a
// fuzz target judges thousands of modules without starting a process. Verdicts given this way
// are not remembered. An empty function returns to real trials.
void useAudioComponentTrialStandIn(std::function<std::optional<std::string>(const std::string& path)> verdict);

}  // namespace testing_support
