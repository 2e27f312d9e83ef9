// waker_alarm: a periodic wake-up scheduler whose tick comes from a ticker
// process woken by SIGALRM.
//
// Usage: waker_alarm          (runs until Ctrl-C)
//
// The dispatcher forks two workers and a ticker.  The ticker arms a
// one-second alarm and waits for it; its handler prints "tick" and puts one
// token into the pipe semaphore clock.  The dispatcher takes one token per
// tick and runs the dispatch step: task 0 is due every 5 ticks, task 1 every
// 7, and a due task's worker is woken through its own semaphore.
//
// Watch: one "tick" a second, "SVEGLIO il processo 0" on tick 5 and
// "SVEGLIO il processo 1" on tick 7.  kill -ALRM the ticker for an extra tick
// at once.  kill -STOP the dispatcher and the ticks pile up in clock: after
// kill -CONT it runs one step per stored tick, back to back.  Kill the ticker
// and the schedule falls silent: the dispatcher waits on clock for good.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "sem/sem.hpp"
#include "stdfds/stdfds.hpp"
#include "waker/core.hpp"

using namespace waker;

namespace waker {

// The tick semaphore: one token per alarm whose tick the dispatcher has not
// yet taken.  Always written waker::clock, so that it cannot be mistaken for
// the library's clock().
sem::semaforo clock;

}  // namespace waker

namespace {

void catcher(int) {
    // Sound in a handler: SIGALRM is let in only while the ticker waits in
    // sigsuspend, so this never interrupts an output call of this process.
    std::printf("tick\n");
    sem::SIGNAL(waker::clock);
    // Last, so that a platform that resets the action on delivery keeps it.
    signal(SIGALRM, catcher);  // the old action is of no interest
}

[[noreturn]] void sveglia() {
    // SIGALRM is blocked everywhere but inside sigsuspend: an alarm that fires
    // before the ticker waits stays pending and ends the next wait at once,
    // rather than being handled early and leaving the ticker waiting for an
    // alarm that nobody has armed.  Blocked before the handler is installed,
    // so that a SIGALRM sent in between is a tick and not the ticker's end.
    sigset_t alarm_only;
    sigset_t waiting;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_only, &waiting);
    sigdelset(&waiting, SIGALRM);

    signal(SIGALRM, catcher);  // the old action is of no interest

    for (;;) {
        alarm(1);  // replaces an alarm still running after an extra SIGALRM
        sigsuspend(&waiting);  // always -1 with EINTR, once catcher has run
    }
}

}  // namespace

int main() {
    // Before the first semaphore: started with 0, 1 or 2 closed, the
    // program would get its pipe there, and a printf would write tokens.
    // /dev/null fills each such gap.
    if (!stdfds::take_standard_descriptors()) {
        std::fprintf(stderr, "ERRORE : open\n");
        std::exit(1);
    }

    // All three before the first fork, so that every process inherits both
    // ends of every pipe.
    waker::clock = sem::make_sem();
    psem[0] = sem::make_sem();
    psem[1] = sem::make_sem();
    // The task table: intervallo 5 and 7, deadline 5 and 7, so task 0 is due
    // every 5 ticks from tick 5 and task 1 every 7 from tick 7.
    fill_table();

    // Nothing has been printed yet, so no buffered text is copied here.
    // Should a fork fail, start_failed kills and collects (kill, waitpid) the
    // children made so far, says "ERRORE : fork" and exits with status 1.
    pid_t worker0 = fork();
    switch (worker0) {
    case -1:
        start_failed({});
    case 0:
        proc0();
    default:
        break;
    }

    pid_t worker1 = fork();
    switch (worker1) {
    case -1: {
        pid_t made[] = {worker0};
        start_failed(made);  // kills and collects worker 0 first
    }
    case 0:
        proc1();
    default:
        break;
    }

    // Only the ticker catches SIGALRM: here, in the dispatcher, and in the
    // workers it keeps its default action and ends the process.
    switch (fork()) {
    case -1: {
        pid_t made[] = {worker0, worker1};
        start_failed(made);  // kills and collects both workers first
    }
    case 0:
        sveglia();
    default:
        break;
    }

    for (;;) {
        sem::WAIT(waker::clock);  // the ticks queue here while we are held up
        dispatch_tick();
    }
}
