// Runs the scheduler's dispatch step for a number of ticks from a given state,
// with both wake-up semaphores writing their tokens into standard output, so
// that a reader sees every message and every token in the order they were made.
//
// Usage: dispatch_driver TEMPO DEADLINE0 DEADLINE1 TICKS
// After each step it prints "after T: D0 D1" with the deadlines.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "waker/core.hpp"

using namespace waker;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: dispatch_driver TEMPO DEADLINE0 DEADLINE1 TICKS\n");
        return 2;
    }
    // Unbuffered, so that a message comes out before the token put after it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (auto& s : psem) {
        s = sem::make_sem();
        dup2(STDOUT_FILENO, s[1]);
    }
    fill_table();
    tempo = std::atoi(argv[1]);
    deadline[0] = std::atoi(argv[2]);
    deadline[1] = std::atoi(argv[3]);
    const int ticks = std::atoi(argv[4]);
    for (int t = 0; t < ticks; ++t) {
        dispatch_tick();
        std::printf("after %d: %d %d\n", tempo, deadline[0], deadline[1]);
    }
}
