// Fatal errors of GLib, which the drawing rests on (pango sets the text, poppler reads the
// manual). GLib ends the process with a breakpoint trap when it meets an error it cannot return
// from, such as a thread it cannot start because the system's limits are reached (`ulimit -v`,
// the process limit): a crash, with a message of its own. Once installed, such an error ends the
// process with status 1 and one plain line saying what failed ("a thread could not be started
// (Resource temporarily unavailable); the program ends."), written by the program's own teller.
// [any-thread]
#pragma once

#include <functional>
#include <string>

namespace library_failures {

// Installs the handler for GLib's fatal errors; later calls do nothing. The drawing code calls
// it before it first uses GLib.
void install();

// How the program tells the reason before it ends (it adds its own prefix); without a teller
// the reason goes to standard error after the program's name.
void setTeller(std::function<void(const std::string& reason)> teller);

}  // namespace library_failures
