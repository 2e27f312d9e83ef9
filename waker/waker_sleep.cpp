// waker_sleep: a periodic wake-up scheduler whose tick is the dispatcher's
// own one-second sleep.
//
// Usage: waker_sleep          (runs until Ctrl-C)
//
// The dispatcher forks two workers and then counts ticks.  Task 0 is due every
// 5 ticks, task 1 every 7; when a task is due the dispatcher prints
// "SVEGLIO il processo K al tempo T" and puts a token into that worker's pipe
// semaphore.  The woken worker prints its process id and runs date.
//
// Watch: four seconds of silence, then tick 5 and tick 7.  Stop the dispatcher
// with kill -STOP and the schedule simply pauses: a sleeping dispatcher
// counts no time it did not sleep, so no burst of catch-up follows kill -CONT.
// Between wake-ups the workers sit blocked in a read of their pipe.

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "sem/sem.hpp"
#include "stdfds/stdfds.hpp"
#include "waker/core.hpp"

using namespace waker;

int main() {
    // Before the first semaphore: started with 0, 1 or 2 closed, the
    // program would get its pipe there, and a printf would write tokens.
    // /dev/null fills each such gap.
    if (!stdfds::take_standard_descriptors()) {
        std::fprintf(stderr, "ERRORE : open\n");
        std::exit(1);
    }

    // Before the first fork, so that every process inherits both pipes.
    psem[0] = sem::make_sem();
    psem[1] = sem::make_sem();
    // The task table: intervallo 5 and 7, deadline 5 and 7, so task 0 is due
    // every 5 ticks from tick 5 and task 1 every 7 from tick 7.
    fill_table();

    // Nothing has been printed yet, so no buffered text is copied here.
    // Should a fork fail, start_failed kills and collects (kill, waitpid) the
    // workers made so far, says "ERRORE : fork" and exits with status 1.
    pid_t worker0 = fork();
    switch (worker0) {
    case -1:
        start_failed({});
    case 0:
        proc0();
    default:
        break;
    }

    switch (fork()) {
    case -1: {
        pid_t made[] = {worker0};
        start_failed(made);  // kills and collects worker 0 first
    }
    case 0:
        proc1();
    default:
        break;
    }

    for (;;) {
        sleep(1);  // the time not slept, if any, is not made up
        dispatch_tick();
    }
}
