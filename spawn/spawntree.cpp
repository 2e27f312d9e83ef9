// spawntree: four turns of fork in every process, then one line each.
//
// Usage: spawntree
//        spawntree | cat       (or > file)
//
// Every process alive calls fork in every turn, so there are 2, 4, 8, then
// 16 processes.  Only after its last fork does each one print "sono il
// processo PID" and end.
//
// Watch: 16 lines with 16 different ids, on a terminal, into a pipe or into
// a file alike: nobody has printed anything yet when fork copies the stream,
// so no buffered text is ever copied.

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int iterazioni = 4;

}  // namespace

int main() {
    int i = 0;
    while (i < iterazioni) {
        fork();  // parent and child alike go on with the loop
        ++i;
    }
    std::printf("sono il processo %d\n", getpid());
    return 0;
}
