/* spawnloop that flushes its output before each fork.
 *
 * Usage: spawnloop_flush | cat
 *
 * Nothing is left in the buffer at a fork, so no child gets a copy: 14 lines
 * into a pipe as on a terminal, where spawnloop shows 24.
 * Caught by tour --check spawnloop: "24 lines into a pipe".
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    for (int i = 0; i < 3; i++) {
        fflush(stdout); /* FAULT: the buffer is emptied before the fork */
        if (fork() == 0)
            printf("sono il processo figlio %d\n", getpid());
        else
            printf("sono il processo padre %d\n", getpid());
    }
    return 0;
}
