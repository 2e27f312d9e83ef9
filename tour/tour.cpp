// tour: runs the suite's nine programs one after another and shows what each
// one teaches, with the faults they avoid shown live beside them.
//
// Usage: tour [--ask] [--step] [NAME...]   the lessons named, or all of them
//        tour --watch NAME|PID              a program run by hand, live
//        tour --list | --help
//
// --ask asks each lesson's question before its run, holds back what would
// tell the answer, and sets the learner's answer beside what was measured;
// --step waits for Enter between lessons; both read from a terminal.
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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/faults.hpp"
#include "tour/tour.hpp"
#include "tour/watch.hpp"

namespace tour {

const std::vector<lesson>& lessons() {
    // Each fault lesson comes right after the lesson of the program whose
    // fault it shows.
    static const std::vector<lesson> all = {
        {"spawnloop", N_("fork in a loop: 14 lines on a terminal, 24 into a pipe"),
         {"spawnloop"}, spawnloop_lesson,
         {N_("How many lines does spawnloop print into a pipe?")}},
        {"flushed_spawnloop", N_("spawnloop flushed before each fork: 14 lines into a pipe too"),
         {"spawnloop", "lab/spawnloop_flush"}, flushed_spawnloop_lesson,
         {N_("With its buffer flushed before each fork, how many lines does spawnloop print "
             "into a pipe?")}},
        {"spawnfan", N_("one parent, four children, all printing for ever"), {"spawnfan"},
         spawnfan_lesson,
         {N_("spawnfan prints into a pipe whose reader goes away: what ends its processes?")}},
        {"spawntree", N_("every process forks on: 16 processes, 16 lines"), {"spawntree"},
         spawntree_lesson, {N_("How many lines does spawntree print into a pipe?")}},
        {"pingpong", N_("parent and child take turns through two pipe semaphores"), {"pingpong"},
         pingpong_lesson,
         {N_("Between two exchanges, what is the child doing, as ps would show it?")}},
        {"counterrace", N_("two processes count in one file, taking turns"), {"counterrace"},
         counterrace_lesson,
         {N_("seqno holds 0 when counterrace starts: what does it hold at the end?")}},
        {"lost_update", N_("without the token: updates lost, seqno short of 200"),
         {"counterrace", "lab/counterrace_nolock"}, lost_update_lesson,
         {N_("Without the token, seqno holds 0 at the start: what does it hold at the end?")}},
        {"waker_sleep", N_("a scheduler whose tick is the dispatcher's own sleep"), {"waker_sleep"},
         waker_sleep_lesson,
         {N_("How many seconds after the start does waker_sleep print its first line?")}},
        {"waker_alarm", N_("the scheduler ticked by SIGALRM; ticks queue in clock"),
         {"waker_alarm"}, waker_alarm_lesson,
         {N_("The dispatcher is stopped while the ticks go on; what does it print after "
             "kill -CONT?"),
          N_("Once the ticker has been killed, which process is a zombie?")}},
        {"lost_alarm", N_("alarm, then pause: an early alarm stops the ticker for good"),
         {"waker_alarm", "lab/ticker_pause"}, lost_alarm_lesson,
         {N_("ticker_pause is held past its alarm, then let go: how many ticks follow, until "
             "the tour sends a signal?")}},
        {"merged_alarms", N_("SIGALRMs sent while one is pending: one tick"), {"waker_alarm"},
         merged_alarms_lesson,
         {N_("Three SIGALRMs are sent to the stopped ticker: how many ticks come when it goes "
             "on?")}},
        {"allarme", N_("a five-second alarm caught while waiting in sigsuspend"), {"allarme"},
         allarme_lesson,
         {N_("Into a file, two cycles and then SIGTERM: how many lines does the file hold?")}},
        {"fifo_hello", N_("a writer and a reader meet at the named pipe npipe"), {"fifo_hello"},
         fifo_hello_lesson, {N_("When the reader goes, what ends the writer?")}},
    };
    return all;
}

}  // namespace tour

namespace {

using namespace tour;

constexpr int status_claim_failed = 1;
constexpr int status_usage = 2;

constexpr size_t help_width = 79;

void usage(std::FILE* to) {
    std::fputs(_("Usage: tour [--ask] [--step] [NAME...]   the lessons named, or all of them\n"
                 "       tour --watch NAME|PID              a program run by hand, live\n"
                 "       tour --list | --help\n"),
               to);
}

// A lesson's headline in the tour's language.
const char* headline(const lesson& l) {
    // The headlines are literals: each view ends where its literal does.
    return gettext(l.headline.data());
}

// text filled to the help's width, its lines after the first indented.
std::string filled(std::string_view text, size_t indent) {
    std::string out;
    for (const std::string& line : filled_lines(text, help_width - indent))
        out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
    return out;
}

void help() {
    usage(stdout);
    std::fputs(_("\n"
                 "Each lesson runs one of the suite's programs in a fresh directory, in a\n"
                 "process group of its own, shows its lines, its process tree with the wait\n"
                 "state of every process, and checks its own claims.  The fault lessons show\n"
                 "what the programs avoid, made to happen, beside the sound program.\n"
                 "\n"
                 "Options:\n"
                 "  --list            name the lessons, one line each\n"
                 "  --ask             before each lesson's run, ask its question and read the\n"
                 "                    answer; after the run, set it beside what was measured\n"
                 "                    (needs a terminal)\n"
                 "  --step            wait for Enter between lessons (needs a terminal)\n"
                 "  --watch NAME|PID  the live process tree of a program run by hand in\n"
                 "                    another terminal: your own newest NAME, or that PID\n"
                 "  --help            show this text\n"
                 "\n"
                 "Lessons, in teaching order:\n"),
               stdout);
    constexpr int name_width = 18;
    for (const lesson& l : lessons())
        std::printf("  %-*.*s %s\n", name_width, static_cast<int>(l.name.size()), l.name.data(),
                    filled(headline(l), 3 + name_width).c_str());
    std::fputs(_("\n"
                 "Colour only on a terminal, and not when NO_COLOR is set.  The prose fills\n"
                 "the terminal's width, at most 80 columns.  Ctrl-C (or SIGTERM, SIGHUP) ends\n"
                 "the running lesson's processes and removes its directory, then the tour.\n"
                 "\n"
                 "Exit status:\n"
                 "  0    every lesson showed what it says; --watch: the processes have gone\n"
                 "  1    a lesson did not; --watch: nothing by that name or pid\n"
                 "  2    a wrong command line, or --ask or --step without a terminal\n"
                 "  128+N  stopped by signal N: 130 for Ctrl-C\n"),
               stdout);
}

// The width of the terminal the tour writes to, 0 when it writes elsewhere.
size_t terminal_columns() {
    winsize size{};
    if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == -1)
        return 0;
    return size.ws_col;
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

}  // namespace

int main(int argc, char** argv) {
    setup_language();
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"list", no_argument, nullptr, 'l'},
        {"ask", no_argument, nullptr, 'a'},
        {"step", no_argument, nullptr, 's'},
        {"watch", required_argument, nullptr, 'w'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // our own message, then the usage
    bool list = false;
    bool ask = false;
    bool step = false;
    std::optional<std::string> watched;
    for (int c; (c = getopt_long(argc, argv, ":hl", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            help();
            return 0;
        case 'l':
            list = true;
            break;
        case 'a':
            ask = true;
            break;
        case 's':
            step = true;
            break;
        case 'w':
            watched = optarg;
            break;
        case ':':
            usage_error(strf(_("%s needs a name or a pid"), argv[optind - 1]));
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
            std::printf("%-17.*s %s\n", static_cast<int>(l.name.size()), l.name.data(),
                        headline(l));
        return 0;
    }
    if (watched) {
        if (!chosen.empty() || ask || step)
            usage_error(_("--watch takes no lessons, --ask or --step"));
        return watch(*watched, wants_colour());
    }
    // The answers and the Enter come from a learner at a terminal.
    for (auto [wanted, option] : {std::pair{ask, "--ask"}, std::pair{step, "--step"}})
        if (wanted && isatty(STDIN_FILENO) != 1) {
            std::fprintf(stderr, "tour: %s\n",
                         strf(_("%s needs a terminal to read from, and standard input is not "
                                "one"),
                              option)
                             .c_str());
            return status_usage;
        }
    if (chosen.empty())
        for (const lesson& l : lessons())
            chosen.push_back(&l);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    catch_stop_signals();
    page out(wants_colour(), terminal_columns());

    out.say(_("A tour of the suite: each lesson runs one program in a fresh directory, in a\n"
                "process group of its own, shows its lines with the seconds since it started,\n"
                "its process tree with the wait state of every process, and checks its claims.\n"
                "Ctrl-C ends the tour and everything it started."),
            0);
    if (ask)
        out.say(_("Each lesson first asks its question: type your answer, then Enter.  After "
                  "the run the tour sets it beside what it measured."),
                0);
    auto stopped = [&] {
        // The lesson's programs have been ended on the way here.
        collect_leftovers();
        out.say(strf(_("\ntour: stopped by SIG%s; the lesson's processes are ended and "
                       "its directory removed."),
                     sigabbrev_np(stop_signal)),
                0);
        return 128 + stop_signal;
    };

    const auto tour_start = steady::now();
    int shown = 0;
    int skipped = 0;
    std::vector<std::string_view> failed;
    int number = 0;
    for (const lesson* l : chosen) {
        ++number;
        if (step && number > 1) {
            try {
                out.wait_for_enter();  // at the end of the input the tour goes on alone
            } catch (const interrupted&) {
                return stopped();
            }
        }
        // Under --ask the headline, which tells the answer, waits for the run.
        out.heading(number, static_cast<int>(chosen.size()), l->name,
                    ask ? std::string_view{} : headline(*l));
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
        std::vector<std::string_view> questions;
        std::vector<std::string> answers;
        try {
            if (ask) {
                for (std::string_view q : l->questions) {
                    questions.push_back(gettext(q.data()));
                    answers.push_back(out.ask(questions.back()));
                }
                out.hold_back();
            }
            l->show(out);
        } catch (const interrupted&) {
            return stopped();
        } catch (const broken& b) {
            out.trouble(b.what);
        } catch (const std::exception& e) {
            out.trouble(strf(_("the lesson failed: %s"), e.what()));
        }
        if (stop_signal != 0) {
            out.say(strf(_("\ntour: stopped by SIG%s."), sigabbrev_np(stop_signal)), 0);
            return 128 + stop_signal;
        }
        if (ask)
            out.reveal(headline(*l), questions, answers);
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
    out.say(summary, 0);
    return failed.empty() ? 0 : status_claim_failed;
}
