// The lesson of allarme: a signal handler driven by the process's alarm timer.
#include <csignal>
#include <set>
#include <string>

#include <signal.h>
#include <sys/wait.h>

#include "tour/core/lesson.hpp"
#include "tour/lessons/lessons.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::wait_state;

// Both runs share this count: the terminal run sends this many SIGALRMs, and the file run sends as
// many and expects one date line for each.
constexpr int cycles_driven = 2;
// The texts that allarme prints through its own stdio buffer. A line that is not among them is
// taken to be date's, so a message missing here would be counted as a date.
const std::set<std::string> own_messages = {"comincio attesa", "voila'", "finito attesa"};

// The state that settle waits for between signals. The size test matters as much as the wait:
// while the handler still has a date process running the group holds two, and the cycle is not
// over.
bool waits_for_alarm(const std::vector<observe::proc_info>& procs) {
    return procs.size() == 1 && all_in(procs, wait_state::sigsuspend);
}

}  // namespace

// Drives allarme twice. The terminal run checks the order of the lines in each cycle; the file run
// ends the program by a signal and counts which lines survived.
void allarme_lesson(page& out) {
    out.say(
        _("allarme: one process.  Each cycle arms alarm(5), prints \"comincio attesa\" and\n"
        "waits in sigsuspend, the only place where SIGALRM is let in, so an alarm that\n"
        "comes early stays pending instead of being lost.  The handler runs date,\n"
        "prints \"voila'\" and installs itself again; then \"finito attesa\", next cycle.\n"
        "\n"
        "Watch: on a terminal, date, voila', finito attesa, comincio attesa, every five\n"
        "seconds; the tour sends the SIGALRM itself rather than wait.  Into a file its\n"
        "own lines stay in its buffer: a run ended by a signal leaves only the lines\n"
        "that date wrote itself."));
    out.command("build/bin/allarme", _("a cycle every five seconds"));
    out.command("kill -ALRM <pid>", _("a cycle at once"));
    out.command("build/bin/allarme > out.txt", _("then kill it and cat out.txt"));

    out.step(_("On a terminal of its own:"));
    auto a = program::start("allarme", {.out = output::terminal});
    const auto first = expect_line(a, "\"comincio attesa\"", 5s);
    out.output(first);
    // The 3 s limit lies below the alarm's five seconds, so a line that came only after a first
    // alarm would fail the check.
    check_timed(out, a.started(), first.text == "comincio attesa" && first.at < 3s,
              _("\"comincio attesa\" at once"),
              strf(_("\"%s\" at %.2f s"), first.text.c_str(), seconds(first.at)));
    auto waiting = settle({&a}, waits_for_alarm, 5s);
    out.tree(strf(_("Waiting for the alarm (ps -o pid,stat,wchan -p %d):"), a.pid()), waiting.procs,
             {{a.pid(), _("main: sigsuspend")}});
    out.check(waiting.as_wanted, _("it waits in sigsuspend, SIGALRM open only there"));

    // Stays false once a cycle has failed, while the later cycles still run and are shown.
    bool in_order = true;
    std::string came;
    for (int cycle = 0; cycle < cycles_driven; ++cycle) {
        out.command(strf("kill -ALRM %d", a.pid()));
        a.signal(SIGALRM);
        std::string cycle_lines;
        for (const char* expected : {"(date)", "voila'", "finito attesa", "comincio attesa"}) {
            const auto l = expect_line(a, expected, 5s);
            out.output(l, std::string(expected) == "(date)" ? _("written by date") : "");
            // The date's text differs from run to run, so its place takes a line that is not empty
            // and is none of the program's own. If date printed nothing, "voila'" would come first
            // and be refused here.
            const bool fits = std::string(expected) == "(date)"
                                  ? !l.text.empty() && !own_messages.contains(l.text)
                                  : l.text == expected;
            in_order = in_order && fits;
            cycle_lines += (cycle_lines.empty() ? "\"" : ", \"") + l.text + "\"";
        }
        // Keeps the lines of the first cycle seen out of order, for the check's message; later
        // cycles do not overwrite them.
        if (!in_order && came.empty())
            came = cycle_lines;
        // The next SIGALRM must find the program waiting again: standard signals do not queue, so
        // two sent while SIGALRM is blocked would merge into one cycle.
        if (!settle({&a}, waits_for_alarm, 5s).as_wanted)
            in_order = false;
    }
    out.check(in_order,
              _("each SIGALRM: the date, \"voila'\", \"finito attesa\", \"comincio attesa\", and "
              "back in sigsuspend"),
              came);
    a.end();

    out.step(_("Into a file, two cycles, then SIGTERM:"));
    auto f = program::start("allarme", {.out = output::file});
    // Becomes false when the program does not reach sigsuspend, which also stops the loop below
    // from sending signals.
    bool cycles_ran = settle({&f}, waits_for_alarm, 5s).as_wanted;
    for (int cycle = 0; cycle < cycles_driven && cycles_ran; ++cycle) {
        f.signal(SIGALRM);
        // date's line reaches the file at once; the program's own lines do not.
        const auto l = expect_line(f, _("the date in the file"), 5s);
        out.output(l, _("written by date"));
        cycles_ran = settle({&f}, waits_for_alarm, 5s).as_wanted;
    }
    out.command(strf("kill %d", f.pid()));
    // A process ended by a signal's default action does not flush its stdio buffers, so whatever
    // is still in them never reaches the file.
    f.signal(SIGTERM);
    auto status = f.wait_exit(5s);
    f.read_to_end(5s);
    size_t dates = 0;
    size_t messages = 0;
    // The conditional picks one of the two counters itself, and += then adds to that one.
    for (const auto& l : f.lines())
        (own_messages.contains(l.text) ? messages : dates) += 1;
    out.found(std::to_string(f.lines().size()));
    out.check(cycles_ran && status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM,
              _("two cycles ran, then SIGTERM ended it at once"),
              status ? status_words(*status) : _("it did not end"));
    out.check(dates == cycles_driven && messages == 0,
              _("the file holds the two date lines and none of its own lines"),
              strf(ngettext("%zu date line, ", "%zu date lines, ", dates), dates) +
                  strf(ngettext("%zu of its own", "%zu of its own", messages), messages));

    // The count of lost messages is one "comincio attesa" before the first alarm and three lines
    // for each cycle: 1 + 3 * 2 = 7.
    out.measured(strf(_("on a terminal each SIGALRM gave date, voila', finito attesa, comincio "
                      "attesa; into a file, %d cycles ended by SIGTERM left %zu date lines and "
                      "none of its %d messages, lost in its buffer."),
                      cycles_driven, dates, 1 + 3 * cycles_driven));
}

}  // namespace tour
