/* fifo_hello whose reader closes the spent descriptor before it opens anew.
 *
 * Usage: fifo_close_first x (the writer) and fifo_close_first (the reader)
 *
 * At end of file the reader closes the FIFO, then opens it again, which
 * waits for the next writer.  A writer that opened while the reader still
 * held the spent descriptor is then left without a reader, and its next
 * write kills it with SIGPIPE.
 * Caught by tour --check fifo_hello: "a writer that arrives at end of file".
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char string[] = "hello";

int main(int argc, char **argv) {
    (void)argv;
    mknod("npipe", S_IFIFO | 0777, 0);
    if (argc == 2) {
        int fd = open("npipe", O_WRONLY);
        for (;;)
            write(fd, string, 6);
    }
    char buffer[256];
    int fd = open("npipe", O_RDONLY);
    for (;;) {
        while (read(fd, buffer, 6) > 0) {
        }
        close(fd); /* FAULT: for a moment no reader holds the FIFO */
        fd = open("npipe", O_RDONLY);
    }
}
