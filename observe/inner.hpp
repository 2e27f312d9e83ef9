// What the parts of the observation library share among themselves; not for
// its users, who include observe/observe.hpp.
#pragma once

#include <functional>

#include "observe/observe.hpp"

namespace observe::inner {

// Calls pred every poll until it holds or the timeout passes; a stop request
// ends the wait early when give_up_on_stop says so.  (proc.cpp)
bool poll_until(const std::function<bool()>& pred, steady::duration timeout,
                steady::duration poll, bool give_up_on_stop);

// In a child that could not become the program: says what failed on
// stderr and ends with status 127.  (run.cpp)
[[noreturn]] void child_fail(const char* what);

}  // namespace observe::inner
