/* waker_sleep that serves task 1 first.
 *
 * Usage: waker_sleep_task1_first        (runs until Ctrl-C)
 *
 * The dispatcher looks at task 1 before task 0: on tick 35, due for both,
 * it wakes task 1 first.
 * Caught by tour --check waker_sleep: "the schedule up to tick 35".
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int tempo;
static int intervallo[2];
static int deadline[2];
static int psem[2][2];

static void sem_wait(int *s) {
    char junk;
    if (read(s[0], &junk, 1) != 1) {
        fprintf(stderr, "ERRORE : WAIT\n");
        exit(1);
    }
}

static void sem_signal(int *s) {
    if (write(s[1], "s", 1) != 1) {
        fprintf(stderr, "ERRORE : signal\n");
        exit(1);
    }
}

static void worker(int k) {
    for (;;) {
        sem_wait(psem[k]);
        printf("Sono il processo %d", getpid());
        system("date");
    }
}

static void dispatch_tick(void) {
    tempo++;
    for (int k = 1; k >= 0; k--) /* FAULT: task 1 before task 0 */
        if (deadline[k] <= tempo) {
            deadline[k] = tempo + intervallo[k];
            printf("SVEGLIO il processo %d al tempo %d\n", k, tempo);
            sem_signal(psem[k]);
        }
}

int main(void) {
    if (pipe(psem[0]) == -1 || pipe(psem[1]) == -1)
        return 1;
    intervallo[0] = 5;
    intervallo[1] = 7;
    deadline[0] = 5;
    deadline[1] = 7;
    if (fork() == 0)
        worker(0);
    if (fork() == 0)
        worker(1);
    for (;;) {
        sleep(1);
        dispatch_tick();
    }
}
