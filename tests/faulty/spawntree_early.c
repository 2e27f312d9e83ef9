/* spawntree whose children print and end before the loop is over.
 *
 * Usage: spawntree_early | cat
 *
 * Each child prints its line and returns at once, so only the first process
 * forks: 5 lines, not 16.
 * Caught by tour --check spawntree: "16 lines with 16 distinct ids".
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    for (int i = 0; i <= 3; i++) {
        if (fork() == 0) {
            printf("sono il processo %d\n", getpid());
            return 0; /* FAULT: the child ends without forking on */
        }
    }
    printf("sono il processo %d\n", getpid());
    return 0;
}
