/* fifo_hello whose writer ignores SIGPIPE.
 *
 * Usage: fifo_writer_no_sigpipe x (the writer) and fifo_writer_no_sigpipe
 * (the reader)
 *
 * With SIGPIPE ignored, a write into the FIFO once its reader has gone
 * fails with EPIPE, and the writer, which never looks at the result, writes
 * again at once: a busy loop where it should have ended.
 * Caught by the tour's fifo_hello lesson: "ends it by SIGPIPE".
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

static char string[] = "hello";

int main(int argc, char **argv) {
    (void)argv;
    mknod("npipe", S_IFIFO | 0777, 0);
    if (argc == 2) {
        signal(SIGPIPE, SIG_IGN); /* FAULT: the reader's going no longer ends it */
        int fd = open("npipe", O_WRONLY);
        for (;;)
            write(fd, string, 6);
    }
    char buffer[256];
    int fd = open("npipe", O_RDONLY);
    for (;;) {
        int next;
        while (read(fd, buffer, 6) > 0) {
        }
        next = open("npipe", O_RDONLY);
        close(fd);
        fd = next;
    }
}
