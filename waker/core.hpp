// The scheduler core shared by waker_sleep and waker_alarm: a table of two
// periodic tasks, the dispatch step run once per tick, and the two workers.
//
// The dispatcher wakes worker k by putting one token into psem[k].  Every
// process gets its own copy of these globals at fork; only the dispatcher's
// copy changes afterwards.
#pragma once

#include <array>
#include <span>

#include <sys/types.h>

#include "sem/sem.hpp"

namespace waker {

constexpr int tasks = 2;

extern int tempo;                            // ticks counted so far
extern std::array<int, tasks> intervallo;    // period of task k, in ticks
extern std::array<int, tasks> deadline;      // tick at which task k is due next
extern std::array<sem::semaforo, tasks> psem;  // wake-up semaphore of task k

// Fills the task table: periods 5 and 7, first deadlines 5 and 7.
void fill_table();

// One tick: count it and wake every task whose deadline has come, task 0 first.
void dispatch_tick();

// The workers: wait for a token, say who they are, run date; for ever.  A
// SIGINT or SIGQUIT that ends date ends the worker too.
[[noreturn]] void proc0();
[[noreturn]] void proc1();

// A fork of the start-up failed: end the children already made, report it
// and exit with status 1.
[[noreturn]] void start_failed(std::span<const pid_t> children);

}  // namespace waker
