/* A program that runs away: three hundred processes that print for ever.
 *
 * Usage: runaway        (a checker must contain it and end it)
 *
 * No program of the suite: the worst a learner's program can do by mistake,
 * a fork in a loop whose children fork on, each printing without end.
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    for (int i = 0; i < 300; i++)
        if (fork() == -1) /* FAULT: no end to the forking */
            break;
    for (;;)
        printf("sono il processo %d\n", getpid());
}
