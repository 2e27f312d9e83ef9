// Watching the suite's programs from outside: the tests and the tour use it.
//
// A program is started in a fresh temporary directory, as the leader of its
// own session and process group, with standard output on a pseudo-terminal,
// a pipe or a file and standard error on a pipe.  Its output is read line by
// line with the arrival time of every line, every wait has a deadline, its
// processes are found in /proc by their process group, and when the handle
// goes away the whole group is killed and reaped and the directory removed.
// Should the caller die first, a small guardian process ("observe-guard", a
// child of the caller, in a process group of its own and deaf to the signals
// of a terminal) kills the group and removes the directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace observe {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A descriptor that closes itself.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    unique_fd& operator=(unique_fd&& other) noexcept;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int release();
    void reset(int fd = -1);  // keeps errno as it was

private:
    int fd_ = -1;
};

struct pipe_ends {
    unique_fd read;
    unique_fd write;
};
// Both ends close on exec.  Throws std::system_error on failure.
pipe_ends make_pipe();

// A directory made with mkdtemp and removed, with all it holds, at the end.
class temp_dir {
public:
    temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    temp_dir(temp_dir&& other) noexcept;
    temp_dir& operator=(temp_dir&& other) noexcept;
    ~temp_dir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where the suite's programs are built.
std::filesystem::path program_path(std::string_view name);
// From now on program_path(name), and so program::start(name), gives path
// instead: a learner's own build of one of the programs, say.
void use_program(std::string_view name, const std::filesystem::path& path);

// ---------------------------------------------------------------- /proc

struct proc_info {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    char state = '?';           // R, S, D, T, t, Z, ...
    std::string comm;
    std::string wchan;          // kernel function it sleeps in; "0" when unknown
    long syscall = -1;          // system call it is blocked in, -1 when unknown
    unsigned long long cpu_ticks = 0;  // user + system time, in clock ticks
    // When it started, in clock ticks after boot: tells apart two processes
    // that held the same pid.
    unsigned long long start_time = 0;
};

// What a process is doing, in the words a learner needs.
enum class wait_state {
    running,        // on a CPU or ready for one
    pipe_read,      // blocked reading a pipe or FIFO
    pipe_write,     // blocked writing a full pipe or FIFO
    fifo_open,      // waiting in open for the other end of a FIFO
    sigsuspend,     // waiting in sigsuspend for a signal
    pause,          // waiting in pause for a signal
    sleeping,       // in sleep or nanosleep
    child_wait,     // waiting for a child (system() waiting for the shell)
    terminal_io,    // reading or writing a terminal
    stopped,        // stopped by a signal
    zombie,         // ended, not yet collected
    other,          // asleep somewhere else
    gone,           // no such process
};

std::optional<proc_info> read_proc(pid_t pid);
// The fields of /proc/PID/stat alone, without the wait channel and the
// system call (wchan "0", syscall -1): one read, for looking over many
// processes.
std::optional<proc_info> read_stat(pid_t pid);
// The text of /proc/PID/NAME ("status", "cmdline"), std::nullopt when it
// cannot be read.
std::optional<std::string> proc_file(pid_t pid, std::string_view name);
// The value of a row of /proc/PID/status by its name ("Uid", "SigBlk"): the
// text after "NAME:", std::nullopt when there is no such row.
std::optional<std::string> status_field(pid_t pid, std::string_view name);
// A signal set of /proc/PID/status by its name ("SigPnd", "ShdPnd", "SigBlk",
// "SigIgn", "SigCgt"): bit sig - 1 stands for signal sig.
std::optional<std::uint64_t> signal_set(pid_t pid, std::string_view name);
constexpr bool has_signal(std::uint64_t set, int sig) { return (set >> (sig - 1)) & 1; }
wait_state state_of(const proc_info& p);
wait_state state_of(pid_t pid);
std::string_view describe(wait_state s);

// Every process whose process group is pgid, zombies included, by pid.
std::vector<proc_info> group_members(pid_t pgid);
// The processes whose parent is pid.
std::vector<proc_info> children_of(pid_t pid);

// Every wait of this library gives up early, as on a timeout, once *flag is
// non-zero: a SIGINT handler that sets it lets the caller unwind and clean up.
void stop_waiting_when(const volatile std::sig_atomic_t* flag);
bool stop_requested();

// Polls pred until it holds or the timeout passes; says whether it held.
bool wait_until(const std::function<bool()>& pred, steady::duration timeout,
                steady::duration poll = 5ms);
// Waits until the process is in the given state.
bool wait_for_state(pid_t pid, wait_state s, steady::duration timeout);

// ---------------------------------------------------------------- programs

enum class output { terminal, pipe, file };

struct line {
    std::string text;          // without its line end
    steady::duration at;       // since the program was started
};

// A pseudo-terminal's size.
struct terminal_size {
    unsigned short rows = 24;
    unsigned short columns = 80;
};

struct options {
    std::vector<std::string> args = {};  // after the program's name
    output out = output::pipe;
    // For output::terminal: the terminal's size, and whether it becomes the
    // program's controlling terminal.  Only a controlling terminal turns a
    // typed Ctrl-C (program::type("\x03")) into SIGINT for the program's
    // group; as at a real terminal, the group then also gets SIGHUP when its
    // leader ends.
    terminal_size window = {};
    bool controlling_terminal = false;
    // Extra environment entries, "NAME=value"; they replace entries of the
    // same name.  A bare "NAME" removes it.
    std::vector<std::string> env = {};
    // Run in this directory instead of a fresh one (two programs that meet
    // there, for example).  The directory is not removed.
    std::optional<std::filesystem::path> dir = {};
    // Runs in the child after its set-up and before exec (or before the
    // function body): limits, a user, signal dispositions.
    std::function<void()> before_start = {};
};

// For options.before_start: the program may have at most `processes`
// processes, itself included, so that its fork number `processes` fails.
// It runs with the same access to files as the caller, from any checkout
// (as root it keeps effective root under a real user id of its own; an
// ordinary user enters a user namespace of its own).  The sanitizer's leak
// check, which needs a process of its own, is turned off.
std::function<void()> limit_processes(int processes);
// Empty when limit_processes works on this machine; otherwise one line that
// says why not, for a test to skip with.  Found by a probe, once; the answer
// never depends on where the checkout lies.
std::optional<std::string> process_limit_unavailable();

// For options.before_start, with output::pipe: standard output, a pipe, is
// left full of filler bytes, so that the program's first write to it blocks
// until the caller reads.
void fill_output(char filler);
// As fill_output('#') (no line end) on a pipe made one page, as in
// "program | head" with head yet to read.
void output_already_full();

class program {
public:
    // Starts build/bin/NAME.  Throws std::runtime_error when it cannot.
    static program start(std::string_view name, options opts = {});
    // Runs body in a forked child set up the same way; the child then ends
    // with _exit(0) unless body ends it otherwise.
    static program run(std::function<void()> body, options opts = {});

    program(program&&) noexcept;
    program& operator=(program&&) noexcept;
    program(const program&) = delete;
    program& operator=(const program&) = delete;
    ~program();

    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_; }
    steady::time_point started() const { return started_; }

    // Output.  Lines arrive in the order the program wrote them.
    std::optional<line> next_line(steady::duration timeout);
    // Reads on until a line containing needle arrives.
    std::optional<line> line_containing(std::string_view needle, steady::duration timeout);
    // Reads until every writer has gone (or the timeout passes).
    bool read_to_end(steady::duration timeout);
    // Every line handed out so far (all of them after read_to_end).
    const std::vector<line>& lines() const { return lines_; }
    // Text after the last line end.
    const std::string& partial() const { return buffer_; }
    bool output_ended() const { return out_ended_; }
    // Reads what arrives within the timeout and hands out every whole line
    // of it: lines() and partial() then hold all that has come, a prompt
    // without its line end too.  False at the timeout, and once the output
    // has ended.
    bool read_more(steady::duration timeout);
    // Closes the reading end: the program's next write meets no reader.
    void close_output();

    // With output::terminal: text typed at the terminal, for the program to
    // read on its standard input.  False when not all of it could be written.
    bool type(std::string_view text) const;

    // What arrived on standard error so far (it reads what is there now).
    const std::string& errors();
    // Reads standard error until every writer has gone.
    const std::string& errors_to_end(steady::duration timeout);

    // Signals.
    void signal(int sig) const;          // the leader
    void signal_group(int sig) const;    // every process of the group

    // The leader's wait status once it has ended, std::nullopt on timeout.
    std::optional<int> wait_exit(steady::duration timeout);
    // Waits until every process of the group has ended, then collects how
    // each one ended, by pid, the leader's too.  Orphans have come to the
    // caller, their subreaper, so each is the caller's to collect.  Empty
    // when some process is still alive at the timeout.
    std::map<pid_t, int> wait_all(steady::duration timeout);
    // The group's processes as /proc shows them now.
    std::vector<proc_info> processes() const { return group_members(pid_); }
    // The group's processes other than zombies.
    std::vector<proc_info> live_processes() const;

    // Kills the whole group, and the leader by its pid, and reaps them.
    // Idempotent; the destructor calls it.  A stop request does not cut it
    // short.
    void end();

private:
    program() = default;
    static program launch(const std::function<void()>& exec_body, options& opts);
    void end_group();  // end()'s killing and reaping
    bool fill(steady::time_point deadline);  // false on timeout
    void take_lines();
    bool read_file_output();

    pid_t pid_ = -1;
    std::optional<temp_dir> own_;
    std::filesystem::path dir_;
    std::filesystem::path out_file_;
    steady::time_point started_;
    output kind_ = output::pipe;
    unique_fd out_;
    unique_fd err_;
    pid_t guardian_ = -1;
    unique_fd life_;  // while it is open, the guardian waits
    bool out_ended_ = false;
    bool err_ended_ = false;
    off_t file_offset_ = 0;
    std::string buffer_;
    std::deque<line> pending_;  // read, not yet handed out
    std::vector<line> lines_;
    std::string errors_;
    std::optional<int> status_;
};

// The caller's children now but for the library's guardians: once the
// programs have ended, the orphans that came to the caller, their subreaper.
std::vector<proc_info> strays();

// "exited 1", "killed by SIGTERM": for failure messages.
std::string describe_status(int status);

}  // namespace observe
