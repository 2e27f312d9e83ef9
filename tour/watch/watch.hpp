// tour --watch NAME|PID: the live process tree of a program that the learner
// runs by hand on another terminal.
//
// NAME picks the caller's own newest instance of a command of that name (one
// of the suite's programs or any other); PID picks that process.  What is
// followed is the process's group when the process leads it (a program
// started from an interactive shell), or else the process and its
// descendants (a program started by a script, which shares the script's
// group).  Each process is shown with its id, its parent, its role where the
// tour knows the program, its wait state and its signals: pending, blocked
// and caught.
//
// On a terminal the tree is redrawn five times a second on the terminal's
// alternate screen, with the cursor hidden; into a pipe or a file a snapshot
// is printed whenever what it shows changes.  The watching ends when every
// process followed has gone (a zombie counts until it is collected), or on
// Ctrl-C, SIGTERM or SIGHUP; the terminal is left as it was and the watched
// processes are never touched.
#pragma once

#include <string_view>

namespace tour {

// Watches, printing to standard output; returns the exit status: 0 once the
// processes have gone, 1 when there is nothing to watch (said in one line on
// standard error), 128 + N when signal N stopped the watching.
int watch(std::string_view name_or_pid, bool colour);

}  // namespace tour
