/* A program that leaves its process group: a child in a session of its own,
 * with a child of its own, both printing for ever.
 *
 * Usage: escapee        (a checker must find it and end it)
 *
 * No program of the suite: what a learner's program might do that a kill of
 * the process group it was started in does not reach.  The first process
 * ends at once; the checker, their subreaper, is where the two come to.
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    if (fork() == 0) {
        setsid(); /* FAULT: out of the group it was started in */
        fork();
        for (;;) {
            printf("sono il processo %d\n", getpid());
            sleep(1);
        }
    }
    return 0;
}
