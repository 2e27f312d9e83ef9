// Running the chosen lessons one after another: --ask and --step, a stop
// request on the way, and the summary at the end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/core/lesson.hpp"
#include "tour/course/course.hpp"

namespace tour {

namespace {

constexpr int status_claim_failed = 1;

// The width of the terminal the tour writes to, 0 when it writes elsewhere.
size_t terminal_columns() {
    winsize size{};
    if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == -1)
        return 0;
    return size.ws_col;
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

int run_course(const std::vector<const lesson*>& chosen, bool ask, bool step,
               std::vector<page_record::entry>* record) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    catch_stop_signals();
    page out(wants_colour(), terminal_columns());
    // tour --html lays the record out once the course has ended, by any return.
    struct hand_over {
        const page& out;
        std::vector<page_record::entry>* to;
        ~hand_over() {
            if (to != nullptr)
                *to = out.entries();
        }
    } handing{out, record};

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
                     signal_abbrev(stop_signal).c_str()),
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
            out.say(strf(_("\ntour: stopped by SIG%s."), signal_abbrev(stop_signal).c_str()), 0);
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
    if (out.untimed() != 0)
        summary += strf(ngettext("; %d claim on times not checked: the tour itself was held",
                                 "; %d claims on times not checked: the tour itself was held",
                                 out.untimed()),
                        out.untimed());
    summary += strf(_("; %.1f s in all."), seconds(steady::now() - tour_start));
    if (ask)
        out.recap();
    out.say(summary, 0);
    // A stop that came while the summary was written, or comes now, ends
    // the tour as a stop at any other moment does.
    hold_stop_signals();
    if (stop_signal != 0) {
        out.say(strf(_("\ntour: stopped by SIG%s."), signal_abbrev(stop_signal).c_str()), 0);
        return 128 + stop_signal;
    }
    return failed.empty() ? 0 : status_claim_failed;
}

}  // namespace tour
