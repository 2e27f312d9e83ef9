/* spawnfan that ignores SIGPIPE.
 *
 * Usage: spawnfan_no_sigpipe | head -3        (runs until Ctrl-C)
 *
 * With SIGPIPE ignored, a write into a pipe whose reader has gone fails
 * with EPIPE instead of ending the process, and printf's result is never
 * looked at: once head leaves, the five go on for ever, writing nowhere.
 * Caught by the tour's spawnfan lesson: "ended by SIGPIPE".
 */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    int i = 0;
    signal(SIGPIPE, SIG_IGN); /* FAULT: a reader that goes no longer ends them */
    while (i <= 3) {
        if (fork() == 0)
            break;
        i++;
    }
    for (;;)
        printf("sono il processo %d\n", getpid());
}
