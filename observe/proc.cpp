// Reading /proc: states, wait channels, signal sets, start times; and the
// waits on what it shows.
#include "observe/observe.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "observe/inner.hpp"

namespace observe {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- /proc

namespace {

// Takes snapshots of processes from the text files under /proc, sorts out what each one is blocked
// on, and polls until a condition holds. read_stat parses the basic record, read_proc adds the
// wait channel and system call, and both state_of and the scans by group or parent build on that.
// A process can vanish between two looks, so the readers return an empty optional rather than
// fail. The waits share one stop flag, registered through stop_waiting_when, which ends wait_until
// early but which poll_until can be told to ignore.
std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<proc_info> read_stat(pid_t pid) {
    auto stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!stat)
        return std::nullopt;
    // The command name may hold spaces and parentheses: parse from the last ')'.
    auto open = stat->find('(');
    auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    proc_info p;
    p.pid = pid;
    // With "7 (a) b) S 1 7", open is 2 and close is 7, so four characters from index 3 give "a)
    // b".
    p.comm = stat->substr(open + 1, close - open - 1);
    p.wchan = "0";
    std::istringstream fields(stat->substr(close + 1));
    std::vector<std::string> f;  // f[0] is field 3 of proc(5), the state
    for (std::string field; fields >> field;)
        f.push_back(field);
    // f starts at field 3, so field n sits at index n - 3 and the start time at 19. Checking for
    // that index also covers the lower ones read below.
    constexpr size_t start_time_field = 22 - 3;
    if (f.size() <= start_time_field)
        return std::nullopt;
    p.state = f[0].empty() ? '?' : f[0][0];
    p.ppid = std::stoi(f[1]);
    p.pgid = std::stoi(f[2]);
    // Fields 14 and 15, user and system time, both in clock ticks.
    p.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);
    p.start_time = std::stoull(f[start_time_field]);
    return p;
}

std::optional<proc_info> read_proc(pid_t pid) {
    auto p = read_stat(pid);
    if (!p)
        return std::nullopt;
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    p->wchan = slurp(dir / "wchan").value_or("0");
    // The file may hold the word "running" or a negative number instead of a call. The digit test
    // keeps std::stol from throwing on the word and leaves p->syscall untouched in both cases. The
    // conversion stops at the first space, so the arguments are ignored.
    if (auto sc = slurp(dir / "syscall"); sc && !sc->empty() &&
                                          std::isdigit(static_cast<unsigned char>((*sc)[0])))
        p->syscall = std::stol(*sc);
    return p;
}

std::optional<std::string> proc_file(pid_t pid, std::string_view name) {
    return slurp(fs::path("/proc") / std::to_string(pid) / name);
}

std::optional<std::string> status_field(pid_t pid, std::string_view name) {
    auto status = proc_file(pid, "status");
    if (!status)
        return std::nullopt;
    std::istringstream rows(*status);
    // The colon must follow the name directly, so "SigB" does not match the "SigBlk:" row. The
    // value keeps its leading whitespace.
    for (std::string row; std::getline(rows, row);)
        if (row.size() > name.size() && row.starts_with(name) && row[name.size()] == ':')
            return row.substr(name.size() + 1);
    return std::nullopt;
}

std::optional<std::uint64_t> signal_set(pid_t pid, std::string_view name) {
    auto set = status_field(pid, name);
    if (!set)
        return std::nullopt;
    // The mask is hexadecimal, with signal n at bit n - 1: 4002 means SIGINT (2) and SIGTERM (15).
    // std::stoull skips the leading tab.
    return std::stoull(*set, nullptr, 16);
}

wait_state state_of(const proc_info& p) {
    // The state letter decides first; the wait channel is consulted only for the letters not
    // listed here.
    switch (p.state) {
    case 'Z':
    case 'X':
        return wait_state::zombie;
    case 'T':
    case 't':
        return wait_state::stopped;
    case 'R':
        return wait_state::running;
    default:
        break;
    }
    const std::string& w = p.wchan;
    // Matches part of the name, so that "hrtimer_nanosleep" counts as nanosleep.
    auto has = [&](std::string_view part) { return w.find(part) != std::string::npos; };
    if (has("pipe_read"))
        return wait_state::pipe_read;
    if (has("pipe_write"))
        return wait_state::pipe_write;
    if (has("wait_for_partner") || has("fifo_open"))
        return wait_state::fifo_open;
    if (has("sigsuspend"))
        return wait_state::sigsuspend;
    if (has("pause"))
        return wait_state::pause;
    if (has("nanosleep"))
        return wait_state::sleeping;
    if (has("do_wait") || has("wait4") || has("kernel_wait"))
        return wait_state::child_wait;
    if (has("tty"))
        return wait_state::terminal_io;
#if defined(__x86_64__)
    // A write to a full terminal sleeps in the line discipline's wait.
    if (w == "wait_woken" && p.syscall == SYS_write)
        return wait_state::terminal_io;
    // The kernel would not name the function: fall back on the system call.
    if (w.empty() || w == "0") {
        // Reads and writes have no case here, since the number alone does not tell a pipe from
        // another descriptor; they end as other.
        switch (p.syscall) {
        case SYS_rt_sigsuspend:
            return wait_state::sigsuspend;
        case SYS_pause:
            return wait_state::pause;
        case SYS_nanosleep:
        case SYS_clock_nanosleep:
            return wait_state::sleeping;
        case SYS_wait4:
            return wait_state::child_wait;
        default:
            break;
        }
    }
#endif
    return wait_state::other;
}

wait_state state_of(pid_t pid) {
    auto p = read_proc(pid);
    // A zombie still has its /proc entry, so gone is reported only once it has been collected.
    return p ? state_of(*p) : wait_state::gone;
}

std::string_view describe(wait_state s) {
    switch (s) {
    case wait_state::running: return "running";
    case wait_state::pipe_read: return "blocked reading a pipe";
    case wait_state::pipe_write: return "blocked writing a full pipe";
    case wait_state::fifo_open: return "waiting in open for the other end of the FIFO";
    case wait_state::sigsuspend: return "waiting in sigsuspend for a signal";
    case wait_state::pause: return "waiting in pause for a signal";
    case wait_state::sleeping: return "sleeping";
    case wait_state::child_wait: return "waiting for its child";
    case wait_state::terminal_io: return "on the terminal";
    case wait_state::stopped: return "stopped";
    case wait_state::zombie: return "a zombie nobody collects";
    case wait_state::other: return "asleep";
    case wait_state::gone: return "gone";
    }
    return "unknown";
}

namespace {

template <class Keep>
std::vector<proc_info> scan_proc(Keep keep) {
    std::vector<proc_info> found;
    std::error_code ec;
    // If /proc cannot be opened, ec takes the error and the loop runs zero times.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(),
                                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Empty when the process ended after the directory listing; it is then skipped.
        auto p = read_proc(static_cast<pid_t>(std::stol(name)));
        if (p && keep(*p))
            found.push_back(std::move(*p));
    }
    std::sort(found.begin(), found.end(),
              [](const proc_info& a, const proc_info& b) { return a.pid < b.pid; });
    return found;
}

}  // namespace

// Zombies are included: end_group relies on this to keep reaping until the list is empty, while
// the guardian filters them out itself.
std::vector<proc_info> group_members(pid_t pgid) {
    return scan_proc([pgid](const proc_info& p) { return p.pgid == pgid; });
}

std::vector<proc_info> children_of(pid_t pid) {
    return scan_proc([pid](const proc_info& p) { return p.ppid == pid; });
}

namespace {
const volatile std::sig_atomic_t* stop_flag = nullptr;
}  // namespace

// Keeps the pointer, not the value, so the flag must outlive every later wait. A null pointer
// turns stopping off.
void stop_waiting_when(const volatile std::sig_atomic_t* flag) { stop_flag = flag; }

bool stop_requested() { return stop_flag != nullptr && *stop_flag != 0; }

namespace inner {

// The condition is tested before the clock, so even a zero timeout gets one look. With a 5ms
// timeout and a 2ms poll, looks fall at about 0, 2, 4 and 6ms, so the return can come up to one
// poll late.
bool poll_until(const std::function<bool()>& pred, steady::duration timeout,
                steady::duration poll, bool give_up_on_stop) {
    const auto deadline = steady::now() + timeout;
    for (;;) {
        if (pred())
            return true;
        if (steady::now() >= deadline || (give_up_on_stop && stop_requested()))
            return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace inner

bool wait_until(const std::function<bool()>& pred, steady::duration timeout,
                steady::duration poll) {
    return inner::poll_until(pred, timeout, poll, true);
}

// Sees the state only at each poll, so one that comes and goes in between is missed. False means
// the timeout passed or a stop was requested.
bool wait_for_state(pid_t pid, wait_state s, steady::duration timeout) {
    return wait_until([&] { return state_of(pid) == s; }, timeout);
}

}  // namespace observe
