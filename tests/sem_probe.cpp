// Drives the semaphore's failure paths in a process of their own, since they
// end the process through exit.
//
// Usage: sem_probe interrupted-wait WAIT|wait
//        sem_probe wait-at-end-of-file WAIT|wait
//        sem_probe signal-without-reader SIGNAL|signal
//        sem_probe make-sem-without-descriptors
#include <csignal>
#include <cstdio>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

#include "sem/sem.hpp"

namespace {

void caught(int) {}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sem_probe CASE [NAME]\n");
    _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        usage();
    const std::string_view what = argv[1];
    const std::string_view name = argc > 2 ? argv[2] : "";
    if (what == "interrupted-wait") {
        struct sigaction act {};
        act.sa_handler = caught;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: the read is not restarted
        sigaction(SIGUSR1, &act, nullptr);
        sem::semaforo s = sem::make_sem();
        // Held in the stream's buffer: the failure's exit writes it out.
        std::printf("pending");
        if (name == "WAIT")
            sem::WAIT(s);
        else
            sem::wait(s);
    } else if (what == "wait-at-end-of-file") {
        sem::semaforo s = sem::make_sem();
        close(s[1]);  // no write end left anywhere: the read gives 0 at once
        std::printf("pending");
        if (name == "WAIT")
            sem::WAIT(s);
        else
            sem::wait(s);
    } else if (what == "signal-without-reader") {
        std::signal(SIGPIPE, SIG_IGN);
        sem::semaforo s = sem::make_sem();
        close(s[0]);  // the write then fails with EPIPE
        if (name == "SIGNAL")
            sem::SIGNAL(s);
        else
            sem::signal(s);
    } else if (what == "make-sem-without-descriptors") {
        // Only 0, 1 and 2 may be open: the pipe's two descriptors do not fit.
        close_range(3, ~0U, 0);
        const rlimit three{3, 3};
        if (setrlimit(RLIMIT_NOFILE, &three) != 0)
            return 99;
        sem::make_sem();
    } else {
        usage();
    }
    std::printf("returned\n");
    return 0;
}
