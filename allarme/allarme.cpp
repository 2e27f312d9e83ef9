// allarme: a five-second alarm caught by a signal handler, in an endless loop.
//
// Usage: allarme          (runs until Ctrl-C)
//
// Each cycle arms alarm(5), says "comincio attesa" and waits in sigsuspend.
// When the alarm comes, the handler catcher runs date through the shell,
// prints "voila'" and installs itself again; then main says "finito attesa"
// and starts the next cycle at once.
//
// Watch: five seconds of silence, then the date, "voila'", "finito attesa".
// kill -ALRM from another terminal ends the wait at once, and the next wait
// lasts five seconds from then.  kill -STOP past the alarm, then kill -CONT:
// the alarm kept counting, so the handler runs as soon as it goes on.  Send
// the output to a file and end it with Ctrl-C: only the date lines are there,
// because date writes them itself while main's lines sat in its buffer.
//
// SIGALRM stays blocked everywhere but inside the wait.  An alarm that comes
// early stays pending and ends the next wait at once, and the handler never
// runs in the middle of main's own printf.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned int intervallo = 5;  // seconds from each alarm() to its SIGALRM
constexpr char comando[] = "date";

// The terminal's interrupt or quit signal that ended the shell or date, 0 if
// none.  A shell whose command was killed by a signal dies of it too, having
// had it itself, or exits with 128 plus the signal's number.
int interrupt_in(int status) {
    if (status == -1)  // no shell was started at all
        return 0;
    for (int sig : {SIGINT, SIGQUIT}) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == sig)
            return sig;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig)
            return sig;
    }
    return 0;
}

// Runs only inside main's sigsuspend, so printf here never cuts into
// main's printf.
void catcher(int) {
    int status = std::system(comando);  // date writes its line itself
    // system() has SIGINT and SIGQUIT ignored here while the shell runs, so a
    // Ctrl-C in that moment ends only the shell and date, and the loop would
    // go on.  Passed on with raise(), now that system() has given the signal
    // back its old action, it ends the program as it would have a moment
    // earlier or later.  raise() is safe in a handler; only SIGALRM is blocked.
    if (int sig = interrupt_in(status); sig != 0)
        std::raise(sig);
    std::printf("voila'\n");
    // Last step: the handler stays in force whatever signal() does on delivery.
    std::signal(SIGALRM, catcher);
}

}  // namespace

int main() {
    std::signal(SIGALRM, catcher);

    sigset_t only_alarm;
    sigset_t while_waiting;  // the mask we started with, SIGALRM open
    sigemptyset(&only_alarm);
    sigaddset(&only_alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &only_alarm, &while_waiting);
    sigdelset(&while_waiting, SIGALRM);

    for (;;) {
        alarm(intervallo);  // replaces an alarm still pending
        std::printf("comincio attesa\n");
        // Opens SIGALRM and sleeps in one step: an alarm that came before
        // this line is pending and ends the wait at once.  Returns after
        // catcher has returned.
        sigsuspend(&while_waiting);
        std::printf("finito attesa\n");
    }
}
