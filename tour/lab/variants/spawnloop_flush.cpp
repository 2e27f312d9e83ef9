// spawnloop_flush: spawnloop with its buffer flushed before each fork, for
// the tour.  Not one of the suite's programs.
//
// Usage: spawnloop_flush | cat
//
// Into a pipe spawnloop prints 24 lines: its stream is block buffered there,
// and each fork copies the lines still in the buffer into the child, which
// writes them out again as it ends.  Flushed before each fork, the buffer is
// empty when fork copies it: 14 lines into a pipe too, each printed once.
//
// The line marked //+ is the only one added to spawnloop.

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int iterazioni = 3;

}  // namespace

int main() {
    int i = 0;
    while (i < iterazioni) {
        std::fflush(stdout);  //+ nothing left in the buffer for fork to copy
        if (fork() == 0)
            std::printf("sono il processo figlio %d\n", getpid());
        else
            std::printf("sono il processo padre %d\n", getpid());  // also when fork failed
        ++i;
    }
    return 0;
}
