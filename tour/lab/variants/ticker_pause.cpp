// ticker_pause: waker_alarm's ticker waiting in pause, for the tour's lesson
// on a lost alarm.  Not one of the suite's programs.
//
// Usage: ticker_pause        (runs until Ctrl-C)
//
// The ticker alone: it arms alarm(1) and waits in pause; the handler prints
// "tick".  Between alarm(1) and pause nobody waits for the alarm yet.  Should
// it fire there (the ticker held up for a second at that point), the handler
// runs before pause has begun, and pause then waits for an alarm that nobody
// will arm: the ticker waits for good, and a schedule driven by its ticks
// falls silent.  waker_alarm keeps SIGALRM blocked outside sigsuspend, which
// opens it and waits in one step, so its alarm waits, pending, instead.
//
// The window is a few instructions wide.  The tour widens it on purpose:
// it holds the ticker right after alarm(1) returns, as a debugger's
// "catch syscall alarm" would, until the alarm has fired, then lets it go.
//
// Lines marked //- are waker_alarm's own, left out here; //+ marks an added one.

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

void catcher(int) {
    std::printf("tick\n");
    //- sem::SIGNAL(waker::clock);
    signal(SIGALRM, catcher);  // the old action is of no interest
}

[[noreturn]] void sveglia() {
    //- sigprocmask(SIG_BLOCK, &alarm_only, &waiting);
    signal(SIGALRM, catcher);  // the old action is of no interest

    for (;;) {
        alarm(1);
        //- sigsuspend(&waiting);
        pause();  //+ an alarm handled before this line is lost
    }
}

}  // namespace

int main() { sveglia(); }  //+ the ticker alone
