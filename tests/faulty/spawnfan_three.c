/* spawnfan that makes three children.
 *
 * Usage: spawnfan_three | head        (runs until Ctrl-C)
 *
 * The loop stops one fork early: four ids, not five.
 * Caught by tour --check spawnfan: "5 distinct ids".
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    int i = 0;
    while (i <= 2) { /* FAULT: three forks, not four */
        if (fork() == 0)
            break;
        i++;
    }
    for (;;)
        printf("sono il processo %d\n", getpid());
}
