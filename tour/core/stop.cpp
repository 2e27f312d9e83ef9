// Stopping: the flag that Ctrl-C, SIGTERM and SIGHUP raise, what a lesson
// throws when it gives up, and how a process ended, in words.
#include <csignal>
#include <cstring>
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

namespace {

extern "C" void on_stop(int sig) {
    stop_signal = sig;
    stop_flag = 1;
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // A reader of our output that goes away shows up as a failed write,
    // which stops the tour as cleanly as Ctrl-C (see page::emit).
    signal(SIGPIPE, SIG_IGN);
    observe::stop_waiting_when(&stop_flag);
}

}  // namespace tour
