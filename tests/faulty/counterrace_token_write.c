/* counterrace with the token taken only around the write.
 *
 * Usage: echo 0 > seqno; counterrace_token_write
 *
 * Each cycle reads "seqno" and prints the number with no token held, then
 * takes the token to write the number plus one.  The read and the write of
 * one cycle are not under one token: both processes can read the same
 * number, and one update is lost.
 * Caught by tour --check counterrace: "held right after its read of seqno".
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int me[2];

static void sem_wait(void) {
    char junk;
    if (read(me[0], &junk, 1) != 1) {
        fprintf(stderr, "ERRORE : wait\n");
        exit(1);
    }
}

static void sem_signal(void) {
    if (write(me[1], "s", 1) != 1) {
        fprintf(stderr, "ERRORE : signal\n");
        exit(1);
    }
}

int main(void) {
    char buff[101];
    int seqno = 0;
    if (pipe(me) == -1)
        return 1;
    sem_signal();
    setbuf(stdout, NULL);
    fork();
    int pid = getpid();
    int fd = open("seqno", O_RDWR);
    if (fd < 0)
        fprintf(stderr, "errore apertura file\n");
    for (int i = 0; i < 100; i++) {
        lseek(fd, 0, SEEK_SET);
        int n = read(fd, buff, 100);
        buff[n < 0 ? 0 : n] = '\0';
        sscanf(buff, "%d\n", &seqno);
        printf("pid = %d, seq# = %d\n", pid, seqno);
        seqno++;
        sprintf(buff, "%03d\n", seqno);
        n = strlen(buff);
        sem_wait(); /* FAULT: the token is taken here, after the read */
        lseek(fd, 0, SEEK_SET);
        write(fd, buff, n);
        sem_signal();
    }
    return 0;
}
