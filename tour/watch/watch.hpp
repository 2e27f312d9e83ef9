// tour --watch NAME|PID...: the live process tree of a program that the
// learner runs by hand on another terminal.
//
// NAME picks the caller's own instance of a command of that name (one of the
// suite's programs or any other): of several, the newest of those started
// from the caller's own login, and the opening lists them all with their
// terminals and ages.  fifo_hello's writer and reader are two instances that
// work together: every one of that login is followed.  PID picks that
// process.  What is followed is the process's group when the process leads
// it (a program started from an interactive shell), or else the process and
// its descendants (a worker watched by its pid, a program started by a
// script, which shares the script's group).  Several names and pids: each
// group under a title of its own.  Each process is shown with its id, its
// parent, its role where the tour knows the program, its wait state and its
// signals: pending, blocked, ignored and caught.
//
// On a terminal the tree is redrawn five times a second on the terminal's
// alternate screen, with the cursor hidden; into a pipe or a file, or with
// TERM=dumb, a snapshot is printed whenever what it shows changes.  A child
// that lives shorter than a look still shows: as seen between two looks, or
// as one that came and went.  The watching ends when every process followed
// has gone (a zombie counts until it is collected), or on a signal that ends
// a process (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, ...); the terminal is left as
// it was, the reason said, and the watched processes are never touched.
#pragma once

#include <string>
#include <vector>

namespace tour {

// Watches, printing to standard output; returns the exit status: 0 once the
// processes have gone, 1 when there is nothing to watch or the output cannot
// take the view (a full disk), said in one line on standard error, 2 for
// what is no name or pid, 128 + N when signal N stopped the watching.
int watch(const std::vector<std::string>& names_or_pids, bool colour);

}  // namespace tour
