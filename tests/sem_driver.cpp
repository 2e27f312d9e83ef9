// Drives the pipe semaphore for the system-call count test.
//
// Usage: sem_driver alone N     n signals, then n waits, in one process
//        sem_driver pair N      a parent and its child pass the turn n times
//
// Each process brackets its measured window with two marker calls that a
// tracer can find, access("sem-driver-begin") and access("sem-driver-end");
// both fail with ENOENT and change nothing.  Between them a process calls the
// semaphore operations and nothing else, so every system call that a trace
// shows there is one of theirs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "sem/sem.hpp"

namespace {

constexpr char begin_marker[] = "sem-driver-begin";
constexpr char end_marker[] = "sem-driver-end";

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sem_driver alone|pair N\n");
    std::exit(2);
}

// Runs once before the window: the first call of each operation may do
// work of its own in a runtime (a sanitizer's lazy set-up, for one).
void warm_up(sem::semaforo s) {
    sem::signal(s);
    sem::wait(s);
}

void alone(long n) {
    sem::semaforo s = sem::make_sem();
    warm_up(s);
    access(begin_marker, F_OK);
    for (long i = 0; i < n; ++i)
        sem::signal(s);
    for (long i = 0; i < n; ++i)
        sem::wait(s);
    access(end_marker, F_OK);
}

void pair(long n) {
    sem::semaforo s1 = sem::make_sem();  // parent -> child
    sem::semaforo s2 = sem::make_sem();  // child -> parent
    warm_up(s1);
    warm_up(s2);
    std::fflush(stdout);
    pid_t child = fork();
    switch (child) {
    case -1:
        std::fprintf(stderr, "ERRORE : fork\n");
        std::exit(1);
    case 0:
        access(begin_marker, F_OK);
        for (long i = 0; i < n; ++i) {
            sem::wait(s1);
            sem::signal(s2);
        }
        access(end_marker, F_OK);
        // Stays until the parent has closed its window, so that no SIGCHLD
        // lands inside it.
        sem::wait(s1);
        _exit(0);
    default:
        access(begin_marker, F_OK);
        for (long i = 0; i < n; ++i) {
            sem::signal(s1);
            sem::wait(s2);
        }
        access(end_marker, F_OK);
        sem::signal(s1);
        int status;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ERRORE : child\n");
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        usage();
    char* end;
    long n = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || n < 0 || n > 4096)  // alone: the pipe must hold n tokens
        usage();
    if (std::strcmp(argv[1], "alone") == 0)
        alone(n);
    else if (std::strcmp(argv[1], "pair") == 0)
        pair(n);
    else
        usage();
    return 0;
}
