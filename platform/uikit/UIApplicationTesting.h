// Test hook for opening web addresses: run a stand-in program instead of xdg-open, also without
// a screen, so a test can read the argument list it receives. Product code never includes this
// header.
#pragma once

#include <string>

namespace testing_support {

// [main-thread] From now on UIApplication::open starts `program` (found through PATH when it
// has no slash) with the address as its one argument, screen or not. An empty text returns to
// the normal behaviour.
void useURLOpener(std::string program);

}  // namespace testing_support
