// Holding a program of a test at the return of one of its system calls, as a
// debugger's "catch syscall" does: the test traces it with ptrace, lets every
// other call and every signal pass as they come, and keeps it stopped at the
// return of the call it waits for.  That makes a race happen in every run:
// the window between two calls stays open while the test acts.
//
// Two ways in: seize a process that runs already (any descendant of the
// test), or, for a program that must be caught from its first instruction,
// start it with stop_at_exec as options.before_start and take it with
// from_exec.  The process goes on, untraced, at release or when the hold
// goes away.
#pragma once

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <thread>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"

namespace test_hold {

using observe::steady;
using namespace std::chrono_literals;

// For options.before_start: the program stops at its exec, traced by the test.
inline void stop_at_exec() { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }

class syscall_hold {
public:
    // Seizes a running process.  attached() says whether that worked.
    static syscall_hold seize(pid_t pid) {
        syscall_hold h(pid);
        if (::ptrace(PTRACE_SEIZE, pid, nullptr,
                     reinterpret_cast<void*>(long{PTRACE_O_TRACESYSGOOD})) == 0)
            h.attached_ = true;
        else
            h.error_ = errno;
        return h;
    }
    // Takes a program started with stop_at_exec, once it stops at its exec.
    static syscall_hold from_exec(pid_t pid, steady::duration timeout) {
        syscall_hold h(pid);
        h.attached_ = true;
        h.seized_ = false;
        if (!h.wait_stop(steady::now() + timeout) ||
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     reinterpret_cast<void*>(long{PTRACE_O_TRACESYSGOOD})) == -1) {
            h.error_ = errno != 0 ? errno : ETIMEDOUT;
            h.attached_ = false;
        }
        return h;
    }

    syscall_hold(syscall_hold&& other) noexcept
        : pid_(other.pid_), attached_(other.attached_), seized_(other.seized_),
          stopped_(other.stopped_), error_(other.error_), status_(other.status_) {
        other.attached_ = false;
    }
    syscall_hold(const syscall_hold&) = delete;
    syscall_hold& operator=(const syscall_hold&) = delete;
    syscall_hold& operator=(syscall_hold&&) = delete;
    ~syscall_hold() { release(); }

    bool attached() const { return attached_; }
    int error() const { return error_; }

    // Lets the process run until a call of one of these numbers returns, and
    // holds it there; false when none did within the timeout, or it ended.
    bool until_return_of(std::initializer_list<long> calls, steady::duration timeout) {
        const auto deadline = steady::now() + timeout;
        if (!attached_)
            return false;
        if (!stopped_) {
            if (!seized_ || ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == -1 ||
                !wait_stop(deadline))
                return false;
        }
        int pass_on = 0;
        long entered = -1;
        for (;;) {
            // PTRACE_SYSCALL takes the signal to deliver as a number.
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr,
                         reinterpret_cast<void*>(static_cast<long>(pass_on))) == -1)
                return false;
            stopped_ = false;
            pass_on = 0;
            if (!wait_stop(deadline))
                return false;
            const int sig = WSTOPSIG(status_);
            const int event = status_ >> 16;
            if (sig == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info),
                             &info) <= 0)
                    continue;
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
                    entered = static_cast<long>(info.entry.nr);
                else if (info.op == PTRACE_SYSCALL_INFO_EXIT &&
                         std::find(calls.begin(), calls.end(), entered) != calls.end())
                    return true;
            } else if (event == 0) {
                pass_on = sig;  // a signal on its way to the process: let it through
            }
            // Otherwise a stop of ptrace's own (an interrupt): go on.
        }
    }

    // Lets it go on, untraced.
    void release() {
        if (!attached_)
            return;
        if (!stopped_ && seized_) {
            ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
            wait_stop(steady::now() + 2s);
        }
        ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        attached_ = false;
        stopped_ = false;
    }

private:
    explicit syscall_hold(pid_t pid) : pid_(pid) {}

    // Waits for the process's next ptrace stop; false on timeout or when it
    // ended.
    bool wait_stop(steady::time_point deadline) {
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, __WALL | WNOHANG);
            if (got == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
                attached_ = false;
                stopped_ = false;
                return false;
            }
            if (got == pid_ && WIFSTOPPED(status)) {
                status_ = status;
                stopped_ = true;
                return true;
            }
            if (got == -1 || steady::now() >= deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    pid_t pid_;
    bool attached_ = false;
    bool seized_ = true;
    bool stopped_ = false;
    int error_ = 0;
    int status_ = 0;
};

}  // namespace test_hold
