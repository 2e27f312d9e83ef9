// The checks of waker_sleep, waker_alarm and allarme, the programs that keep
// time: their schedules without waiting for them (a sleep skipped, an alarm
// shortened or sent from outside), and a lost alarm made to happen.
#include <algorithm>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include <sys/syscall.h>

#include "tour/check/check.hpp"

namespace tour::check {

namespace {

using observe::output;
using observe::program;
using observe::syscall_stop;
using observe::tracer;
using observe::wait_state;

// The three checks below make timed programs show their schedules quickly: each starts its program
// on a terminal, steps in on its sleeps or alarms, and enters what the printed lines prove in the
// record. The dispatcher's messages are parsed back into task and tick pairs, and both waker
// programs are then judged by the same schedule test. Tracing comes after the program has started,
// and a traced process has to be released before its remaining lines are read. The last tick
// judged is 35, the first that periods 5 and 7 share.
constexpr int schedule_end = 35;
constexpr std::string_view wake_text = "SVEGLIO il processo ";

struct wake {
    int task;
    int tick;
};

// A wake-up on the line: the dispatcher's message may stand after a worker's
// text, which has no line end of its own.
std::optional<wake> wake_in(const std::string& text) {
    // The search lets other text stand in front: "Sono il processo 12SVEGLIO il processo 1 al
    // tempo 7" gives task 1, tick 7. The test for npos must come first, as it keeps sscanf from
    // starting past the string. A message cut off before its tick converts fewer than two numbers
    // and is no wake-up.
    const auto at = text.find(wake_text);
    wake w{};
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "SVEGLIO il processo %d al tempo %d", &w.task, &w.tick) != 2)
        return std::nullopt;
    return w;
}

// Keeps the printed order, which schedule_checks needs to tell which task came first on tick 35. A
// line yields one wake-up at most.
std::vector<wake> wakes_in(const std::vector<observe::line>& lines) {
    std::vector<wake> found;
    for (const auto& l : lines)
        if (auto w = wake_in(l.text))
            found.push_back(*w);
    return found;
}

// {5, 10} becomes "5, 10"; an empty list becomes the word for none, so that a failed check still
// reads as a sentence.
std::string ticks_words(const std::vector<int>& ticks) {
    std::string text;
    for (int t : ticks)
        text += (text.empty() ? "" : ", ") + std::to_string(t);
    return text.empty() ? std::string(_("none")) : text;
}

// With entry true it matches the stop before the kernel acts, when the argument can still be
// changed; with false, the stop after the return, when the alarm is already running.
bool alarm_of(const syscall_stop& s, pid_t pid, bool entry) {
    return s.pid == pid && s.entry == entry && observe::is_alarm_call(s.call);
}

// Linux lists signals pending for one thread and for the whole process apart; an alarm's is of the
// second kind, and joining the sets covers both. A set that cannot be read counts as empty, so a
// caller's wait just tries again.
bool alarm_pending(pid_t pid) {
    return observe::has_signal(observe::signal_set(pid, "SigPnd").value_or(0) |
                                   observe::signal_set(pid, "ShdPnd").value_or(0),
                               SIGALRM);
}

// Reads errno, so it has to be called straight after the failed seize, before another call can
// overwrite it.
std::string ptrace_refused() {
    return strf(_("the checker may not trace the program here (ptrace: %s)"), std::strerror(errno));
}

// The wake-ups up to tick 35 against periods 5 and 7 from ticks 5 and 7,
// task 0 first on a tick due for both.
void schedule_checks(record& r, const std::vector<observe::line>& lines) {
    std::vector<int> task0;
    std::vector<int> task1;
    // -1 stands for no wake-up on tick 35 so far, as 0 is a task.
    int first_at_35 = -1;
    for (const wake& w : wakes_in(lines)) {
        // The program may run on past tick 35 before it is ended; later wake-ups would spoil the
        // comparison with the exact lists below.
        if (w.tick > schedule_end)
            continue;
        (w.task == 0 ? task0 : task1).push_back(w.tick);
        if (w.tick == schedule_end && first_at_35 == -1)
            first_at_35 = w.task;
    }
    const std::vector<int> want0 = {5, 10, 15, 20, 25, 30, 35};
    const std::vector<int> want1 = {7, 14, 21, 28, 35};
    // Comparing whole vectors also catches order and repeats: a second wake-up on tick 10 fails
    // just as a missing one does.
    r.must(task0 == want0, _("task 0 woken on ticks 5, 10, 15, 20, 25, 30, 35"),
           strf(_("on ticks %s"), ticks_words(task0).c_str()),
           _("task 0: intervallo 5 and deadline 5; a task's new deadline is the current tick "
             "plus its period"));
    r.must(task1 == want1, _("task 1 woken on ticks 7, 14, 21, 28, 35"),
           strf(_("on ticks %s"), ticks_words(task1).c_str()),
           _("task 1: intervallo 7 and deadline 7; a task's new deadline is the current tick "
             "plus its period"));
    // Who came first on tick 35 means something only if each task was woken there exactly once.
    // Otherwise the fault is filed under wrong periods, not under wrong order.
    const bool both = std::count(task0.begin(), task0.end(), schedule_end) == 1 &&
                      std::count(task1.begin(), task1.end(), schedule_end) == 1;
    r.fault(both ? _("task 1 first on tick 35") : _("wrong periods"), both && first_at_35 == 0,
            _("on tick 35, due for both, task 0 is woken before task 1"),
            !both ? _("not both tasks were woken on tick 35") : _("task 1 came first"),
            _("the dispatch step must look at task 0, then at task 1, on every tick"));
}

}  // namespace

void check_waker_sleep(record& r) {
    r.how(_("waker_sleep runs on a terminal of its own; the dispatcher is traced with "
            "ptrace, and each of its one-second sleeps is skipped at its entry, so that 36 "
            "ticks take a moment instead of 36 seconds."));
    auto p = program::start("waker_sleep", contained({.out = output::terminal}));
    std::vector<observe::proc_info> procs;
    // Each try takes a new snapshot, and the last one stays in procs for the message. Tracing
    // starts after this wait, so the workers are normally already blocked in their reads.
    const bool settled = observe::wait_until(
        [&] {
            procs = live(p);
            int waiting = 0;
            for (const auto& q : procs)
                waiting += q.ppid == p.pid() && observe::state_of(q) == wait_state::pipe_read;
            return procs.size() == 3 && waiting == 2;
        },
        3s);
    check_stop();
    r.must(settled, _("three processes: the dispatcher and two workers, each waiting in a pipe read"),
           strf(ngettext("%zu process", "%zu processes", procs.size()), procs.size()) + ": " +
               shape_of(procs),
           _("two forks by the dispatcher; each worker waits on its own semaphore"));
    tracer t;
    if (!t.seize(p.pid())) {
        r.could_not(_("the schedule up to tick 35"), ptrace_refused());
        end_all(p);
        return;
    }
    int ticks = 0;
    // Counts from 0 to 35, so 36 sleeps are skipped. The one after tick 35 matters: reaching its
    // entry shows that the dispatcher has finished that tick's printing.
    while (ticks <= schedule_end) {
        if (!t.run_until([&](const syscall_stop& s) { return sleep_entry(s, p.pid()); }, 3s))
            break;
        // The 0 is the result the dispatcher sees in place of the sleep, the same as after a full
        // second, so its loop carries on as usual.
        if (!t.skip_call(p.pid(), 0)) {
            r.how(_("(the sleeps cannot be skipped on this machine: the schedule takes its own "
                    "time)"));
            t.resume(p.pid());
            break;
        }
        t.resume(p.pid());
        ++ticks;
    }
    t.release_all();
    // Every wake-up up to the last tick has been printed by now: the
    // dispatcher prints them itself, in its loop, before its next sleep.
    read_for(p, 500ms);
    const auto& lines = p.lines();
    // Only the very first line is parsed, so anything printed on ticks 1 to 4 fails the check. The
    // test for an empty list must precede front().
    const auto first = lines.empty() ? std::nullopt : wake_in(lines.front().text);
    r.must(first && first->task == 0 && first->tick == 5,
           _("nothing printed before the first wake-up: task 0 on tick 5"), some_lines(lines),
           _("the dispatcher prints nothing on a tick when no task is due"));
    schedule_checks(r, lines);
    end_all(p);
}

void check_waker_alarm(record& r) {
    r.how(_("waker_alarm runs on a terminal of its own; the checker sends SIGALRM to the "
            "ticker (the process that catches it) for each tick, waiting for its \"tick\" "
            "before the next, then holds the ticker with ptrace right after alarm returns "
            "until the alarm is pending, and lets it go."));
    auto p = program::start("waker_alarm", contained({.out = output::terminal}));
    std::vector<observe::proc_info> procs;
    pid_t ticker = -1;
    const bool settled = observe::wait_until(
        [&] {
            procs = live(p);
            // Reset on each try, so that a pid from an earlier snapshot cannot outlive its
            // process.
            ticker = -1;
            int waiting = 0;
            for (const auto& q : procs) {
                if (q.ppid != p.pid())
                    continue;
                // The ticker is known by its caught-signal mask, not by the order of the forks.
                // Until its handler is installed it counts as an ordinary child, and the wait goes
                // on.
                if (observe::has_signal(observe::signal_set(q.pid, "SigCgt").value_or(0),
                                        SIGALRM))
                    ticker = q.pid;
                else
                    waiting += observe::state_of(q) == wait_state::pipe_read;
            }
            return procs.size() == 4 && waiting == 2 && ticker != -1;
        },
        3s);
    check_stop();
    r.must(settled,
           _("four processes: the dispatcher, two workers waiting in a pipe read, and a "
             "ticker that catches SIGALRM"),
           strf(ngettext("%zu process", "%zu processes", procs.size()), procs.size()) + ": " +
               shape_of(procs),
           _("three forks by the dispatcher: worker 0, worker 1, the ticker"));
    // Nothing below may run with ticker at -1: kill(-1, SIGALRM) would signal every process the
    // checker has permission to signal.
    if (ticker == -1) {
        end_all(p);
        cannot(_("no process of waker_alarm catches SIGALRM"));
    }

    int ticks = 0;
    // 36 ticks are wanted, and the limit of 45 signals ends the loop even if some add no line
    // ending in "tick".
    for (int sent = 0; sent < 45 && ticks <= schedule_end; ++sent) {
        ::kill(ticker, SIGALRM);
        // Ordinary signals do not queue: a second SIGALRM sent while the first is still pending
        // would merge with it and a tick would be missing.
        if (!line_with(p, "tick", 2s))
            break;
        ticks = 0;
        for (const auto& l : p.lines())
            ticks += l.text.ends_with("tick");
    }
    read_for(p, 300ms);
    // Each wake-up on tick T after the T-th "tick" (the next one may come
    // before it: the ticker does not wait for the dispatcher).
    bool in_step = true;
    // Replays the output in order. A wake-up for tick 5 needs five "tick" lines at or before it;
    // with four seen, in_step turns false and stays so.
    int seen = 0;
    for (const auto& l : p.lines()) {
        seen += l.text.ends_with("tick");
        if (auto w = wake_in(l.text))
            in_step = in_step && w->tick <= seen;
    }
    r.must(ticks > schedule_end && in_step,
           _("one \"tick\" per SIGALRM, and each wake-up after the tick it counts"),
           strf(ngettext("%d tick", "%d ticks", ticks), ticks) +
               (in_step ? "" : _(", wake-ups out of step with the ticks")),
           _("the handler prints \"tick\" and puts one token into clock; the dispatcher "
             "takes one token per tick"));
    schedule_checks(r, p.lines());

    tracer t;
    if (!t.seize(ticker)) {
        r.could_not(_("held right after alarm returns, the ticks go on"), ptrace_refused());
        end_all(p);
        return;
    }
    ::kill(ticker, SIGALRM);
    // The signal just sent brings the ticker out of its wait and round to its next alarm call.
    // Stopping at the return leaves the alarm running while the process stands still.
    const bool at_alarm =
        t.run_until([&](const syscall_stop& s) { return alarm_of(s, ticker, false); }, 3s)
            .has_value();
    // A held process cannot run its handler, so the expired alarm stays pending. That places the
    // signal between alarm and the wait every time, with no luck of timing.
    const bool fired = at_alarm && observe::wait_until([&] { return alarm_pending(ticker); }, 3s);
    check_stop();
    read_for(p, 100ms);
    // Output from before the release is read first and left out of the count by this index.
    const size_t before = p.lines().size();
    t.release_all();
    read_for(p, 2500ms);
    int after = 0;
    for (size_t k = before; k < p.lines().size(); ++k)
        after += p.lines()[k].text.ends_with("tick");
    // One tick is not enough: the pending alarm brings its own tick on release even where the
    // ticker then waits for good. A second one shows that a later alarm was armed and taken.
    r.fault(_("lost alarm"), fired && after >= 2,
            _("held right after alarm returns until SIGALRM is pending, then let go: the ticks "
              "go on"),
            !fired ? _("the ticker never came to alarm, or its alarm never fired")
                   : strf(ngettext("%d tick in 2.5 s, then none", "%d ticks in 2.5 s, then none",
                                   after),
                          after),
            _("an alarm that fires before the wait begins is lost: keep SIGALRM blocked "
              "outside the wait, and open it and wait in one step (sigsuspend), not "
              "alarm then pause"));
    end_all(p);
}

void check_allarme(record& r) {
    r.how(_("allarme runs on a terminal of its own, traced with ptrace: the alarm(5) of "
            "each cycle becomes alarm(1) at its entry; in the second cycle the process is "
            "held right after alarm returns until SIGALRM is pending, then let go."));
    auto p = program::start("allarme", contained({.out = output::terminal}, true));
    tracer t;
    // The program is held from its start, so that the entry of its very first alarm cannot slip by
    // before the tracer is there.
    if (!t.seize_stopped(p.pid(), 5s)) {
        const std::string refused = ptrace_refused();
        // Without a tracer the program is still stopped and would print nothing. Once continued it
        // keeps its real five seconds, so only the first line is checked.
        p.signal(SIGCONT);
        const auto first = line_with(p, "comincio attesa", 2s);
        r.must(first.has_value(), _("\"comincio attesa\" at once"), some_lines(p.lines()),
               _("alarm(5), then \"comincio attesa\", then the wait"));
        r.could_not(_("held right after alarm returns, the wait ends"), refused);
        end_all(p);
        return;
    }
    const pid_t pid = p.pid();
    std::vector<long long> seconds;
    // Cycle 1 at alarm(1): from its alarm to the next cycle's.
    steady::time_point armed_at{};
    double waited = 0.0;
    for (int cycle = 0; cycle < 2; ++cycle) {
        // The second search gets a second more, since the shortened wait and the handler's date
        // both come before the next alarm.
        auto armed = t.run_until([&](const syscall_stop& s) { return alarm_of(s, pid, true); },
                                 cycle == 0 ? 3s : 4s);
        if (!armed)
            break;
        // Measured from the release of the first alarm to the entry of the second, so it takes in
        // the wait, the handler and the prints.
        if (cycle == 1)
            waited = tour::seconds(steady::now() - armed_at);
#ifdef SYS_alarm
        if (armed->call == SYS_alarm) {
            // The program's own value must be stored before it is overwritten with 1, or the check
            // for alarm(5) would see the checker's number.
            seconds.push_back(static_cast<long long>(armed->args[0]));
            t.set_arg(pid, 0, 1);
        }
#endif
        t.resume(pid);
        armed_at = steady::now();
    }
    read_for(p, 300ms);
    const auto& lines = p.lines();
    // all_of is true for an empty list, hence the test for emptiness first.
    const bool five = !seconds.empty() && std::all_of(seconds.begin(), seconds.end(),
                                                      [](long long s) { return s == 5; });
    if (!seconds.empty())
        r.must(five, _("alarm(5) before each wait"),
               strf(_("alarm(%lld)"), seconds.front() == 5 && seconds.size() > 1
                                          ? seconds.back()
                                          : seconds.front()),
               _("each cycle arms a five-second alarm: alarm(5)"));
    // The program is now held at or near its second alarm, with the first cycle's lines out.
    // lines[1], the date, changes from run to run and is not compared.
    const bool cycle = lines.size() >= 4 && lines[0].text == "comincio attesa" &&
                       lines[2].text == "voila'" && lines[3].text == "finito attesa";
    r.must(cycle,
           _("a cycle: \"comincio attesa\", the date, \"voila'\", \"finito attesa\""),
           some_lines(lines),
           _("main prints \"comincio attesa\" and waits; the handler runs date, prints "
             "\"voila'\"; then main prints \"finito attesa\""));
    // alarm(1) should give about one second. Under 0.7 the wait ended early; waited also stays
    // 0.0, and fails, if no second alarm came.
    r.must(cycle && waited > 0.7 && waited < 2.5,
           _("the wait lasts until the alarm fires (1 s here, at alarm(1))"),
           strf(_("%.2f s from one alarm to the next"), waited),
           _("the wait must sleep until the signal comes (sigsuspend), not return at once"));

    // Cycle 2's alarm: held right after it returns.
    const bool at_alarm =
        t.run_until([&](const syscall_stop& s) { return alarm_of(s, pid, false); }, 3s)
            .has_value();
    const bool fired = at_alarm && observe::wait_until([&] { return alarm_pending(pid); }, 3s);
    check_stop();
    // The first cycle's "finito attesa" lies before this index and so cannot pass for the
    // second's.
    const size_t before = p.lines().size();
    t.release_all();
    bool ended = false;
    read_to_end(p, 0s);
    const auto deadline = steady::now() + 3s;
    // k keeps its place between reads, so each line is looked at once. The loop ends with the line
    // found or after three seconds.
    for (size_t k = before; !ended && steady::now() < deadline;) {
        read_for(p, 100ms);
        for (; k < p.lines().size(); ++k)
            ended = ended || p.lines()[k].text == "finito attesa";
    }
    r.fault(_("lost alarm"), fired && ended,
            _("held right after alarm returns until SIGALRM is pending, then let go: the wait "
              "ends"),
            !fired ? _("the program never came to alarm, or its alarm never fired")
                   : strf(_("no \"finito attesa\" within 3 s, only %s"),
                          some_lines(p.lines(), before).c_str()),
            _("an alarm that fires before the wait begins is lost: keep SIGALRM blocked from "
              "before alarm until the wait opens it (sigsuspend), not alarm then pause"));
    end_all(p);
}

}  // namespace tour::check
