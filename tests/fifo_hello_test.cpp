// Checks fifo_hello from outside: roles, blocking opens, records, its ends, the reader's reopen, what it refuses.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"

using namespace observe;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view record{"hello\0", 6};
constexpr char fifo_name[] = "npipe";
constexpr auto soon = 10s;

options writer_in(std::optional<fs::path> dir = {}) { return {.args = {"x"}, .dir = dir}; }
options reader_in(std::optional<fs::path> dir = {}) { return {.dir = dir}; }

// Whether the process has this file open on some descriptor.
bool holds_open(pid_t pid, const fs::path& file) {
    struct stat want;
    if (::stat(file.c_str(), &want) == -1)
        return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat got;
        if (::stat(entry.path().c_str(), &got) == 0 && got.st_dev == want.st_dev &&
            got.st_ino == want.st_ino)
            return true;
    }
    return false;
}

// Bytes the process has read so far, from the rchar line of /proc/PID/io
// (the library's proc_info does not carry it).
unsigned long long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string row; std::getline(io, row);)
        if (row.starts_with("rchar:"))
            return std::stoull(row.substr(6));
    return 0;
}

// The test's own reader: up to n bytes within the timeout.
std::string read_bytes(int fd, size_t n, steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    std::string got;
    std::vector<char> chunk(65536);
    while (got.size() < n && steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
            continue;
        ssize_t r = ::read(fd, chunk.data(), std::min(chunk.size(), n - got.size()));
        if (r <= 0)
            break;
        got.append(chunk.data(), static_cast<size_t>(r));
    }
    return got;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        out += hex;
    }
    return out;
}

testing::AssertionResult only_whole_records(const std::string& bytes, size_t expected_size) {
    if (bytes.size() != expected_size)
        return testing::AssertionFailure()
               << "expected " << expected_size << " bytes, came " << bytes.size();
    for (size_t at = 0; at < bytes.size(); at += record.size()) {
        std::string_view one = std::string_view(bytes).substr(at, record.size());
        if (one != record)
            return testing::AssertionFailure() << "expected \"hello\\x00\" at byte " << at
                                               << ", came \"" << printable(one) << "\"";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult in_state(pid_t pid, wait_state s, steady::duration timeout = soon) {
    if (wait_for_state(pid, s, timeout))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected process " << pid << " " << describe(s)
                                       << ", it is " << describe(state_of(pid));
}

testing::AssertionResult ends_as(program& p, std::string_view how) {
    auto status = p.wait_exit(soon);
    if (!status)
        return testing::AssertionFailure() << "expected it " << how << ", it still runs ("
                                           << describe(state_of(p.pid())) << ")";
    if (describe_status(*status) != how)
        return testing::AssertionFailure() << "expected it " << how << ", it "
                                           << describe_status(*status) << "; stderr: \""
                                           << p.errors() << "\"";
    return testing::AssertionSuccess();
}

testing::AssertionResult printed_nothing(program& p) {
    if (!p.read_to_end(soon))
        return testing::AssertionFailure() << "its standard output never ended";
    if (!p.lines().empty() || !p.partial().empty())
        return testing::AssertionFailure() << "expected no output, came \""
                                           << (p.lines().empty() ? p.partial()
                                                                 : p.lines().front().text)
                                           << "\"";
    return testing::AssertionSuccess();
}

testing::AssertionResult both_connected(const program& a, const program& b) {
    const fs::path fifo = a.dir() / fifo_name;
    if (wait_until([&] { return holds_open(a.pid(), fifo) && holds_open(b.pid(), fifo); },
                   soon))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected both to hold npipe open; they are "
                                       << describe(state_of(a.pid())) << " and "
                                       << describe(state_of(b.pid()));
}

struct role_case {
    const char* name;
    std::vector<std::string> args;
    bool writer;
};

void PrintTo(const role_case& c, std::ostream* out) { *out << c.name; }

class FifoHelloRole : public testing::TestWithParam<role_case> {};

}  // namespace

TEST_P(FifoHelloRole, WaitsAloneInItsOpenThenPlaysItsRole) {
    const role_case& c = GetParam();
    auto p = program::start("fifo_hello", {.args = c.args});
    ASSERT_TRUE(in_state(p.pid(), wait_state::fifo_open));
    const fs::path fifo = p.dir() / fifo_name;
    struct stat info;
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // Open for both directions: it satisfies either side, and neither reads
    // nor writes.  A writer then fills the FIFO and blocks, a reader blocks
    // on the empty FIFO.
    unique_fd both(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(both) << "cannot open npipe: " << std::strerror(errno);
    EXPECT_TRUE(in_state(p.pid(), c.writer ? wait_state::pipe_write : wait_state::pipe_read));
    EXPECT_TRUE(holds_open(p.pid(), fifo));
    EXPECT_EQ(p.errors(), "");
}

const role_case role_cases[] = {
    {"OneArgument", {"x"}, true},
    {"OneEmptyArgument", {""}, true},
    {"NoArgument", {}, false},
    {"TwoArguments", {"x", "y"}, false},
    {"ThreeArguments", {"x", "y", "z"}, false},
};

INSTANTIATE_TEST_SUITE_P(ByArgumentCount, FifoHelloRole, testing::ValuesIn(role_cases),
                         [](const testing::TestParamInfo<role_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(FifoHello, TheWriterSendsTheRecordRepeatedAndNothingElse) {
    auto writer = program::start("fifo_hello", writer_in());
    ASSERT_TRUE(in_state(writer.pid(), wait_state::fifo_open));
    // The writer waits in its open, so this open returns at once.
    unique_fd fifo(::open((writer.dir() / fifo_name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    // Several times what the FIFO holds, so the writer waits on it a few times.
    constexpr size_t wanted = 50000 * record.size();
    EXPECT_TRUE(only_whole_records(read_bytes(fifo.get(), wanted, soon), wanted));
    fifo.reset();
    EXPECT_TRUE(ends_as(writer, "killed by SIGPIPE"));
    EXPECT_TRUE(printed_nothing(writer));
    EXPECT_EQ(writer.errors_to_end(soon), "");
}

TEST(FifoHello, TwoWritersAndOneReaderGetWholeRecords) {
    auto first = program::start("fifo_hello", writer_in());
    auto second = program::start("fifo_hello", writer_in(first.dir()));
    ASSERT_TRUE(in_state(first.pid(), wait_state::fifo_open));
    ASSERT_TRUE(in_state(second.pid(), wait_state::fifo_open));
    unique_fd fifo(::open((first.dir() / fifo_name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    // With nobody reading, both end up waiting on the full FIFO: both write.
    ASSERT_TRUE(in_state(first.pid(), wait_state::pipe_write));
    ASSERT_TRUE(in_state(second.pid(), wait_state::pipe_write));
    constexpr size_t wanted = 50000 * record.size();
    EXPECT_TRUE(only_whole_records(read_bytes(fifo.get(), wanted, soon), wanted));
    fifo.reset();
    EXPECT_TRUE(ends_as(first, "killed by SIGPIPE"));
    EXPECT_TRUE(ends_as(second, "killed by SIGPIPE"));
}

TEST(FifoHello, TheFifoModeIs0777LessTheUmask) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    const Case cases[] = {{022, 0755}, {0, 0777}, {077, 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.mask));
        auto p = program::start("fifo_hello", {.before_start = [&] { umask(c.mask); }});
        ASSERT_TRUE(in_state(p.pid(), wait_state::fifo_open));
        struct stat info;
        ASSERT_EQ(::stat((p.dir() / fifo_name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << "mode 0" << (info.st_mode & 07777);
    }
}

TEST(FifoHello, TwoInstancesStartedAtOnceShareOneFifo) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Either may come first; the other's mknod fails and it opens the same FIFO.
        const bool writer_first = round % 2 == 0;
        auto first = program::start("fifo_hello", writer_first ? writer_in() : reader_in());
        auto second = program::start("fifo_hello", writer_first ? reader_in(first.dir())
                                                                : writer_in(first.dir()));
        ASSERT_TRUE(both_connected(first, second));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(first.dir()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{fifo_name});
        EXPECT_TRUE(fs::is_fifo(first.dir() / fifo_name));
        EXPECT_EQ(first.errors() + second.errors(), "");
    }
}

// With no writer left the reader opens "npipe" again and waits for the next.
// Under a descriptor limit that leaves no room for a second descriptor
// (prlimit --nofile=4: 0, 1, 2 and npipe) it closes the spent one first.
TEST(FifoHello, AReaderLeftWithoutWriterWaitsIdleAndReceivesFromTheNext) {
    struct Case {
        const char* name;
        rlim_t descriptors;  // the reader's limit; 0 for none of ours
    };
    const Case cases[] = {{"no limit", 0}, {"four descriptors", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options how = reader_in();
        if (c.descriptors != 0)
            how.before_start = [limit = c.descriptors] {
                // Only 0, 1 and 2 open, whatever the test itself inherited.
                close_range(3, ~0U, 0);
                const rlimit descriptors{limit, limit};
                setrlimit(RLIMIT_NOFILE, &descriptors);
            };
        auto reader = program::start("fifo_hello", how);
        auto writer = program::start("fifo_hello", writer_in(reader.dir()));
        ASSERT_TRUE(both_connected(reader, writer));
        const auto flowing = bytes_read(reader.pid());
        ASSERT_TRUE(wait_until([&] { return bytes_read(reader.pid()) > flowing + 6000; }, soon))
            << "no records reached the reader";

        writer.signal(SIGINT);
        ASSERT_TRUE(ends_as(writer, "killed by SIGINT"));
        // End of file: the reader opens again and waits there for a writer.
        ASSERT_TRUE(in_state(reader.pid(), wait_state::fifo_open));
        auto info = read_proc(reader.pid());
        ASSERT_TRUE(info);
        const auto cpu = info->cpu_ticks;
        // A short look: a reader spinning on end of file would show within it.
        EXPECT_FALSE(wait_until(
            [&] {
                auto now = read_proc(reader.pid());
                return !now || now->cpu_ticks != cpu || state_of(*now) != wait_state::fifo_open;
            },
            500ms))
            << "expected it still in open, using no CPU; it is " << describe(state_of(reader.pid()));

        const auto idle = bytes_read(reader.pid());
        auto next = program::start("fifo_hello", writer_in(reader.dir()));
        ASSERT_TRUE(both_connected(reader, next));
        EXPECT_TRUE(wait_until([&] { return bytes_read(reader.pid()) > idle + 6000; }, soon))
            << "no records from the new writer";
        EXPECT_EQ(reader.errors(), "");
    }
}

TEST(FifoHello, AKilledReaderEndsTheWriterBySigpipe) {
    struct Case {
        const char* name;
        bool writer_waits_on_full_fifo;
    };
    const Case cases[] = {{"while records flow", false}, {"while the FIFO is full", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = program::start("fifo_hello", reader_in());
        auto writer = program::start("fifo_hello", writer_in(reader.dir()));
        ASSERT_TRUE(both_connected(reader, writer));
        if (c.writer_waits_on_full_fifo) {
            reader.signal(SIGSTOP);
            ASSERT_TRUE(in_state(reader.pid(), wait_state::stopped));
            ASSERT_TRUE(in_state(writer.pid(), wait_state::pipe_write));
        }
        reader.signal(SIGKILL);
        EXPECT_TRUE(ends_as(writer, "killed by SIGPIPE"));
        EXPECT_EQ(writer.errors_to_end(soon), "");
    }
}

TEST(FifoHello, AWriterWithSigpipeIgnoredExitsWithStatus1) {
    auto writer = program::start(
        "fifo_hello", {.args = {"x"}, .before_start = [] { std::signal(SIGPIPE, SIG_IGN); }});
    ASSERT_TRUE(in_state(writer.pid(), wait_state::fifo_open));
    unique_fd fifo(::open((writer.dir() / fifo_name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    EXPECT_TRUE(only_whole_records(read_bytes(fifo.get(), record.size(), soon), record.size()));
    fifo.reset();
    EXPECT_TRUE(ends_as(writer, "exited 1"));
    EXPECT_EQ(writer.errors_to_end(soon), "ERRORE : write\n");
    EXPECT_TRUE(printed_nothing(writer));
}

namespace {

// Something other than a FIFO already called "npipe", and how to tell that
// it is still as it was.
struct squatter {
    const char* name;
    void (*make)(const fs::path& npipe);
};

void make_file(const fs::path& npipe) {
    std::ofstream(npipe) << "do not touch\n";
    fs::permissions(npipe, fs::perms(0666));
}
void make_empty_file(const fs::path& npipe) { std::ofstream{npipe}; }
void make_directory(const fs::path& npipe) {
    fs::create_directory(npipe);
    std::ofstream(npipe / "inside") << "kept\n";
}
void make_device_link(const fs::path& npipe) { fs::create_symlink("/dev/null", npipe); }

const squatter squatters[] = {
    {"a regular file", make_file},
    {"an empty regular file", make_empty_file},
    {"a directory", make_directory},
    {"a link to a device", make_device_link},
};

// Type, mode, size, times and content of a name, not following a link.
std::string snapshot(const fs::path& npipe) {
    struct stat info;
    if (::lstat(npipe.c_str(), &info) == -1)
        return "missing";
    std::string shot = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                       std::to_string(info.st_mtim.tv_sec) + "." +
                       std::to_string(info.st_mtim.tv_nsec) + " " +
                       std::to_string(info.st_ctim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
        std::ifstream in(npipe);
        shot += " [" + std::string(std::istreambuf_iterator<char>(in), {}) + "]";
    } else if (S_ISDIR(info.st_mode)) {
        for (const auto& entry : fs::directory_iterator(npipe))
            shot += " " + entry.path().filename().string();
    } else if (S_ISLNK(info.st_mode)) {
        shot += " -> " + fs::read_symlink(npipe).string();
    }
    return shot;
}

}  // namespace

TEST(FifoHello, ANpipeThatIsNoFifoIsRefusedAndLeftAsItWas) {
    for (const squatter& s : squatters)
        for (bool writer : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (writer ? ", writer" : ", reader"));
            temp_dir place;
            const fs::path npipe = place.path() / fifo_name;
            s.make(npipe);
            const std::string before = snapshot(npipe);
            options how = writer ? writer_in(place.path()) : reader_in(place.path());
            // Were the check lost, a writer would fill the disk with records.
            how.before_start = [] {
                rlimit small{4096, 4096};
                setrlimit(RLIMIT_FSIZE, &small);
            };
            auto p = program::start("fifo_hello", how);
            EXPECT_TRUE(ends_as(p, "exited 1"));
            EXPECT_EQ(p.errors_to_end(soon), "ERRORE : npipe non e' una FIFO\n");
            EXPECT_TRUE(printed_nothing(p));
            EXPECT_EQ(snapshot(npipe), before);
        }
}

TEST(FifoHello, AnOpenThatFailsIsReported) {
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "writer" : "reader");
        // mknod fails on the name taken, and the open finds nothing behind it.
        temp_dir place;
        const fs::path npipe = place.path() / fifo_name;
        fs::create_symlink(place.path() / "nowhere", npipe);
        auto p = program::start("fifo_hello",
                                writer ? writer_in(place.path()) : reader_in(place.path()));
        EXPECT_TRUE(ends_as(p, "exited 1"));
        EXPECT_EQ(p.errors_to_end(soon), "ERRORE : open\n");
        EXPECT_TRUE(printed_nothing(p));
        EXPECT_TRUE(fs::is_symlink(npipe));
        EXPECT_FALSE(fs::exists(place.path() / "nowhere"));
    }
}

TEST(FifoHello, WithStandardErrorClosedARefusedFileIsLeftAsItWas) {
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "writer" : "reader");
        temp_dir place;
        const fs::path npipe = place.path() / fifo_name;
        ASSERT_EQ(::mkfifo(npipe.c_str(), 0666), 0) << std::strerror(errno);
        options how = writer ? writer_in(place.path()) : reader_in(place.path());
        // The next descriptor that open hands out is then 2.
        how.before_start = [] { ::close(STDERR_FILENO); };
        auto p = program::start("fifo_hello", how);
        ASSERT_TRUE(in_state(p.pid(), wait_state::fifo_open));
        // A stop breaks the waiting open off; once continued, the open starts
        // again from the name, which by then is a regular file's.
        p.signal(SIGSTOP);
        ASSERT_TRUE(in_state(p.pid(), wait_state::stopped));
        const fs::path file = place.path() / "file";
        make_file(file);
        fs::rename(file, npipe);
        const std::string before = snapshot(npipe);
        p.signal(SIGCONT);
        EXPECT_TRUE(ends_as(p, "exited 1"));
        EXPECT_EQ(snapshot(npipe), before) << "the refusal went into the file";
    }
}

namespace {

// A process that this test follows system call by system call, as strace
// does.  The process must have been seized already (PTRACE_SEIZE with
// PTRACE_O_TRACESYSGOOD) and be in a stop.
class traced {
public:
    explicit traced(pid_t pid) : pid_(pid) {}

    // Runs it to its next stop on entry to or exit from a system call.
    testing::AssertionResult step() {
        const auto deadline = steady::now() + soon;
        int pass_on = 0;  // a signal that stopped it, handed on as it resumes
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr,
                         reinterpret_cast<void*>(long{pass_on})) == -1)
                return testing::AssertionFailure() << "PTRACE_SYSCALL: " << std::strerror(errno);
            pass_on = 0;
            int status = 0;
            if (!next_stop(status, deadline))
                return testing::AssertionFailure() << "no system call within " << soon.count()
                                                   << " s; it is " << describe(state_of(pid_));
            if (WSTOPSIG(status) == (SIGTRAP | 0x80))
                break;
            if (status >> 16 == 0)
                pass_on = WSTOPSIG(status);
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info),
                     &info) == -1)
            return testing::AssertionFailure() << "PTRACE_GET_SYSCALL_INFO: "
                                               << std::strerror(errno);
        entering_ = info.op == PTRACE_SYSCALL_INFO_ENTRY;
        if (entering_)
            call_ = static_cast<long>(info.entry.nr);
        else
            result_ = info.exit.rval;
        return testing::AssertionSuccess();
    }

    bool entering() const { return entering_; }
    bool returned_from(long call) const { return !entering_ && call_ == call; }
    long call() const { return call_; }
    long long result() const { return result_; }

    // Waits for the stop that a PTRACE_INTERRUPT asked for.
    bool interrupted() {
        int status = 0;
        return next_stop(status, steady::now() + soon) && status >> 16 == PTRACE_EVENT_STOP;
    }

private:
    bool next_stop(int& status, steady::time_point deadline) const {
        for (;;) {
            const pid_t got = ::waitpid(pid_, &status, WNOHANG | __WALL);
            if (got == pid_)
                return WIFSTOPPED(status);
            if (got == -1 || steady::now() >= deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    pid_t pid_;
    bool entering_ = false;
    long call_ = -1;
    long long result_ = 0;
};

// The calls a reader makes around its reopen, by name, for messages.
std::string call_name(long call) {
    switch (call) {
    case SYS_read:
        return "read";
    case SYS_close:
        return "close";
    case SYS_openat:
        return "openat";
    case SYS_newfstatat:
        return "newfstatat";
    case SYS_fstat:
        return "fstat";
    case SYS_statx:
        return "statx";
    default:
        return "number " + std::to_string(call);
    }
}

// Whether some process has the FIFO open for reading: an open for writing
// that may not wait fails (ENXIO) when none has.  It writes nothing.
bool has_reader(const fs::path& fifo) {
    unique_fd probe(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return static_cast<bool>(probe);
}

}  // namespace

// A writer that opens just as the reader has found its last writer gone: the
// reader still holds its spent descriptor, so the writer's open returns at
// once.  When the reader moves on to a new descriptor, the writer must keep a
// reader all along, or its next write kills it with SIGPIPE.
TEST(FifoHello, AWriterArrivingAsTheReaderSeesEndOfFileKeepsItsReader) {
    auto reader = program::start("fifo_hello", reader_in());
    ASSERT_TRUE(in_state(reader.pid(), wait_state::fifo_open));
    const fs::path fifo = reader.dir() / fifo_name;
    unique_fd first_writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(first_writer) << "cannot open npipe: " << std::strerror(errno);
    ASSERT_TRUE(in_state(reader.pid(), wait_state::pipe_read));

    if (::ptrace(PTRACE_SEIZE, reader.pid(), nullptr,
                 reinterpret_cast<void*>(long{PTRACE_O_TRACESYSGOOD})) == -1)
        GTEST_SKIP() << "this machine does not let the test trace its child: "
                     << std::strerror(errno);
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, reader.pid(), nullptr, nullptr), 0);
    traced steps(reader.pid());
    ASSERT_TRUE(steps.interrupted());
    first_writer.reset();  // the reader's read returns 0 now
    do
        ASSERT_TRUE(steps.step());
    while (!(steps.returned_from(SYS_read) && steps.result() == 0));
    // Held on entry to its next call: it has seen end of file and done
    // nothing about it yet.
    ASSERT_TRUE(steps.step());

    auto writer = program::start("fifo_hello", writer_in(reader.dir()));
    // With nobody reading, it fills the FIFO and waits.
    ASSERT_TRUE(in_state(writer.pid(), wait_state::pipe_write));

    // One system call at a time up to the read that brings records again;
    // at every stop on the way the FIFO has a reader.
    constexpr int most_calls = 50;
    for (int calls = 0;; ++calls) {
        if (!has_reader(fifo)) {
            const auto ended = writer.wait_exit(soon);
            FAIL() << "the FIFO had no reader at the reader's "
                   << (steps.entering() ? "entry to" : "return from") << " system call "
                   << call_name(steps.call()) << "; the writer "
                   << (ended ? describe_status(*ended) : "still runs");
        }
        ASSERT_LT(calls, most_calls) << "the reader did not read records again";
        ASSERT_TRUE(steps.step());
        if (steps.returned_from(SYS_read) && steps.result() > 0)
            break;
    }
    const auto before = bytes_read(reader.pid());
    ASSERT_EQ(::ptrace(PTRACE_DETACH, reader.pid(), nullptr, nullptr), 0) << std::strerror(errno);

    // Several FIFO buffers' worth: the writer goes on writing.
    constexpr unsigned long long flowing = 4 * 65536;
    EXPECT_TRUE(wait_until([&] { return bytes_read(reader.pid()) > before + flowing; }, soon))
        << "the records stopped; the writer is " << describe(state_of(writer.pid()));
    EXPECT_EQ(reader.errors() + writer.errors(), "");
}
