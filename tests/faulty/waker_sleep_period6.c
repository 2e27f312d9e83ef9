/* waker_sleep with task 1 every 6 ticks.
 *
 * Usage: waker_sleep_period6        (runs until Ctrl-C)
 *
 * The dispatcher sleeps one second per tick and wakes task 0 every 5 ticks
 * and task 1 every 7; here task 1's period is 6: it is woken on ticks 6, 12,
 * 18, ... and never shares tick 35 with task 0.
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
    for (int k = 0; k < 2; k++)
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
    intervallo[1] = 6; /* FAULT: task 1's period is 7 */
    deadline[0] = 5;
    deadline[1] = 6; /* FAULT: and so its first deadline */
    if (fork() == 0)
        worker(0);
    if (fork() == 0)
        worker(1);
    for (;;) {
        sleep(1);
        dispatch_tick();
    }
}
