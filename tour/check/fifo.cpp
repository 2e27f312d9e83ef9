// The checks of fifo_hello: the writer and the reader each started alone
// and met by the checker at npipe, then the reader held by ptrace at end of
// file while a writer arrives, and its CPU time at end of file.
#include <cerrno>
#include <cstring>
#include <string>

#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/check/check.hpp"

namespace tour::check {

namespace {

using observe::output;
using observe::program;
using observe::syscall_stop;
using observe::tracer;
using observe::unique_fd;
using observe::wait_state;

constexpr char fifo_name[] = "npipe";
constexpr char record_bytes[] = "hello";           // with its zero byte: six bytes
constexpr size_t record_size = sizeof record_bytes;
// 65532 is the largest multiple of 6 within 65536, so the division is exact: 10922 whole records.
constexpr size_t drained_records = 65532 / record_size;  // some 64 KiB

// The umask takes its bits out of the mode given to mknod: under 022, a FIFO made with 0777 would
// show 0755 and fail the check of its mode.
void no_umask() { umask(0); }

// Waits for the descriptor until the deadline; false on timeout.
bool ready(int fd, short events, steady::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.4 ms left becomes a poll of 1 ms and not of 0, which would give up
        // before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
        pollfd p{fd, events, 0};
        // A negative timeout would make poll wait for ever, so a deadline already past becomes 0.
        // A positive n may also mean a hang-up or an error, which the caller's read or write then
        // meets.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n > 0)
            return true;
        // Only an interrupted poll goes round again, with the time left worked out anew; a stop
        // request or another error counts as not ready.
        if (n == 0 || observe::stop_requested() || errno != EINTR)
            return false;
    }
}

// Up to `bytes` bytes from the descriptor within the time.
std::string read_bytes(int fd, size_t bytes, steady::duration time) {
    const auto deadline = steady::now() + time;
    std::string got;
    char chunk[4096];
    while (got.size() < bytes && ready(fd, POLLIN, deadline)) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, bytes - got.size()));
        // The caller's descriptor is non-blocking, so EAGAIN, like EINTR, leads back to poll. A
        // read of 0 ends the loop, and the caller gets what came so far.
        if (n <= 0 && !(n == -1 && (errno == EINTR || errno == EAGAIN)))
            break;
        if (n > 0)
            got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// Writes the records within the time; how many bytes went in.
size_t write_records(int fd, size_t records, steady::duration time) {
    std::string all;
    for (size_t k = 0; k < records; ++k)
        all.append(record_bytes, record_size);
    const auto deadline = steady::now() + time;
    size_t done = 0;
    // A write may stop in the middle of a record; the next one starts at that very byte, so the
    // stream stays a row of whole records.
    while (done < all.size() && ready(fd, POLLOUT, deadline)) {
        const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (!(n == -1 && (errno == EINTR || errno == EAGAIN)))
            break;
    }
    return done;
}

std::string fifo_words(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == -1)
        return _("no npipe");
    if (!S_ISFIFO(info.st_mode))
        return _("npipe is not a FIFO");
    // The mask drops the file type. The caller compares this text with one built from the same
    // format, so the two must change together.
    return strf(_("a FIFO with mode %04o"), static_cast<unsigned>(info.st_mode & 07777));
}

std::string ptrace_refused() {
    return strf(_("the checker may not trace the program here (ptrace: %s)"), std::strerror(errno));
}

}  // namespace

void check_fifo_hello(record& r) {
    r.how(_("fifo_hello runs under umask 0, as a writer (one argument) and as a reader (none), "
            "each started alone; the checker itself is the other end of npipe.  Then the "
            "reader is held with ptrace right after its read returns end of file while a "
            "writer of its own opens npipe, let go, and held again right after it closes a "
            "descriptor of npipe, if it does, for half a second."));
    {
        auto w = program::start("fifo_hello",
                                contained({.args = {"x"}, .out = output::pipe, .before_start = no_umask}));
        const bool waits = observe::wait_for_state(w.pid(), wait_state::fifo_open, 10s);
        check_stop();
        r.must(waits, _("started alone, the writer (one argument) waits in its open of npipe"),
               wait_words(observe::state_of(w.pid())),
               _("the writer opens npipe for writing only, a blocking open"));
        const auto path = w.dir() / fifo_name;
        const std::string made = fifo_words(path);
        r.must(made == strf(_("a FIFO with mode %04o"), 0777U), _("npipe is a FIFO with mode 0777 (under umask 0)"),
               made, _("mknod(\"npipe\", S_IFIFO | 0777, 0) before the open"));
        // This lets the writer's waiting open return, while O_NONBLOCK keeps the checker from
        // waiting itself. If it fails, got is empty and the check of the bytes fails.
        unique_fd end(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        const std::string got = end ? read_bytes(end.get(), 100 * record_size, 10s) : "";
        std::string want;
        for (size_t k = 0; k < 100; ++k)
            want.append(record_bytes, record_size);
        r.must(got == want, _("the writer's bytes: \"hello\" and a zero byte, again and again"),
               strf(ngettext("%zu byte", "%zu bytes", got.size()), got.size()) +
                   (got.size() == want.size() ? _(", not the records") : ""),
               _("each write is the six bytes of \"hello\" with its terminating zero"));
        // Closed before the wait: if the checker kept its end without reading, the writer would
        // fill the FIFO and block instead of meeting SIGPIPE.
        end.reset();
        auto status = w.wait_exit(10s);
        r.must(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE,
               _("with no reader left, the writer ends by SIGPIPE"),
               status ? status_words(*status) : _("it did not end"),
               _("SIGPIPE keeps its default action; the writer writes on"));
        end_all(w);
    }

    auto reader = program::start("fifo_hello",
                                 contained({.out = output::pipe, .before_start = no_umask}));
    const bool waits = observe::wait_for_state(reader.pid(), wait_state::fifo_open, 10s);
    check_stop();
    r.must(waits, _("started alone, the reader (no argument) waits in its open of npipe"),
           wait_words(observe::state_of(reader.pid())),
           _("the reader opens npipe for reading only, a blocking open"));
    const auto path = reader.dir() / fifo_name;
    // A non-blocking open for writing fails at once when nobody has the FIFO open for reading, so
    // it comes after the reader's own open. On failure drained is 0.
    unique_fd end(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const size_t drained = end ? write_records(end.get(), drained_records, 10s) : 0;
    r.must(drained == drained_records * record_size,
           _("the reader reads what comes: some 64 KiB of records go through"),
           strf(ngettext("%zu byte", "%zu bytes", drained), drained),
           _("the reader reads on, six bytes at a time"));

    tracer t;
    // Tracing starts while the checker still holds the write end, so the reader's read of 0 bytes
    // cannot slip by before the tracer watches for it.
    if (!end || !t.seize(reader.pid())) {
        r.could_not(_("held at end of file while a writer opens, then let go: the writer goes on"),
                    ptrace_refused());
    } else {
        end.reset();  // the last writer gone: end of file
        const pid_t pid = reader.pid();
        // A call has its result only at its exit, hence the test of s.entry. The reader is then
        // held with its descriptor still open.
        const bool at_end = t.run_until(
                                 [&](const syscall_stop& s) {
                                     return s.pid == pid && !s.entry &&
                                            observe::is_read_call(s.call) && s.result == 0;
                                 },
                                 10s)
                                .has_value();
        // Started in the reader's directory so that both use one npipe. A reader held at end of
        // file still has its descriptor, so the writer's open need not wait.
        auto writer = program::start(
            "fifo_hello", contained({.args = {"x"}, .out = output::pipe, .dir = reader.dir()}));
        // With the reader held, the writer's records fill the FIFO.
        const bool filled =
            at_end && observe::wait_for_state(writer.pid(), wait_state::pipe_write, 10s);
        check_stop();
        // Let go, and held again right after it closes a descriptor of npipe,
        // if it does: a reader that closed the spent one first now holds none.
        t.resume(pid);
        std::map<int, std::string> closing;  // what the close being made names
        t.run_until(
            [&](const syscall_stop& s) {
                if (s.pid != pid || s.call != SYS_close)
                    return false;
                const int fd = static_cast<int>(s.args[0]);
                // The name must be read at the entry of close, for at the exit the descriptor is
                // gone; the map keeps it until then.
                if (s.entry)
                    closing[fd] = observe::descriptor_target(pid, fd);
                return !s.entry && closing[fd].ends_with(std::string("/") + fifo_name);
            },
            filled ? 1s : 0s);
        // The reader may be held here. If it closed its only descriptor of npipe, the writer's
        // blocked write ends in SIGPIPE and a status comes; if it opened the next one first, a
        // reader remains and the writer lives. The second wait looks again after the release.
        auto status = writer.wait_exit(500ms);
        t.release_all();
        if (!status)
            status = writer.wait_exit(500ms);
        r.fault(_("SIGPIPE at the reopen"), filled && !status,
                _("held at end of file while a writer opens, then let go: the writer goes on"),
                !filled ? _("the reader never met end of file, or the writer never wrote")
                        : status_words(*status),
                _("the reader closed its spent descriptor before it opened npipe anew: a "
                  "writer that opened meanwhile met no reader.  Open the next descriptor "
                  "first, then close the spent one"));
        // The reader is named as still running, so that it is left for the measurement below.
        end_all(writer, {&reader});
    }

    // End of file again: the reader alone, no writer left.
    observe::wait_until([&] { return observe::state_of(reader.pid()) != wait_state::pipe_read; },
                        1s);
    const auto before = observe::read_stat(reader.pid());
    const auto from = steady::now();
    // The condition never holds, so this is a pause; its true length is taken from the clock
    // afterwards.
    observe::wait_until([] { return false; }, 500ms);  // the time measured
    check_stop();
    const auto after = observe::read_stat(reader.pid());
    const double window = tour::seconds(steady::now() - from);
    // At 100 ticks a second, 2 ticks are 0.02 s, under the limit of about 0.05 s, while a reader
    // that spins may use near 50. The 0.0 for a missing stat cannot pass, because the check asks
    // for both.
    const double cpu = before && after
                           ? static_cast<double>(after->cpu_ticks - before->cpu_ticks) /
                                 static_cast<double>(sysconf(_SC_CLK_TCK))
                           : 0.0;
    const auto state = observe::state_of(reader.pid());
    r.fault(_("busy loop at end of file"), before && after && cpu < 0.1 * window && state != wait_state::running,
            _("at end of file the reader waits without using the CPU"),
            strf(_("%.2f s of CPU in %.2f s, %s"), cpu, window, wait_words(state)),
            _("read returns 0 at once, for ever, once no writer is left: at end of file open "
              "npipe again (that open waits for the next writer) instead of reading on"));
    end_all(reader);
}

}  // namespace tour::check
