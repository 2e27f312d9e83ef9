// Holding a program's processes at their system calls from outside, as a
// debugger's "catch syscall" does: ptrace, for a check that makes a race or a
// lost signal happen the same way in every run, or shortens a sleep.
//
// A tracer seizes processes (and, if asked, every process they fork), lets
// them run from one system call stop to the next, and hands the caller each
// stop it asks for: the process then stays held at that stop until resumed.
// Signals on their way to a traced process pass through unchanged.  When the
// tracer goes away every process still traced goes on, untraced.
//
// The sanitizer's leak check cannot run in a traced process; a program meant
// to be traced is best started with ASAN_OPTIONS=detect_leaks=0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "observe/observe.hpp"

namespace observe {

// One stop of a traced process at the entry or the exit of a system call.
struct syscall_stop {
    pid_t pid = 0;
    bool entry = true;          // at the entry; else at the exit
    long call = -1;             // the call's number (at the exit: the one entered)
    std::array<std::uint64_t, 6> args{};  // as entered
    long long result = 0;       // at the exit
};

// For options.before_start: the program stops itself (SIGSTOP) just before it
// becomes the program, so that a tracer can seize it before its first
// instruction; tracer::seize_stopped takes it from there.
void stop_before_start();

// The read calls ("read", "pread64") and the sleeps ("nanosleep",
// "clock_nanosleep") by number, for a stop's call.
bool is_read_call(long call);
bool is_write_call(long call);
bool is_sleep_call(long call);
// alarm is a call of its own on x86-64; elsewhere the C library arms the
// same timer with setitimer.
bool is_alarm_call(long call);
// fork and vfork, and the clones the C library makes them of (in the process
// that forks, the call returns the child's pid).
bool is_fork_call(long call);

// What descriptor fd of the process names: "/path/seqno", "pipe:[1234]".
std::string descriptor_target(pid_t pid, int fd);

class tracer {
public:
    // Processes forked by a traced one are traced too when follow_forks.
    explicit tracer(bool follow_forks = false) : follow_forks_(follow_forks) {}
    tracer(const tracer&) = delete;
    tracer& operator=(const tracer&) = delete;
    ~tracer() { release_all(); }

    // Seizes a running process; false with errno on failure.
    bool seize(pid_t pid);
    // Seizes a process stopped by stop_before_start (waits, within the
    // timeout, for it to stop) and lets it go on, traced; false with errno on
    // failure (ETIMEDOUT: it did not stop in time).
    bool seize_stopped(pid_t pid, steady::duration timeout);

    // Lets every traced process that is not held run on until one stops where
    // hold says; that one is then held and its stop returned.  std::nullopt
    // when none did within the timeout (or every traced process ended); the
    // processes held stay held.
    using hold_fn = std::function<bool(const syscall_stop&)>;
    std::optional<syscall_stop> run_until(const hold_fn& hold, steady::duration timeout);

    // A held process goes on (traced) at the next run_until.
    void resume(pid_t pid);
    // At a held entry stop: the call is not made and returns result instead.
    // False where this cannot be done (not on x86-64, or not at an entry).
    bool skip_call(pid_t pid, long long result = 0);
    // At a held entry stop: argument k of the call becomes value.
    bool set_arg(pid_t pid, int k, std::uint64_t value);

    // Lets the process go on untraced; every one of them.
    void release(pid_t pid);
    void release_all();

    bool traced(pid_t pid) const { return tracees_.contains(pid); }
    bool held(pid_t pid) const;
    std::vector<pid_t> traced_pids() const;
    // How each traced process that ended did, by pid (a traced child of the
    // caller is collected here).
    const std::map<pid_t, int>& ended() const { return ended_; }

private:
    struct tracee {
        bool stopped = false;   // in a ptrace stop now
        bool held = false;      // kept there for the caller
        int pass_signal = 0;    // to deliver at the next resumption
        bool in_call = false;
        syscall_stop last{};    // the entry seen last
        std::optional<long long> skip_result;  // to put in at the exit
    };
    bool options(pid_t pid);
    // Collects the stops that have come, without waiting, and deals with
    // each; the one to hold, if any.  any: whether something came.
    std::optional<syscall_stop> take_stop(const hold_fn& hold, bool& any);
    void resume_stopped();

    bool follow_forks_;
    std::map<pid_t, tracee> tracees_;
    std::map<pid_t, int> ended_;
};

}  // namespace observe
