// Holding a program's processes at their system calls, with ptrace.
#include "observe/trace.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace observe {

void stop_before_start() { ::raise(SIGSTOP); }

bool is_read_call(long call) {
    return call == SYS_read || call == SYS_pread64 || call == SYS_readv;
}

bool is_write_call(long call) {
    return call == SYS_write || call == SYS_pwrite64 || call == SYS_writev;
}

bool is_sleep_call(long call) { return call == SYS_nanosleep || call == SYS_clock_nanosleep; }

bool is_alarm_call(long call) {
#ifdef SYS_alarm
    if (call == SYS_alarm)
        return true;
#endif
    return call == SYS_setitimer;
}

bool is_fork_call(long call) {
#ifdef SYS_fork
    if (call == SYS_fork)
        return true;
#endif
#ifdef SYS_vfork
    if (call == SYS_vfork)
        return true;
#endif
    // Threads are started with clone calls too, so a match alone does not prove a new process.
    return call == SYS_clone || call == SYS_clone3;
}

std::string descriptor_target(pid_t pid, int fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    // Empty when the link cannot be read, for instance because the process is gone or fd is not
    // open in it.
    return ec ? std::string() : target.string();
}

bool tracer::options(pid_t pid) {
    // EXITKILL: should the tracer die, its tracees die with it rather than
    // stay stopped for ever.
    long opts = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
    if (follow_forks_)
        opts |= PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;
    // PTRACE_SEIZE sets the options in the same call that attaches, so no fork can slip by between
    // the two. It does not stop the process.
    return ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(opts)) == 0;
}

bool tracer::seize(pid_t pid) {
    if (!options(pid))
        return false;
    tracees_[pid] = {};
    // PTRACE_SYSCALL works only on a stopped process. take_stop collects this stop, and the next
    // resume_stopped starts the run from call to call.
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);  // its first stop, to start from
    return true;
}

bool tracer::seize_stopped(pid_t pid, steady::duration timeout) {
    // A SIGCONT sent before the process has stopped would be spent for nothing, and the later
    // SIGSTOP would leave it stopped.
    if (!wait_until([&] {
            auto p = read_stat(pid);
            return p && p->state == 'T';
        }, timeout, 1ms)) {
        errno = ETIMEDOUT;
        return false;
    }
    if (!options(pid))
        return false;
    tracees_[pid] = {};
    ::kill(pid, SIGCONT);
    return true;
}

bool tracer::held(pid_t pid) const {
    auto t = tracees_.find(pid);
    return t != tracees_.end() && t->second.held;
}

std::vector<pid_t> tracer::traced_pids() const {
    std::vector<pid_t> pids;
    for (const auto& [pid, t] : tracees_)
        pids.push_back(pid);
    return pids;
}

void tracer::resume(pid_t pid) {
    // Only the mark changes here; resume_stopped, at the start of the next run_until, moves the
    // process.
    if (auto t = tracees_.find(pid); t != tracees_.end())
        t->second.held = false;
}

bool tracer::skip_call(pid_t pid, long long result) {
#if defined(__x86_64__)
    auto t = tracees_.find(pid);
    // in_call is true from the entry stop to the exit stop; only at the entry can a changed call
    // number still take effect.
    if (t == tracees_.end() || !t->second.stopped || !t->second.in_call)
        return false;
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == -1)
        return false;
    regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call: nothing happens
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == -1)
        return false;
    // Kept for the exit stop: the kernel answers the number -1 with an error, which take_stop
    // overwrites with this result.
    t->second.skip_result = result;
    return true;
#else
    (void)pid;
    (void)result;
    return false;
#endif
}

bool tracer::set_arg(pid_t pid, int k, std::uint64_t value) {
#if defined(__x86_64__)
    auto t = tracees_.find(pid);
    if (t == tracees_.end() || !t->second.stopped || !t->second.in_call || k < 0 || k > 5)
        return false;
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == -1)
        return false;
    // The kernel's argument order on x86-64, with r10 fourth where a function call uses rcx. For a
    // read, k = 2 is rdx, the byte count. The exit stop still reports the arguments as first
    // entered.
    unsigned long long* const by_place[] = {&regs.rdi, &regs.rsi, &regs.rdx,
                                            &regs.r10, &regs.r8,  &regs.r9};
    *by_place[k] = value;
    return ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
#else
    (void)pid;
    (void)k;
    (void)value;
    return false;
#endif
}

void tracer::resume_stopped() {
    for (auto& [pid, t] : tracees_) {
        if (!t.stopped || t.held)
            continue;
        // PTRACE_SYSCALL takes the signal to deliver as a number.
        ptrace(PTRACE_SYSCALL, pid, nullptr,
               reinterpret_cast<void*>(static_cast<long>(t.pass_signal)));
        // Cleared even if ptrace failed because the process was killed meanwhile: take_stop polls
        // only those not marked stopped, and so learns of the end.
        t.stopped = false;
        t.pass_signal = 0;
    }
}

std::optional<syscall_stop> tracer::take_stop(const hold_fn& hold, bool& any) {
    any = false;
    // The pids are copied first because the loop below erases from tracees_ and adds forked
    // children to it.
    std::vector<pid_t> pids;
    for (const auto& [pid, t] : tracees_)
        if (!t.stopped)
            pids.push_back(pid);
    for (pid_t pid : pids) {
        int status = 0;
        // Asking for one pid at a time leaves the caller's other children uncollected. __WALL also
        // covers children made by clone that do not signal SIGCHLD.
        const pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
        if (got == -1 && errno == ECHILD) {
            tracees_.erase(pid);  // gone where we cannot see it
            continue;
        }
        if (got != pid)
            continue;
        any = true;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            ended_[pid] = status;
            tracees_.erase(pid);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        tracee& t = tracees_[pid];
        t.stopped = true;
        const int sig = WSTOPSIG(status);
        // The bits above the stop signal hold ptrace's event number, 0 for an ordinary signal or a
        // system call stop.
        const int event = status >> 16;
        // PTRACE_O_TRACESYSGOOD adds 0x80 to SIGTRAP (5), so a system call stop reads 133 and
        // cannot be taken for a real SIGTRAP.
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info),
                       &info) <= 0)
                continue;
            syscall_stop stop;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                t.in_call = true;
                // Saved whole, because the exit information carries the result but neither the
                // call's number nor its arguments.
                t.last = {pid, true, static_cast<long>(info.entry.nr), {}, 0};
                for (size_t k = 0; k < t.last.args.size(); ++k)
                    t.last.args[k] = info.entry.args[k];
                stop = t.last;
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                t.in_call = false;
                stop = t.last;
                stop.entry = false;
                stop.result = info.exit.rval;
#if defined(__x86_64__)
                // After skip_call(pid, 0) on a nanosleep, rax holds the kernel's error for call
                // -1; writing 0 makes the program see a finished sleep. stop.result follows, so
                // hold sees what the program will.
                if (t.skip_result) {
                    user_regs_struct regs{};
                    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0) {
                        regs.rax = static_cast<unsigned long long>(*t.skip_result);
                        ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                        stop.result = *t.skip_result;
                    }
                }
#endif
                // Dropped at every exit, so that it cannot replace the result of a later call.
                t.skip_result.reset();
            } else {
                continue;
            }
            // Returning here leaves the remaining pids' stops with the kernel; the next take_stop
            // collects them. An empty hold lets every stop pass.
            if (hold && hold(stop)) {
                t.held = true;
                return stop;
            }
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
                   event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            // The kernel has already attached the child. Its entry starts as not stopped, so the
            // next take_stop waits for its first stop; try_emplace leaves an existing entry alone.
            if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child) == 0 && child != 0)
                tracees_.try_emplace(static_cast<pid_t>(child));
        } else if (event == 0 && sig != SIGTRAP) {
            t.pass_signal = sig;  // a signal on its way to the process: let it through
        }
        // Otherwise a stop of ptrace's own (an interrupt, a group stop): go on.
    }
    return std::nullopt;
}

std::optional<syscall_stop> tracer::run_until(const hold_fn& hold, steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    for (;;) {
        resume_stopped();
        bool any = false;
        if (auto stop = take_stop(hold, any))
            return stop;
        // False also when tracees_ is empty: with every process held or ended, no further stop can
        // come.
        const bool running = std::any_of(tracees_.begin(), tracees_.end(),
                                         [](const auto& t) { return !t.second.held; });
        // Tested after a collection, so even a zero timeout looks once for stops that have already
        // come.
        if (!running || steady::now() >= deadline || stop_requested())
            return std::nullopt;
        // The pause comes only after an empty round; a process making many calls is resumed
        // without delay.
        if (!any)
            std::this_thread::sleep_for(50us);
    }
}

void tracer::release(pid_t pid) {
    auto found = tracees_.find(pid);
    if (found == tracees_.end())
        return;
    tracee& t = found->second;
    // PTRACE_DETACH needs a stopped process. One already stopped, held or not, goes straight to
    // the detach.
    if (!t.stopped) {
        ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
        // Any stop will do; a signal met on the way is handed on at the detach.
        const auto deadline = steady::now() + 2s;
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
            // It ended before it could stop: the status is recorded as take_stop would, and
            // nothing is left to detach.
            if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
                ended_[pid] = status;
                tracees_.erase(found);
                return;
            }
            if (got == pid && WIFSTOPPED(status)) {
                const int sig = WSTOPSIG(status);
                // Only a signal on its way counts here; the interrupt's own stop has a nonzero
                // event, and a system call stop carries the 0x80 mark.
                if ((status >> 16) == 0 && sig != SIGTRAP && sig != (SIGTRAP | 0x80))
                    t.pass_signal = sig;
                break;
            }
            // The entry is erased below even when no stop came, which lets release_all finish.
            if (got == -1 || steady::now() >= deadline)
                break;
            std::this_thread::sleep_for(100us);
        }
    }
    ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(t.pass_signal)));
    tracees_.erase(found);
}

void tracer::release_all() {
    // Each release erases its entry on every path, so the map shrinks each turn; begin() is taken
    // afresh because the old iterator is gone.
    while (!tracees_.empty())
        release(tracees_.begin()->first);
}

}  // namespace observe
