#include "waker/core.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <sys/wait.h>
#include <unistd.h>

namespace waker {

int tempo = 0;
std::array<int, tasks> intervallo;
std::array<int, tasks> deadline;
std::array<sem::semaforo, tasks> psem;

namespace {

constexpr std::array<int, tasks> periods = {5, 7};

// tempo and the deadlines count on past the end of the int range by wrapping
// around, and a deadline is compared by its distance from tempo, so the
// schedule keeps its periods there too.  The arithmetic is done unsigned,
// where wrapping is defined.
int ticks_after(int t, int n) {
    return static_cast<int>(static_cast<unsigned>(t) + static_cast<unsigned>(n));
}

bool is_due(int due, int now) {
    return static_cast<int>(static_cast<unsigned>(due) - static_cast<unsigned>(now)) <= 0;
}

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

[[noreturn]] void worker(int k) {
    for (;;) {
        sem::WAIT(psem[k]);
        int i = getpid();
        std::printf("Sono il processo %d", i);
        // No line end: without this flush the text would wait in this
        // process's buffer, far from the date line that follows it.
        std::fflush(stdout);
        int status = std::system("date");
        // system() has SIGINT and SIGQUIT ignored here while the shell runs,
        // so a Ctrl-C in that moment ends only the shell and date, and this
        // worker would wait on psem[k] for good, its dispatcher gone.  Passed
        // on with raise(), now that system() has given the signal back its old
        // action, it ends the worker as it ended the rest of the group.
        if (int sig = interrupt_in(status); sig != 0)
            std::raise(sig);
        // Any other outcome of date is its own business.
    }
}

}  // namespace

void fill_table() {
    intervallo[0] = periods[0];
    intervallo[1] = periods[1];
    deadline[0] = periods[0];
    deadline[1] = periods[1];
}

void dispatch_tick() {
    tempo = ticks_after(tempo, 1);
    for (int k = 0; k < tasks; ++k) {
        if (!is_due(deadline[k], tempo))
            continue;
        // From the current tick, not from the old deadline.
        deadline[k] = ticks_after(tempo, intervallo[k]);
        std::printf("SVEGLIO il processo %d al tempo %d\n", k, tempo);
        sem::SIGNAL(psem[k]);
    }
}

void proc0() { worker(0); }
void proc1() { worker(1); }

void start_failed(std::span<const pid_t> children) {
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::fprintf(stderr, "ERRORE : fork\n");
    std::exit(1);
}

}  // namespace waker
