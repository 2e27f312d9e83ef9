#include "waker/core.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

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

[[noreturn]] void worker(int k) {
    for (;;) {
        sem::WAIT(psem[k]);
        int i = getpid();
        std::printf("Sono il processo %d", i);
        // No line end: without this flush the text would wait in this
        // process's buffer, far from the date line that follows it.
        std::fflush(stdout);
        std::system("date");  // what date does is its own business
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
