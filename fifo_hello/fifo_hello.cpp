// fifo_hello: two unrelated processes passing records through a named pipe.
//
// Usage: fifo_hello x &    (one argument, whatever its text: the writer)
//        fifo_hello        (no argument, or two or more: the reader)
//
// Both make the FIFO "npipe" in the working directory if it is not there yet
// and open it, each for its own direction.  The writer then writes the
// six-byte record "hello" and its zero byte for ever, the reader reads and
// drops them for ever.  Nothing is printed.
//
// Watch: whichever starts first waits in its open until the other comes.
// ls -l npipe shows a 'p' file that stays after both have gone.  End the
// writer with Ctrl-C and the reader waits in open for the next writer; end
// the reader and the writer dies of SIGPIPE at its next write.  While the
// reader runs, the FIFO always has a reader: a writer never dies of SIGPIPE
// then, however its open falls against the reader's reopen.
//
// Anything called "npipe" that is not a FIFO is refused untouched.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stdfds/stdfds.hpp"

namespace {

constexpr char fifo_name[] = "npipe";
constexpr mode_t fifo_mode = S_IFIFO | 0777;  // the umask takes its bits away
constexpr char string[] = "hello";            // the record: six bytes, its zero included
constexpr int writer_argc = 2;                // the program's name and one argument

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s", message);
    std::exit(1);
}

[[noreturn]] void not_a_fifo() { fail("ERRORE : npipe non e' una FIFO\n"); }

// Opens "npipe" for one direction and makes sure it is a FIFO before a single
// byte moves.  The look before the open keeps us from even opening a device
// or a directory; the look after it checks what was really opened, in case
// the name changed hands in between.  Gives -1 with errno EMFILE or ENFILE
// when no descriptor is free; every other failure ends the program.
int open_fifo(int direction) {
    struct stat info;
    if (stat(fifo_name, &info) == 0 && !S_ISFIFO(info.st_mode))
        not_a_fifo();
    int fd = open(fifo_name, direction);  // blocks until the other side opens it
    if (fd == -1 && (errno == EMFILE || errno == ENFILE))
        return -1;
    if (fd == -1)
        fail("ERRORE : open\n");
    if (fstat(fd, &info) == -1 || !S_ISFIFO(info.st_mode))
        not_a_fifo();
    return fd;
}

}  // namespace

int main(int argc, char**) {
    // open hands out the lowest free descriptor.  Had the caller left 0, 1
    // or 2 closed, "npipe" could become standard error, and the message
    // refusing a file would be written into that file.  /dev/null fills
    // such a gap first.
    if (!stdfds::take_standard_descriptors())
        fail("ERRORE : open\n");

    // Fails when "npipe" is already there: the normal case from the second
    // instance on.  Any other failure shows at the open.
    mknod(fifo_name, fifo_mode, 0);

    if (argc == writer_argc) {
        int fd = open_fifo(O_WRONLY);
        if (fd == -1)
            fail("ERRORE : open\n");
        // Six bytes go in whole (far below PIPE_BUF).  With no reader left
        // the write raises SIGPIPE; if SIGPIPE is ignored it fails instead.
        for (;;)
            if (write(fd, string, sizeof string) == -1)
                fail("ERRORE : write\n");
    }

    char buffer[256];
    int fd = open_fifo(O_RDONLY);
    if (fd == -1)
        fail("ERRORE : open\n");
    for (;;) {
        ssize_t got;
        // The records are dropped unread; a short read is not made up.
        while ((got = read(fd, buffer, sizeof string)) > 0) {
        }
        if (got == -1)
            fail("ERRORE : read\n");
        // End of file: no writer is left, and every read would now return 0
        // at once, for ever.  A new descriptor is opened, whose open waits
        // for the next writer; the spent one is closed only once it is there.
        // Held meanwhile, the spent one is a reader of the FIFO: a writer
        // that opens now returns from its open at once, and its writes go
        // into the FIFO.  Closed first, it would leave that writer's writes
        // without a reader, and the writer would die of SIGPIPE.  An open for
        // reading waits for a writer however many readers there are, so
        // holding the spent descriptor does not make the reader spin.
        int next = open_fifo(O_RDONLY);
        if (next == -1) {
            // No descriptor to spare for the new one (a limit such as
            // prlimit --nofile=4): the spent one goes first, and the open
            // is made again in its place.  A writer that opened in between
            // may then meet no reader and die of SIGPIPE; that is the price
            // of going on at all.
            close(fd);
            next = open_fifo(O_RDONLY);
            if (next == -1)
                fail("ERRORE : open\n");
        } else {
            close(fd);
        }
        fd = next;
    }
}
