// Test hook for AVAudioUnit: the next node(s) made get their unit but no instance handle, as
// when a component offers no C-level access. Product code never includes this header.
#pragma once

namespace testing_support {

// [main-thread] The next `count` AVAudioUnit nodes have a null `audioUnit` handle.
void withholdNextInstanceHandles(int count = 1);

}  // namespace testing_support
