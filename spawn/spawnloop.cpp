// spawnloop: every process forks again in each turn of the same loop.
//
// Usage: spawnloop
//        spawnloop | cat       (or > file)
//
// Three turns; in each one every process alive calls fork, so there are
// 2, 4, then 8 processes.  After each fork the parent says "sono il processo
// padre PID" and the child "sono il processo figlio PID".
//
// Watch: on a terminal, 14 lines with 8 different ids; the first process
// prints 3 parent lines.  Into a pipe or a file there are 24 lines: the text
// printed before a fork still sat in the stream's buffer, fork copied it,
// and parent and child both write it out when they end.  The shell's prompt
// may come back before the last lines: it waits only for the first process.

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int iterazioni = 3;

}  // namespace

int main() {
    int i = 0;
    while (i < iterazioni) {
        // A child carries on with the rest of this same loop.  No flush:
        // what the buffer holds goes into the child too.
        if (fork() == 0)
            std::printf("sono il processo figlio %d\n", getpid());
        else
            std::printf("sono il processo padre %d\n", getpid());  // also when fork failed
        ++i;
    }
    return 0;  // writes out what the buffer still holds
}
