/* pingpong whose child counts from 1.
 *
 * Usage: pingpong_wrong_number        (runs until Ctrl-C)
 *
 * The child adds 1 before it prints, so in exchange k the child says k + 1
 * and the parent k: the two counters no longer agree.
 * Caught by tour --check pingpong: "both numbered lines show k".
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int s1[2], s2[2];

static void sem_wait(int *s) {
    char junk;
    if (read(s[0], &junk, 1) != 1) {
        fprintf(stderr, "ERRORE : wait\n");
        exit(1);
    }
}

static void sem_signal(int *s) {
    if (write(s[1], "s", 1) != 1) {
        fprintf(stderr, "ERRORE : signal\n");
        exit(1);
    }
}

int main(void) {
    int i = 0;
    if (pipe(s1) == -1 || pipe(s2) == -1)
        return 1;
    setbuf(stdout, NULL);
    if (fork() == 0) {
        for (;;) {
            printf("sono il figlio\n");
            sem_wait(s1);
            i++; /* FAULT: raised before it is printed */
            printf("ricevuto da padre %d\n", i);
            sem_signal(s2);
        }
    }
    for (;;) {
        sleep(10);
        printf("sono il padre\n");
        sem_signal(s1);
        sem_wait(s2);
        printf("ricevuto risposta %d\n", i);
        i++;
    }
}
