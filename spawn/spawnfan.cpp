// spawnfan: one parent, four children, every one printing its id for ever.
//
// Usage: spawnfan           (runs until Ctrl-C)
//        spawnfan | head    (each process dies of SIGPIPE once head is gone)
//
// Only the first process forks, four times; each child leaves the loop at
// once and starts printing "sono il processo PID" with its own id, and so
// does the parent after its fourth fork.
//
// Watch: five different ids, mixed in no fixed order; the first children may
// print before their later brothers exist.  Ctrl-C reaches the whole group
// and ends all five.  Into a pipe each process writes whole buffers, not
// lines, so a line of one may be cut by a block of another.

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int figli = 4;

}  // namespace

int main() {
    int i = 0;
    while (i < figli) {
        if (fork() == 0)
            break;  // a child never forks
        ++i;        // a failed fork counts as one of the four
    }
    for (;;)
        std::printf("sono il processo %d\n", getpid());
}
