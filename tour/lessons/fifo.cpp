// The lesson of fifo_hello: two unrelated processes meet at a named pipe.
// The tour plays the other end itself where it counts what passes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/core/lesson.hpp"
#include "tour/lessons/lessons.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::unique_fd;
using observe::wait_state;

// The tour joins this name to a temporary directory and starts fifo_hello with that directory as
// its own, so both sides reach the same file.
constexpr std::string_view fifo_name = "npipe";
// The length is spelled out because a view made from the pointer alone would stop at the zero
// byte: five characters instead of six, and the comparisons below would lose the record's end.
constexpr std::string_view record{"hello\0", 6};
// 1000 records of 6 bytes are 6000 bytes, more than the 4096-byte chunk of read_bytes, which
// therefore needs at least two reads.
constexpr size_t records_read = 1000;
constexpr size_t records_written = 1000;

// Waits until fd is ready for events, with a deadline; false on timeout.
bool ready(int fd, short events, steady::time_point deadline) {
    // The time left is worked out anew on each turn, so a poll cut short by a signal does not
    // start the full wait again.
    for (;;) {
        // Rounded up: 0.4 ms left becomes 1. Rounded down it would be 0, and poll would report a
        // timeout before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
        pollfd p{fd, events, 0};
        // A negative timeout makes poll wait without end. Past the deadline, -3 becomes 0, which
        // still tests the descriptor once without waiting.
        const int n = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        // This covers a hangup or an error too, which poll reports unasked; the read or write that
        // follows finds out which it is.
        if (n > 0)
            return true;
        if (n == 0 || (n == -1 && errno != EINTR))
            return false;
        check_stop();
    }
}

// Reads n bytes, or what came before the deadline.
std::string read_bytes(int fd, size_t n, steady::duration timeout) {
    // One deadline for the whole call: bytes that trickle in do not extend it. End of file or a
    // real error also ends the loop, so the result can be shorter than n.
    const auto deadline = steady::now() + timeout;
    std::string got;
    char chunk[4096];
    while (got.size() < n && ready(fd, POLLIN, deadline)) {
        // No more is taken than is still wanted: with 4096 of 6000 bytes in hand, this asks for
        // 1904 at most, and the rest stays in the FIFO.
        const ssize_t r = read(fd, chunk, std::min(sizeof chunk, n - got.size()));
        if (r > 0)
            got.append(chunk, static_cast<size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return got;
}

// Writes all of text, or what fits before the deadline; says how much.
size_t write_bytes(int fd, std::string_view text, steady::duration timeout) {
    // The descriptor has to be nonblocking. POLLOUT promises some room, not room for the whole
    // text, and a blocking write of the rest could outlast the deadline.
    const auto deadline = steady::now() + timeout;
    size_t done = 0;
    while (done < text.size() && ready(fd, POLLOUT, deadline)) {
        // A write may take just part of the text, so the next one starts at done, after the bytes
        // already accepted.
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (errno != EINTR && errno != EAGAIN)
            break;
    }
    return done;
}

std::string repeated(std::string_view text, size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (size_t k = 0; k < times; ++k)
        all += text;
    return all;
}

// The bytes as od -c shows them.
std::string od_c(std::string_view bytes) {
    // A byte takes four columns, so the six of a record give 24; the zero byte is written out as a
    // backslash and a 0 behind two spaces.
    std::string text;
    for (char c : bytes)
        text += c == '\0' ? std::string("  \\0") : strf("%4c", c);
    return text;
}

// The writer makes npipe under this umask: under the usual 022 a FIFO made
// 0777 and one made 0755 both come out rwxr-xr-x; under 002 the first is
// rwxrwxr-x and the second stays rwxr-xr-x.
constexpr mode_t writer_umask = 002;

std::string mode_words(mode_t mode) {
    // A FIFO of mode 0775 gives prwxrwxr-x; a mode of zero, left when stat failed, gives a
    // question mark and nine dashes.
    std::string text = S_ISFIFO(mode) ? "p" : "?";
    const char* letters = "rwxrwxrwx";
    // Bit 8, the owner's read permission, pairs with letters[0], and bit 0, the others' execute
    // permission, with letters[8].
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) != 0 ? letters[8 - bit] : '-';
    return text;
}

// How many of the process's descriptors are open on the file at path: each
// entry of /proc/PID/fd, followed, against the file's device and inode.
size_t descriptors_on(pid_t pid, const std::filesystem::path& path) {
    struct stat file {};
    // Without the file there is nothing to compare with, so the count is 0, the same as for a
    // process that does not hold it.
    if (stat(path.c_str(), &file) != 0)
        return 0;
    size_t n = 0;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // If the directory cannot be opened, for instance because the process has gone, error takes
    // the failure, the loop has no turns and the count is 0.
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        struct stat st {};
        // stat follows the entry to the open file itself. A descriptor closed since it was listed
        // makes stat fail and is skipped. The device is compared too, as inode numbers are unique
        // within one device alone.
        if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            ++n;
    }
    return n;
}

bool alone_in_open(const std::vector<observe::proc_info>& procs) {
    // The size test turns down an empty list, and one where a second process has appeared.
    return procs.size() == 1 && all_in(procs, wait_state::fifo_open);
}

}  // namespace

void fifo_hello_lesson(page& out) {
    out.say(
        _("fifo_hello: one program for both ends of the named pipe \"npipe\" in its\n"
        "directory, made with mknod if it is not there.  With exactly one argument it is\n"
        "the writer and writes the six-byte record \"hello\" and a zero byte for ever;\n"
        "otherwise it is the reader and reads records for ever.  It prints nothing.\n"
        "Each open waits until the other end is there.  A reader whose writer has gone\n"
        "sees end of file, closes the FIFO and opens it again, waiting for the next\n"
        "writer: no busy loop.\n"
        "\n"
        "Watch: either side alone waits in open; the bytes are the record repeated; the\n"
        "writer dies of SIGPIPE when its reader goes.  The tour plays the other end\n"
        "itself where it counts the records."));
    out.command("build/bin/fifo_hello w &", _("the writer, waiting for a reader"));
    out.command("od -c npipe | head -3", _("the records: h e l l o \\0"));
    out.command("build/bin/fifo_hello", _("a reader, in a second terminal"));
    out.command("ls -l npipe", _("p at the start: a FIFO"));

    // Declared before the programs and descriptors that use the directory, so it is destroyed
    // after them.
    observe::temp_dir here;
    const auto fifo = here.path() / fifo_name;

    out.step(_("The writer alone, in a directory of its own:"));
    auto writer = program::start("fifo_hello", {.args = {"w"},
                                                .dir = here.path(),
                                                .before_start = [] { umask(writer_umask); }});
    auto alone = settle({&writer}, alone_in_open, 5s);
    out.tree(strf(_("The writer (ps -o pid,stat,wchan -p %d):"), writer.pid()), alone.procs,
             {{writer.pid(), _("writer")}});
    out.check(alone.as_wanted, _("alone, the writer waits in open for a reader"));
    // Zeroed, so that the mode printed below is defined even when stat fails.
    struct stat st {};
    const bool is_fifo = stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    const mode_t mask = writer_umask;
    // 0777 without 002 is 0775. A FIFO made with 0755 would fail here, though the usual umask
    // would hide the difference.
    out.check(is_fifo && (st.st_mode & 0777) == (0777 & ~mask),
              strf(_("npipe is a FIFO: %s, 0777 less the umask %03o"), mode_words(st.st_mode).c_str(),
                   static_cast<unsigned>(mask)),
              is_fifo ? strf(_("mode %03o"), static_cast<unsigned>(st.st_mode & 0777))
                      : _("not a FIFO"));

    out.step(strf(_("The tour opens npipe for reading and reads %zu records:"), records_read));
    // With O_NONBLOCK the open returns at once and a later read cannot hang. O_CLOEXEC keeps the
    // descriptor out of programs started later: a stray read end would spare the writer its
    // SIGPIPE.
    unique_fd reading(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!reading)
        throw broken{_("the tour could not open npipe for reading")};
    const std::string bytes = read_bytes(reading.get(), records_read * record.size(), 5s);
    check_stop();
    // substr shortens itself to what is there, so a short or empty read shows less and does not
    // throw.
    out.elided(_("first record:") + od_c(bytes.substr(0, record.size())));
    out.check(bytes == repeated(record, records_read),
              strf(_("%zu records, the six bytes h e l l o \\0 each time"), records_read),
              strf(ngettext("%zu byte, not a whole record", "%zu bytes, not all of them records",
                            bytes.size()),
                   bytes.size()));
    // The tour's read end is still open but no longer read, so the writer fills the FIFO and
    // blocks. Closing it first would end the writer instead.
    auto full = settle(
        {&writer},
        [](const auto& procs) {
            return procs.size() == 1 && all_in(procs, wait_state::pipe_write);
        },
        5s);
    out.tree(_("The tour stops reading:"), full.procs, {{writer.pid(), _("writer")}});
    out.check(full.as_wanted, _("with nobody reading, the writer blocks on the full FIFO"));

    out.command(_("(the reader goes)"), _("the tour closes its end"));
    // This was the last read end: the blocked write wakes, fails, and brings SIGPIPE.
    reading.reset();
    auto writer_status = writer.wait_exit(5s);
    out.found(writer_status ? status_words(*writer_status) : _("nothing: it did not end"));
    // The order matters: there must be a status, and it must tell of a signal, before WTERMSIG
    // means anything.
    out.check(writer_status && WIFSIGNALED(*writer_status) && WTERMSIG(*writer_status) == SIGPIPE,
              _("with no reader left, the writer's next write ends it by SIGPIPE"),
              writer_status ? status_words(*writer_status) : _("it did not end"));
    writer.end();

    out.step(_("A reader, and the tour as its writer:"));
    // With no argument the program is the reader. npipe is still there from the writer's run.
    auto reader = program::start("fifo_hello", {.dir = here.path()});
    auto reader_alone = settle({&reader}, alone_in_open, 5s);
    out.tree(strf(_("The reader (ps -o pid,stat,wchan -p %d):"), reader.pid()), reader_alone.procs,
             {{reader.pid(), _("reader")}});
    out.check(reader_alone.as_wanted, _("alone, the reader waits in open for a writer"));
    // A nonblocking open for writing fails when no process has the FIFO open for reading. That is
    // why the reader must first be seen waiting in open; this open then lets it go on.
    unique_fd writing(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writing)
        throw broken{_("the tour could not open npipe for writing")};
    const size_t sent = write_bytes(writing.get(), repeated(record, records_written), 5s);
    // The reader has taken every byte when the FIFO holds none.
    const bool drained = observe::wait_until(
        [&] {
            // FIONREAD works on the write end, so the tour can watch the FIFO empty without
            // opening a read end of its own.
            int left = -1;
            return ioctl(writing.get(), FIONREAD, &left) == 0 && left == 0;
        },
        5s);
    check_stop();
    // Both halves are needed: an empty FIFO alone would also be found if nothing had been written,
    // and 6000 bytes sent alone would not show that they were read.
    out.check(sent == records_written * record.size() && drained,
              strf(_("the reader took the %zu records the tour wrote"), records_written),
              strf(drained ? ngettext("%zu byte written, all read", "%zu bytes written, all read", sent)
                           : ngettext("%zu byte written, not all read",
                                      "%zu bytes written, not all read", sent),
                   sent));
    // The last write end goes, so the reader's next read returns end of file.
    writing.reset();
    auto reopened = settle({&reader}, alone_in_open, 5s);
    out.tree(_("The tour closes its end; the reader opens npipe again:"), reopened.procs,
             {{reader.pid(), _("reader")}});
    out.check(reopened.as_wanted,
              _("at end of file the reader opens npipe again and waits there: no busy loop"));
    // Had it closed the spent one first, a writer that opened just before
    // the close would be left with no reader, and die of SIGPIPE.
    const size_t spent = descriptors_on(reader.pid(), fifo);
    // An open that is still waiting has no descriptor yet, so the one counted is the old one. A
    // reader that closed before opening again would give 0.
    out.check(reopened.as_wanted && spent == 1,
              _("waiting there, it still holds its spent descriptor of npipe: a writer that "
                "opens at end of file always finds a reader"),
              strf(ngettext("%zu descriptor of npipe", "%zu descriptors of npipe", spent), spent));

    auto second = program::start("fifo_hello", {.args = {"w"}, .dir = here.path()});
    auto flowing = settle(
        {&reader, &second},
        [](const auto& procs) {
            // The size comes first because none_of holds for an empty list.
            return procs.size() == 2 &&
                   std::none_of(procs.begin(), procs.end(), [](const auto& p) {
                       // Once records flow, either side may be running, reading or writing at the
                       // moment of the look, so it is enough that neither is still in open.
                       return observe::state_of(p) == wait_state::fifo_open;
                   });
        },
        5s);
    out.tree(_("A new writer comes (fifo_hello w):"), flowing.procs,
             {{reader.pid(), _("reader")}, {second.pid(), _("writer")}});
    out.check(flowing.as_wanted, _("a new writer: both leave open, and records flow again"));

    // Whole division drops an incomplete record: 6001 bytes still count as 1000 records.
    out.measured(strf(_("%zu records read from the writer, each h e l l o \\0; the writer ended by "
                      "SIGPIPE when the tour closed its end; the reader drained %zu records, "
                      "then waited in open until the next writer came."),
                      bytes.size() / record.size(), sent / record.size()));
}

}  // namespace tour
