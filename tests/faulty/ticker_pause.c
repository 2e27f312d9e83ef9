/* waker_alarm whose ticker waits in pause.
 *
 * Usage: ticker_pause        (runs until Ctrl-C)
 *
 * The ticker arms alarm(1) and waits in pause; the handler prints "tick" and
 * puts a token into clock.  An alarm that fires before pause has begun is
 * handled there, and pause waits for an alarm that nobody will arm: the
 * ticks stop, and the whole schedule with them.
 * Caught by tour --check waker_alarm: "held right after alarm returns".
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int tempo;
static int intervallo[2];
static int deadline[2];
static int psem[2][2];
static int clock_sem[2];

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

static void catcher(int sig) {
    (void)sig;
    printf("tick\n");
    sem_signal(clock_sem);
    signal(SIGALRM, catcher);
}

static void sveglia(void) {
    signal(SIGALRM, catcher);
    for (;;) {
        alarm(1);
        pause(); /* FAULT: an alarm handled before this line is lost */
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
    if (pipe(clock_sem) == -1 || pipe(psem[0]) == -1 || pipe(psem[1]) == -1)
        return 1;
    intervallo[0] = 5;
    intervallo[1] = 7;
    deadline[0] = 5;
    deadline[1] = 7;
    if (fork() == 0)
        worker(0);
    if (fork() == 0)
        worker(1);
    if (fork() == 0)
        sveglia();
    for (;;) {
        sem_wait(clock_sem);
        dispatch_tick();
    }
}
