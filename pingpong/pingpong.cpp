// pingpong: a parent and its child hand a turn back and forth through two
// pipe semaphores, one exchange every ten seconds.
//
// Usage: pingpong          (runs until Ctrl-C)
//
// The parent sleeps, says "sono il padre" and puts a token into s1; the child,
// blocked in a read of s1's pipe, wakes, says "ricevuto da padre K" and answers
// through s2; the parent says "ricevuto risposta K" and sleeps again.  Each
// process counts the exchanges in its own copy of i, and the two copies stay
// equal because neither can run ahead of the other.
//
// Watch: "sono il figlio" at once, then ten seconds of silence, then the first
// exchange.  Kill one of the two and the other blocks for ever in its next
// wait: it holds the write end of the pipe itself, so it never sees end of
// file.  Output is unbuffered, so every line shows at once also through | cat.

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "sem/sem.hpp"
#include "stdfds/stdfds.hpp"

namespace {

constexpr unsigned int period = 10;  // seconds between exchanges

sem::semaforo s1;  // the turn, parent to child
sem::semaforo s2;  // the answer, child to parent

}  // namespace

int main() {
    // Before the first semaphore: started with 0, 1 or 2 closed, the
    // program would get its pipe there, and a printf would write tokens.
    // /dev/null fills each such gap.
    if (!stdfds::take_standard_descriptors()) {
        std::fprintf(stderr, "ERRORE : open\n");
        std::exit(1);
    }

    int i = 0;
    // Both made before the fork, so that both processes hold both pipes.
    s1 = sem::make_sem();
    s2 = sem::make_sem();
    // Unbuffered: each call writes out at once what it prints.  The plain
    // lines go through fputs, which hands the whole line to one write.  The
    // compiler would turn a printf of plain text into puts, which writes the
    // line end by itself, and the other process's line could land in between.
    std::setbuf(stdout, nullptr);

    switch (fork()) {
    case -1:
        // A lone parent would hand its turn to nobody and wait for ever.
        std::fprintf(stderr, "ERRORE : fork\n");
        std::exit(1);
    case 0:
        for (;;) {
            std::fputs("sono il figlio\n", stdout);
            sem::wait(s1);  // until the parent hands over the turn
            std::printf("ricevuto da padre %d\n", i);
            ++i;
            sem::signal(s2);
        }
    default:
        for (;;) {
            sleep(period);  // not looked at: no handler is installed to cut it short
            std::fputs("sono il padre\n", stdout);
            sem::signal(s1);
            sem::wait(s2);  // until the child answers
            std::printf("ricevuto risposta %d\n", i);
            ++i;
        }
    }
}
