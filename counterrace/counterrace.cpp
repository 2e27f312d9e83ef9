// counterrace: two processes share one number kept as text in the file
// "seqno", and take turns at adding one to it.
//
// Usage: echo 0 > seqno; counterrace
//
// After the fork each process opens "seqno" itself and runs 100 cycles: read
// the number at the start of the file, print "pid = P, seq# = N", write N + 1
// back over the start.  A read and its write must not be split by the other
// process, or both read the same number and one update is lost; so each cycle
// holds the only token of the pipe semaphore me from its read to its write.
//
// Watch: 200 lines, 100 per pid, showing 200 consecutive numbers, each once;
// the file ends 200 higher.  The shell's prompt may come back before the
// child's last lines: the first process does not wait for its child.
// A process that cannot go on says why on standard error and ends with
// status 1, leaving the file as it was; in the middle of a cycle it first
// gives the token back, so that the other one is not left waiting.

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "counterrace/seqno.hpp"
#include "sem/sem.hpp"

using namespace counterrace;

namespace {

constexpr char file_name[] = "seqno";
constexpr int cycles = 100;

sem::semaforo me;  // one token: the turn to run a cycle

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s", message);
    std::exit(1);
}

// Leaves in the middle of a cycle.  The token goes back first, or the other
// process would wait for it for ever.
[[noreturn]] void give_up(const char* message) {
    sem::signal(me);
    fail(message);
}

}  // namespace

int main() {
    // Made and filled before the fork: both processes share the one token.
    me = sem::make_sem();
    sem::signal(me);

    std::setbuf(stdout, nullptr);
    // Not looked at: both processes go on alike.  Should the fork fail, the
    // first process runs its cycles alone.
    fork();

    pid_t pid = getpid();
    int fd = open(file_name, O_RDWR);
    if (fd < 0)
        fail("errore apertura file\n");

    int seqno = 0;  // an empty file, or one of white space only, counts as 0
    char buff[buff_size];
    for (int i = 0; i < cycles; ++i) {
        sem::wait(me);  // from here to signal(me) the file is this process's

        lseek(fd, 0, SEEK_SET);  // not looked at: on a regular file it cannot fail
        ssize_t n = read(fd, buff, read_size);
        if (n < 0)
            give_up("errore lettura file\n");
        buff[n] = '\0';

        parsed in_file = parse({buff, static_cast<std::size_t>(n)});
        switch (in_file.what) {
        case found::number:
            seqno = in_file.value;
            break;
        case found::not_a_number:
            // The first cycle has no number of its own to keep.
            if (i == 0)
                give_up("errore file senza numero\n");
            [[fallthrough]];
        case found::blank:
            break;  // seqno keeps its value, 0 before any number was read
        case found::out_of_range:
            give_up("errore numero fuori intervallo\n");
        }
        std::printf("pid = %d, seq# = %d\n", pid, seqno);
        if (seqno == INT_MAX)
            give_up("errore numero fuori intervallo\n");
        ++seqno;

        n = format(seqno, buff);
        lseek(fd, 0, SEEK_SET);
        // Written over the old text, which is never cut short: the line end
        // keeps the tail of a longer old number apart.  A failed write is not
        // reported; the next cycle reads whatever the file then holds.
        [[maybe_unused]] ssize_t written = write(fd, buff, static_cast<std::size_t>(n));

        sem::signal(me);
    }
    return 0;
}
