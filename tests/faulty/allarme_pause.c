/* allarme waiting in pause.
 *
 * Usage: allarme_pause        (runs until Ctrl-C)
 *
 * The loop arms alarm(5), says "comincio attesa" and waits in pause.  An
 * alarm that fires before pause has begun is handled there and then, and
 * pause waits for an alarm that nobody will arm: the loop stops for good.
 * Caught by tour --check allarme: "held right after alarm returns".
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void catcher(int sig) {
    (void)sig;
    system("date");
    printf("voila'\n");
    signal(SIGALRM, catcher);
}

int main(void) {
    signal(SIGALRM, catcher);
    for (;;) {
        alarm(5);
        printf("comincio attesa\n");
        pause(); /* FAULT: an alarm handled before this line is lost */
        printf("finito attesa\n");
    }
}
