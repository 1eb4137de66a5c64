// Where the program's text goes: its log lines to standard output, its messages to the user to
// standard error, each line written whole. Installed by main before anything is printed.
//
// The program ignores SIGPIPE and SIGXFSZ, so that a write that cannot be done (a pipe whose
// reader has gone, a file-size limit, a full disk) fails with an error the program handles
// instead of killing it: a recording then ends with a valid file, and the log is dropped.
// When standard output stops taking lines, the log lines are dropped from then on (each one
// tried once, nothing is retried) and the user is told once on standard error; the session
// goes on, and the program ends with the output-failure status. [any-thread, not render]
#pragma once

#include <optional>
#include <string>

// Ignores SIGPIPE and SIGXFSZ for the process and makes the program's line sink current.
void installProgramOutput();

// Why the log could not be written to standard output; absent while it could.
std::optional<std::string> programLogFailure();
