// The pipe semaphore.  On success each operation is exactly one system call
// on one byte, and touches no memory of its own: SIGNAL may be called from a
// signal handler.  On failure the process ends through exit, so what its
// standard output still holds is written out first.
#include "sem/sem.hpp"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace sem {

namespace {

constexpr char token[] = "s";

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s", message);
    std::exit(1);
}

void take(semaforo s, const char* failure) {
    int junk;
    // End of file and an interrupted read are failures too: no retry.
    if (read(s[0], &junk, 1) > 0)
        return;
    fail(failure);
}

void put(semaforo s) {
    if (write(s[1], token, 1) > 0)
        return;
    fail("ERRORE : signal\n");
}

}  // namespace

semaforo make_sem() {
    auto s = static_cast<semaforo>(std::calloc(2, sizeof(int)));
    if (s == nullptr)
        fail("ERRORE : make_sem\n");
    // Every caller uses both descriptors at once: a semaphore that does not
    // exist must not be handed out.
    if (pipe(s) == -1)
        fail("ERRORE : make_sem\n");
    return s;
}

void WAIT(semaforo s) { take(s, "ERRORE : WAIT\n"); }
void SIGNAL(semaforo s) { put(s); }

void wait(semaforo s) { take(s, "ERRORE : wait\n"); }
void signal(semaforo s) { put(s); }

}  // namespace sem
