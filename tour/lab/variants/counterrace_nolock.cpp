// counterrace_nolock: counterrace's cycle without the token of me, for the
// tour's lesson on lost updates.  Not one of the suite's programs.
//
// Usage: echo 0 > seqno; counterrace_nolock [MICROSECONDS]
//
// The same two processes and 100 cycles each: read the number at the start
// of "seqno", print it, write it back plus one.  Nothing keeps the other
// process out between a read and its write, so both can read the same number,
// both write the same next one, and one update is lost: the file ends short
// of 200, and two lines show the same number.
//
// The window between the read and the write is always there, a few
// microseconds wide.  A sleep of two milliseconds inside it (marked below)
// makes it wide enough that the two processes meet in it in every run, on two
// cores or on fifteen; without the sleep the race is just as real, only rarer
// and different from run to run.  MICROSECONDS gives the sleep another
// length: counterrace_nolock 0 runs the cycle as counterrace does, unwidened.
// Most of the error handling is left out: this listing is for reading beside
// counterrace.
//
// Lines marked //- are counterrace's own, left out here; //+ marks an added one.

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "counterrace/seqno.hpp"

using namespace counterrace;

namespace {

constexpr char file_name[] = "seqno";
constexpr int cycles = 100;
constexpr useconds_t window = 2000;  //+ microseconds between a read and its write

}  // namespace

int main(int argc, char** argv) {  //+ the sleep's length may be given
    useconds_t widened = window;  //+
    if (argc > 1)  //+ as atoi reads it: the checks are counterrace's
        widened = static_cast<useconds_t>(std::atoi(argv[1]));  //+
    //- me = sem::make_sem();
    //- sem::signal(me);

    std::setbuf(stdout, nullptr);
    fork();

    pid_t pid = getpid();
    int fd = open(file_name, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return 1;  //+ counterrace says why, with fail()

    int seqno = 0;
    char buff[buff_size];
    for (int i = 0; i < cycles; ++i) {
        //- sem::wait(me);

        lseek(fd, 0, SEEK_SET);
        ssize_t n = read(fd, buff, read_size);
        if (n < 0)
            return 1;  //+ counterrace says why, with give_up()
        buff[n] = '\0';

        parsed in_file = parse({buff, static_cast<std::size_t>(n)});
        if (in_file.what == found::number)  //+ counterrace's switch refuses the rest
            seqno = in_file.value;
        std::printf("pid = %d, seq# = %d\n", pid, seqno);  //+ not looked at
        ++seqno;
        if (widened > 0)  //+
            usleep(widened);  //+ the other process gets in here

        n = format(seqno, buff);
        lseek(fd, 0, SEEK_SET);
        n = write(fd, buff, static_cast<std::size_t>(n));  //+ not looked at

        //- sem::signal(me);
    }
    return 0;
}
