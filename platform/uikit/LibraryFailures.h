// Failures a program cannot go on from, met in the libraries it rests on, told in the program's
// own words instead of the library's or the runtime's last words.
//
// GLib's fatal errors: the drawing rests on GLib (pango sets the text, poppler reads the
// manual). GLib ends the process with a breakpoint trap when it meets an error it cannot return
// from, such as a thread it cannot start because the system's limits are reached (`ulimit -v`,
// the process limit): a crash, with a message of its own. Once installed, such an error ends the
// process with status 1 and one plain line saying what failed ("a thread could not be started
// (Resource temporarily unavailable); the program ends."), written by the program's own teller.
//
// Memory that runs out: see endWhenMemoryRunsOut. The display's connection: see
// watchDisplayConnection. [any-thread]
#pragma once

#include <functional>
#include <string>

namespace library_failures {

// Installs the handler for GLib's fatal errors; later calls do nothing. The drawing code calls
// it before it first uses GLib, and a program at its start, so that an error met before any
// drawing is told the same way.
void install();

// Ends the process as a fatal library error does: tells `reason` (a full sentence, such as
// "the fonts could not be loaded: ...; the program ends.") and ends with status 1. For a
// failure the drawing cannot go on from, such as the fonts' loading when memory runs out.
[[noreturn]] void fail(const std::string& reason);

// For a program, at the start of main, before any thread starts and before handlers that hand
// over to the ones they replace (the plug-in crash guard), so that those run first. Memory that
// runs out where nothing is ready for it then ends the program with status 1 and the line "the
// program ran out of memory (a limit of this machine: its memory, or the memory limit of this
// process, ulimit -v); the program ends.":
//  - an allocation that throws std::bad_alloc that nobody catches (instead of "terminate
//    called ..." and an abort);
//  - a crash (a fault, an abort, a trap) at a moment when the process has no memory left: not
//    even one more mebibyte can be mapped, because its memory limit (ulimit -v, ulimit -d) is
//    reached. Libraries such as fontconfig crash on an allocation that fails; the evidence is
//    the process's own state at the crash, not where it happened.
// Any other uncaught exception or crash, and a signal sent from outside, goes on as it would
// without these handlers (the ones in place before run). Later calls do nothing.
void endWhenMemoryRunsOut();

// endWhenMemoryRunsOut, from a program's pre-initialisation array: it runs before any library's
// own set-up (their initialisers run before main, and some crash or abort when an allocation
// fails there, such as pixman's and GLib's), so that memory that runs out there ends the
// program with its line too. A program's main file puts it there:
//   [[gnu::used, gnu::section(".preinit_array")]] void (*const kEarly)(int, char**, char**) =
//       &library_failures::endWhenMemoryRunsOutFromTheStart;
// The program's name for the line comes from `argv` (the C library has not set it yet).
void endWhenMemoryRunsOutFromTheStart(int argc, char** argv, char** environment);

// [main-thread] Once a window's connection to an X display is open (after SDL's video start):
// a connection that fails (the display server went away, or memory ran out as the display
// library read or wrote) ends the process with status 1 and a line of the program's ("the
// connection to the display was lost (Broken pipe); the program ends."), instead of the display
// library's own message and an exit() that runs the static destructors while other threads
// still use what they tear down. Does nothing where no X display library is loaded.
void watchDisplayConnection();

// How the program tells the reason before it ends (it adds its own prefix); without a teller
// the reason goes to standard error after the program's name.
void setTeller(std::function<void(const std::string& reason)> teller);

}  // namespace library_failures
