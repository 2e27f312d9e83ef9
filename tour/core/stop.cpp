// Stopping: the flag that Ctrl-C, Ctrl-\ and every other signal that would
// end the tour raise, what a lesson throws when it gives up, and how a process
// ended, in words.
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <signal.h>
#include <sys/wait.h>

#include "observe/observe.hpp"
#include "tour/core/lesson.hpp"

namespace tour {

volatile std::sig_atomic_t stop_flag = 0;
volatile std::sig_atomic_t stop_signal = 0;

void check_stop() {
    if (stop_signal == 0)
        return;
    throw interrupted{};
}

void cannot(const std::string& what) {
    check_stop();
    throw broken{what};
}

std::string status_words(int status) {
    if (WIFEXITED(status))
        return strf(_("exited %d"), WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return strf(_("killed by SIG%s"), name != nullptr ? name : "?");
    }
    return strf(_("status %d"), status);
}

std::string signal_abbrev(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return sig == SIGRTMIN ? "RTMIN" : strf("RTMIN+%d", sig - SIGRTMIN);
    const char* name = sigabbrev_np(sig);
    return name != nullptr ? name : std::to_string(sig);
}

namespace {

// The signals that end a process unless it catches them, SIGPIPE aside (it
// is ignored, below).  The second list is the kernel's signals for a faulty
// instruction: from kill they stop the tour as the others do; raised by a
// real fault they go to the action they had before, which ends the tour
// (the guardians of observe then end its programs).
constexpr int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                  SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
struct sigaction before_ours[NSIG];

extern "C" void on_stop(int sig, siginfo_t* info, void*) {
    // Sent by kill, sigqueue or raise, si_code is 0 or less.
    const bool from_a_fault = info != nullptr && info->si_code > 0;
    bool fault_signal = false;
    for (int f : fault_signals)
        fault_signal = fault_signal || f == sig;
    if (fault_signal && from_a_fault) {
        // The faulty instruction runs again on return, and meets the old
        // action; a trap or a refused system call does not run again, so
        // it is raised again, to come once this handler returns.
        sigaction(sig, &before_ours[sig], nullptr);
        if (sig == SIGTRAP || sig == SIGSYS)
            raise(sig);
        return;
    }
    if (stop_signal == 0)
        stop_signal = sig;
    stop_flag = 1;
}

// When the tour was last held, on the steady clock in nanoseconds; 0 while
// it never was.  Lock-free, so that a signal handler may set it.
std::atomic<long long> last_held{0};
static_assert(std::atomic<long long>::is_always_lock_free);

long long steady_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // the clock of steady_clock
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The tour goes on after a stop (Ctrl-Z, kill -STOP): the lines it reads
// now may have been written while it was stopped.
extern "C" void on_continue(int) { last_held = steady_nanoseconds(); }

}  // namespace

void note_tour_held() { last_held = steady_nanoseconds(); }

bool tour_held_since(steady::time_point since) {
    const long long held = last_held;
    return held != 0 &&
           held >= std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch())
                       .count();
}

bool check_timed(page& out, steady::time_point since, bool held, std::string_view claim,
                 std::string_view came) {
    if (tour_held_since(since)) {
        out.not_timed(claim);
        return true;
    }
    return out.check(held, claim, came);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_sigaction = on_stop;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : ending_signals)
        sigaction(sig, &action, nullptr);
    for (int sig : fault_signals)
        sigaction(sig, &action, &before_ours[sig]);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaction(sig, &action, nullptr);
    struct sigaction resumed {};
    resumed.sa_handler = on_continue;
    resumed.sa_flags = SA_RESTART;
    sigemptyset(&resumed.sa_mask);
    sigaction(SIGCONT, &resumed, nullptr);
    // A reader of our output that goes away shows up as a failed write,
    // which stops the tour as cleanly as Ctrl-C (see page::emit).
    signal(SIGPIPE, SIG_IGN);
    observe::stop_waiting_when(&stop_flag);
}

void hold_stop_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : ending_signals)
        sigaddset(&stops, sig);
    for (int sig : fault_signals)
        sigaddset(&stops, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    // One that came after the last look but before the block waits here.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int sig = 1; sig < NSIG && stop_signal == 0; ++sig)
        if (sigismember(&stops, sig) == 1 && sigismember(&pending, sig) == 1) {
            stop_signal = sig;
            stop_flag = 1;
        }
}

}  // namespace tour
