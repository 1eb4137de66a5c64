// Test hooks of the component registry's module trials (see AudioComponentRegistry+Trial.h).
// Product code never includes this header. [any-thread]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

namespace testing_support {

// Tries modules with `program` instead of the trial program beside the running executable
// (a test binary has none); an empty text means there is none. nullopt returns to the default.
void useAudioComponentTrialProgram(std::optional<std::string> program);

// How much processor time a trial may spend before it counts as spinning (the module is
// refused), and how long it may run by the wall clock before it counts as waiting (the module
// is not tried in this run); 0 returns either to its default (10 s and 30 s; 60 s and 180 s in
// the sanitizers' builds).
void setAudioComponentTrialLimits(double processorSeconds, double wallSeconds);

// Lets module trials run again after AudioComponentRegistry::endModuleTrials.
void resumeAudioComponentTrials();

// How many trial processes were started since the program began.
int audioComponentTrialCount();

// Replaces the trial process by `verdict` (nothing: usable; a text: why it is refused), so a
// fuzz target judges thousands of modules without starting a process. Verdicts given this way
// are not remembered. An empty function returns to real trials.
void useAudioComponentTrialStandIn(std::function<std::optional<std::string>(const std::string& path)> verdict);

// How the registry judges a trial that waited `wallSeconds` without finishing, using
// `processorSeconds` of the processor, whose threads showed `threads`: the verdict, and whether
// it is remembered. (Thread states such as a wait for a device, or a machine too busy, cannot be
// made to order in a test.)
struct BlockedTrialJudgement {
    audio_component_trial::Verdict::Kind kind;
    std::int64_t cause;
    std::string why;
    bool remembered;
};
BlockedTrialJudgement judgeBlockedAudioComponentTrial(const std::vector<audio_component_trial::ThreadWait>& threads,
                                                      double wallSeconds, double processorSeconds);

}  // namespace testing_support
