/* fifo_hello whose reader keeps reading at end of file.
 *
 * Usage: fifo_spin x (the writer) and fifo_spin (the reader)
 *
 * Once the writer has gone, every read returns 0 at once, and the reader
 * calls read again and again: a busy loop that takes a whole CPU.
 * Caught by tour --check fifo_hello: "the reader at end of file waits".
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
    for (;;)
        read(fd, buffer, 6); /* FAULT: 0 at end of file, and round again */
}
