// Descriptors that close themselves, and pipes made of them.
#include "observe/observe.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace observe {

// ---------------------------------------------------------------- descriptors

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    // other gives up its descriptor before the old one here is closed, so the number never has two
    // owners.
    if (this != &other)
        reset(other.release());
    return *this;
}

int unique_fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) {
        // The destructor comes through here too; close may change errno, which a caller may still
        // have to read.
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

pipe_ends make_pipe() {
    int fds[2];
    // Set at creation, the flag leaves no gap for another thread's fork and exec to inherit an
    // end.
    if (pipe2(fds, O_CLOEXEC) == -1)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

}  // namespace observe
