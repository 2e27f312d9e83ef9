// A counting semaphore for related processes, made of one anonymous pipe.
//
// Every token is one byte lying in the pipe: a signal writes a byte, a wait
// reads one and blocks while the pipe is empty.  The handle is a plain value;
// each copy, including the one fork makes, denotes the same semaphore.
//
// The operations live in namespace sem, which keeps wait and signal apart from
// the system library's functions of the same names.  WAIT/SIGNAL and
// wait/signal behave alike; only the text of the wait's failure differs.
#pragma once

namespace sem {

// Element 0 is the read end of the pipe, element 1 its write end.
using semaforo = int*;

// A new semaphore holds no token.  On failure: a message and exit status 1.
semaforo make_sem();

void WAIT(semaforo s);    // fails with "ERRORE : WAIT\n"
void SIGNAL(semaforo s);  // fails with "ERRORE : signal\n"

void wait(semaforo s);    // fails with "ERRORE : wait\n"
void signal(semaforo s);  // fails with "ERRORE : signal\n"

}  // namespace sem
