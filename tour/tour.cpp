// tour: runs the suite's nine programs one after another and shows what each
// one teaches.
//
// Usage: tour [NAME...]     the lessons named, or all of them in teaching order
//        tour --list        the lessons, one line each
//        tour --help
//
// Each lesson says what its program shows and what to type to run it by hand,
// runs it in a fresh directory and a process group of its own, prints every
// line it writes with the seconds since it started, draws its process tree
// from /proc at the telling moment (who is whose parent, and what each process
// is blocked in), and checks its own claims.  Programs whose output differs on
// a terminal run on a pseudo-terminal of their own, also when the tour's
// output goes into a pipe or a file.  Slow programs show one cycle at their
// own pace and are then driven from outside with SIGALRM.
//
// Exit status: 0 when every lesson showed what it says, 1 when one did not,
// 2 for a wrong command line, 128 + N when signal N (Ctrl-C: 130) stopped it;
// the running lesson's processes are ended and its directory removed first.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <getopt.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/tour.hpp"

namespace tour {

const std::vector<lesson>& lessons() {
    static const std::vector<lesson> all = {
        {"spawnloop", N_("fork in a loop: 14 lines on a terminal, 24 into a pipe"),
         {"spawnloop"}, spawnloop_lesson},
        {"spawnfan", N_("one parent, four children, all printing for ever"), {"spawnfan"},
         spawnfan_lesson},
        {"spawntree", N_("every process forks on: 16 processes, 16 lines"), {"spawntree"},
         spawntree_lesson},
        {"pingpong", N_("parent and child take turns through two pipe semaphores"), {"pingpong"},
         pingpong_lesson},
        {"counterrace", N_("two processes count in one file, taking turns"), {"counterrace"},
         counterrace_lesson},
        {"waker_sleep", N_("a scheduler whose tick is the dispatcher's own sleep"), {"waker_sleep"},
         waker_sleep_lesson},
        {"waker_alarm", N_("the scheduler ticked by SIGALRM; ticks queue in clock"),
         {"waker_alarm"}, waker_alarm_lesson},
        {"allarme", N_("a five-second alarm caught while waiting in sigsuspend"), {"allarme"},
         allarme_lesson},
        {"fifo_hello", N_("a writer and a reader meet at the named pipe npipe"), {"fifo_hello"},
         fifo_hello_lesson},
    };
    return all;
}

}  // namespace tour

namespace {

using namespace tour;

constexpr int status_claim_failed = 1;
constexpr int status_usage = 2;

void usage(std::FILE* to) {
    std::fputs(_("Usage: tour [NAME...]   run the lessons named, or every lesson\n"
                 "       tour --list      name the lessons\n"
                 "       tour --help      show this text\n"),
               to);
}

// A lesson's headline in the tour's language.
const char* headline(const lesson& l) {
    // The headlines are literals: each view ends where its literal does.
    return gettext(l.headline.data());
}

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "tour: %s\n", what.c_str());
    usage(stderr);
    std::exit(status_usage);
}

extern "C" void on_stop(int sig) {
    stop_signal = sig;
    stop_flag = 1;
}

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

const lesson* lesson_named(std::string_view name) {
    for (const lesson& l : lessons())
        if (l.name == name)
            return &l;
    return nullptr;
}

// The lessons' processes have been killed and collected on the way out; the
// tour is the subreaper of all of them, so anything still uncollected comes
// to it here.  Bounded, as every wait of the tour.
void collect_leftovers() {
    const auto deadline = steady::now() + 5s;
    while (steady::now() < deadline) {
        const pid_t got = waitpid(-1, nullptr, WNOHANG);
        if (got == -1 && errno == ECHILD)
            return;
        if (got == 0)
            usleep(5000);
    }
}

bool wants_colour() { return isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr; }

}  // namespace

int main(int argc, char** argv) {
    setup_language();
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"list", no_argument, nullptr, 'l'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // our own message, then the usage
    bool list = false;
    for (int c; (c = getopt_long(argc, argv, "hl", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            usage(stdout);
            return 0;
        case 'l':
            list = true;
            break;
        default: {
            // A long option is named as it was typed, a short one by its letter.
            const std::string_view typed = argv[optind - 1];
            usage_error(typed.starts_with("--") || optopt == 0
                            ? strf(_("unknown option %s"), argv[optind - 1])
                            : strf(_("unknown option -%c"), optopt));
        }
        }
    }

    std::vector<const lesson*> chosen;
    for (int k = optind; k < argc; ++k) {
        const lesson* l = lesson_named(argv[k]);
        if (l == nullptr)
            usage_error(strf(_("no lesson named \"%s\" (tour --list names them)"), argv[k]));
        chosen.push_back(l);
    }
    if (list) {
        for (const lesson& l : lessons())
            std::printf("%-12.*s %s\n", static_cast<int>(l.name.size()), l.name.data(),
                        headline(l));
        return 0;
    }
    if (chosen.empty())
        for (const lesson& l : lessons())
            chosen.push_back(&l);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    catch_stop_signals();
    page out(wants_colour());

    out.plain(_("A tour of the suite: each lesson runs one program in a fresh directory, in a\n"
                "process group of its own, shows its lines with the seconds since it started,\n"
                "its process tree with the wait state of every process, and checks its claims.\n"
                "Ctrl-C ends the tour and everything it started."));

    const auto tour_start = steady::now();
    int shown = 0;
    int skipped = 0;
    std::vector<std::string_view> failed;
    int number = 0;
    for (const lesson* l : chosen) {
        ++number;
        out.heading(number, static_cast<int>(chosen.size()), l->name, headline(*l));
        bool ready = true;
        for (std::string_view program : l->programs)
            if (!built(program)) {
                out.skipped(strf(_("%.*s is not built yet: lesson skipped (make builds it)."),
                                 static_cast<int>(program.size()), program.data()));
                ready = false;
            }
        if (!ready) {
            ++skipped;
            continue;
        }
        const int failures_before = out.failures();
        const auto lesson_start = steady::now();
        try {
            l->show(out);
        } catch (const interrupted&) {
            // The lesson's programs have been ended on the way here.
            collect_leftovers();
            out.plain(strf(_("\ntour: stopped by SIG%s; the lesson's processes are ended and "
                             "its directory removed."),
                           sigabbrev_np(stop_signal)));
            return 128 + stop_signal;
        } catch (const broken& b) {
            out.trouble(b.what);
        } catch (const std::exception& e) {
            out.trouble(strf(_("the lesson failed: %s"), e.what()));
        }
        if (stop_signal != 0) {
            out.plain(strf(_("\ntour: stopped by SIG%s."), sigabbrev_np(stop_signal)));
            return 128 + stop_signal;
        }
        if (out.failures() != failures_before)
            failed.push_back(l->name);
        else
            ++shown;
        out.plain(strf("  (%.1f s)", seconds(steady::now() - lesson_start)));
    }

    std::string summary = strf(ngettext("\n%d of %zu lesson shown as claimed",
                                        "\n%d of %zu lessons shown as claimed", chosen.size()),
                               shown, chosen.size());
    if (skipped != 0)
        summary += strf(ngettext(", %d skipped (program not built)",
                                 ", %d skipped (programs not built)", skipped),
                        skipped);
    for (size_t k = 0; k < failed.size(); ++k)
        summary += (k == 0 ? _("; not as claimed: ") : ", ") + std::string(failed[k]);
    summary += strf(_("; %.1f s in all."), seconds(steady::now() - tour_start));
    out.plain(summary);
    return failed.empty() ? 0 : status_claim_failed;
}
