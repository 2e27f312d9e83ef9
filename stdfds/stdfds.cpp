#include "stdfds/stdfds.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace stdfds {

bool take_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Open already: nothing to do.  Closed: the lowest free descriptor
        // is this one, since those below it are open by now.
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        if (open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

}  // namespace stdfds
