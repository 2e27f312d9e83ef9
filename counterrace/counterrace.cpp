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
// Ctrl-C or a kill in the middle of a cycle waits until the token is back:
// the signal ends the process right after its current cycle, so that the
// other is not left waiting for the token.  A process that cannot go on in
// the middle of a cycle (a failed write, counterrace | head -1) gives the
// token back too, then ends as it would have: by the SIGPIPE or SIGXFSZ
// held back meanwhile, or with a message on standard error and status 1.

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "counterrace/seqno.hpp"
#include "sem/sem.hpp"
#include "stdfds/stdfds.hpp"

using namespace counterrace;

namespace {

constexpr char file_name[] = "seqno";
constexpr int cycles = 100;

sem::semaforo me;  // one token: the turn to run a cycle

sigset_t as_started;  // the signal mask the process was started with

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s", message);
    std::exit(1);
}

// Leaves in the middle of a cycle.  The token goes back first, or the other
// process would wait for it for ever.  Then the mask is put back, and a
// signal held back during the cycle (the SIGPIPE or SIGXFSZ of the failed
// write, a kill) takes effect as it would have without the token: at its
// default action it ends the process here.
// A process still running after that prints the message.
[[noreturn]] void give_up(const char* message) {
    sem::signal(me);
    sigprocmask(SIG_SETMASK, &as_started, nullptr);
    fail(message);
}

}  // namespace

int main() {
    // Before the first semaphore: started with 0, 1 or 2 closed, the
    // program would get its pipe there, and a printf would write tokens.
    // /dev/null fills each such gap.
    if (!stdfds::take_standard_descriptors())
        fail("errore apertura /dev/null\n");

    // Made and filled before the fork: both processes share the one token.
    me = sem::make_sem();
    sem::signal(me);

    std::setbuf(stdout, nullptr);
    // Not looked at: both processes go on alike.  Should the fork fail, the
    // first process runs its cycles alone.
    fork();

    pid_t pid = getpid();
    // O_NONBLOCK so that a FIFO or a device called "seqno" cannot hold the
    // open up; on the regular file that the check below lets through the
    // flag changes nothing.
    int fd = open(file_name, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        fail("errore apertura file\n");
    // Only a regular file keeps what is written at offset 0 for the next
    // read: a FIFO would hang the cycle, a device would lose the number.
    struct stat info;
    if (fstat(fd, &info) == -1 || !S_ISREG(info.st_mode))
        fail("errore file non regolare\n");

    // The signals held back during a cycle: every one whose default action
    // ends the process.  A process ended between its wait(me) and its
    // signal(me) would take the token with it, and the other would wait for
    // it for ever: a pipe semaphore cannot tell that its holder has gone.
    // Held back, a kill -TERM, a Ctrl-C to the group, a SIGHUP of the
    // terminal stays pending until the token is back, and then ends the
    // process as it would have.  Among them are the two that the cycle's own
    // writes can raise: SIGPIPE for standard output into a pipe whose reader
    // has gone, SIGXFSZ for "seqno" past the file size limit; held back, the
    // write that raised them fails instead.  Left out are the signals whose
    // default is to do nothing or to stop the process, and SIGKILL and
    // SIGSTOP, which cannot be held back.
    sigset_t held_back;
    sigfillset(&held_back);
    for (int sig : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
        sigdelset(&held_back, sig);

    int seqno = 0;  // an empty file, or one of white space only, counts as 0
    char buff[buff_size];
    for (int i = 0; i < cycles; ++i) {
        // From wait(me) to signal(me) the file is this process's.  The
        // signals are held back from before the wait, so that none can end
        // the process with the token.  SIGKILL cannot be held back: after a
        // kill -9 in here the other process waits for ever.
        sigprocmask(SIG_BLOCK, &held_back, &as_started);
        sem::wait(me);

        lseek(fd, 0, SEEK_SET);  // not looked at: on a regular file it cannot fail
        ssize_t n = read(fd, buff, read_size);
        if (n < 0)
            give_up("errore lettura file\n");
        buff[n] = '\0';

        // Reads the number as %d does, and refuses what does not fit.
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
        // Fails when nobody reads standard output any more (the SIGPIPE is
        // pending) or it cannot take the line.
        if (std::printf("pid = %d, seq# = %d\n", pid, seqno) < 0)
            give_up("errore scrittura output\n");
        if (seqno == INT_MAX)
            give_up("errore numero fuori intervallo\n");
        ++seqno;

        n = format(seqno, buff);
        lseek(fd, 0, SEEK_SET);
        // Written over the old text, which is never cut short: the line end
        // keeps the tail of a longer old number apart.  A write that fails
        // (a full disk, the file size limit) or stops short leaves the file
        // without this cycle's number: going on would count wrong.
        if (write(fd, buff, static_cast<std::size_t>(n)) != n)
            give_up("errore scrittura file\n");

        sem::signal(me);
        // A signal held back during the cycle (a kill, a Ctrl-C, a SIGPIPE)
        // ends the process here, with the token back.
        sigprocmask(SIG_SETMASK, &as_started, nullptr);
    }
    return 0;
}
