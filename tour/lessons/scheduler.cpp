// The lessons of waker_sleep and waker_alarm: a dispatcher that wakes two
// workers through pipe semaphores, ticked by its own sleep or by SIGALRM.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <signal.h>

#include "tour/core/lesson.hpp"
#include "tour/lessons/lessons.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::wait_state;

// Indexed by task number: task 0 is due every 5 ticks, task 1 every 7. due and caught_up both work
// from this table.
constexpr int periods[] = {5, 7};
// The first tick by which both tasks have been woken once: task 0 at 5, task 1 at 7.
constexpr int last_driven_tick = 7;
// The least number of ticks to store while the dispatcher is stopped; the lesson goes further if
// the last of them would wake nobody.
constexpr int ticks_queued = 3;

// One wake-up as the dispatcher printed it. The numbers are taken as they come, so task must be
// checked before it is used as an index.
struct wake {
    int task;
    int tempo;
};

// "SVEGLIO il processo %d al tempo %d"
std::optional<wake> parse_wake(const std::string& text) {
    wake w{};
    // Stays 0 if the scan stops before it reaches %n.
    int used = 0;
    // %n is not counted in the result, so a match gives 2. "SVEGLIO il processo 0 al tempo 5" has
    // 32 characters and sets used to 32; with an x behind it the text has 33, and the comparison
    // refuses it.
    if (std::sscanf(text.c_str(), "SVEGLIO il processo %d al tempo %d%n", &w.task, &w.tempo,
                    &used) != 2 ||
        static_cast<size_t>(used) != text.size())
        return std::nullopt;
    return w;
}

// task must be 0 or 1. Tempo 10 is due for task 0 alone, tempo 35 for both.
bool due(int tempo, int task) { return tempo % periods[task] == 0; }

// What the scheduler programs print, sorted by who printed it.  A worker's
// run is its text "Sono il processo PID", which has no line end, and the
// line of date.  The text stays in the worker's buffer unless the worker
// flushes it: the suite's workers do, and their pid then stands before
// date's line, which tells the two workers apart; a worker that does not
// flush shows date's line alone, taken as the run of the worker last woken.
class schedule {
public:
    // ticker says whether the program prints "tick" lines, which then get a column of their own.
    // The page and the program are kept by reference and must outlive the schedule.
    schedule(page& out, const program& p, bool ticker) : out_(out), p_(p), ticker_(ticker) {}

    // To be called before the first worker's line is taken: without candidates no pid is
    // recognised, and a line that starts "Sono il processo " ends up among the odd ones.
    void set_workers(std::vector<pid_t> candidates) { candidates_ = std::move(candidates); }
    const std::vector<pid_t>& workers() const { return candidates_; }
    // The worker of the task, -1 while no text of its has told which it is.
    pid_t worker(int task) const { return worker_[task]; }
    // Counts the "tick" lines read so far, not the signals sent; it stays 0 for a program without
    // a ticker.
    int ticks() const { return ticks_; }
    const std::vector<wake>& wakes() const { return wakes_; }
    int worker_runs(int task) const { return runs_[task]; }
    // Lines that fit none of the program's texts, or came out of order.
    const std::vector<std::string>& odd() const { return odd_; }
    std::vector<timeline_row>& rows() { return rows_; }

    // With a ticker the columns are ticker 0, dispatcher 1, workers 2 and 3; without one,
    // dispatcher 0, workers 1 and 2. The titles given to the timeline must stand in the same
    // order.
    int column_of_dispatcher() const { return ticker_ ? 1 : 0; }
    int column_of_worker(int task) const { return column_of_dispatcher() + 1 + task; }

    // Reads, shows and sorts the next line.
    observe::line next(observe::program& p, std::string_view what, steady::duration timeout) {
        // The line is already recorded and shown when it is returned, so the caller must not pass
        // it to take again.
        auto l = expect_line(p, what, timeout);
        take(l);
        return l;
    }

    // Reads lines until done() holds; the program never ends by itself, so
    // the wait has a deadline.
    void read_until(observe::program& p, const std::function<bool()>& done, std::string_view what,
                    steady::duration timeout) {
        // All the lines share this deadline; each next gets just the time that remains.
        const auto deadline = steady::now() + timeout;
        // done() is asked before the clock, so a condition that already holds needs no line, and
        // one met by the last line counts even if the time has run out meanwhile.
        while (!done()) {
            if (steady::now() >= deadline)
                throw broken{strf(_("expected %.*s within %.0f s"), static_cast<int>(what.size()),
                                  what.data(), seconds(timeout))};
            next(p, what, deadline - steady::now());
        }
    }

    // Every tick so far has had its wake-ups, and every wake-up its worker's line.
    bool caught_up() const {
        // Whole division counts the multiples: after tick 7 it is 7/5 + 7/7 = 2 wake-ups, after
        // tick 10 it is 2 + 1 = 3.
        int due_so_far = 0;
        for (int task = 0; task < 2; ++task)
            due_so_far += ticks_ / periods[task];
        // Equality, so one wake-up too many keeps this false as well. It makes sense with a ticker
        // alone, since otherwise ticks_ stays 0.
        return static_cast<int>(wakes_.size()) == due_so_far &&
               runs_[0] + runs_[1] == static_cast<int>(wakes_.size());
    }

    // Sorts one line into the first kind that fits: tick, wake-up, worker's line with its pid,
    // date's line alone, or odd. A wake-up leaves its task in pending_task_, and the worker's line
    // that follows uses it up, so lines must be taken in the order they came.
    void take(const observe::line& l) {
        std::string note;
        if (ticker_ && l.text == "tick") {
            ++ticks_;
            rows_.push_back({l.at, 0, strf("tick %d", ticks_)});
        } else if (auto w = parse_wake(l.text)) {
            // Recorded even if it turns out to be odd below, so wakes() holds what was printed and
            // not just what was right.
            wakes_.push_back(*w);
            const bool known_task = w->task == 0 || w->task == 1;
            // An unknown task leaves nothing pending; used as an index into worker_ or runs_ it
            // would be out of bounds.
            pending_task_ = known_task ? w->task : -1;
            // With a ticker column beside it, the tick number is there already.
            rows_.push_back({l.at, column_of_dispatcher(),
                             ticker_ ? strf("SVEGLIO %d", w->task)
                                     : strf("tempo %d: SVEGLIO %d", w->tempo, w->task),
                             ticker_ ? 0 : -1, ticker_ ? "clock" : ""});
            // known_task is tested before due, which indexes periods. With a ticker the wake-up
            // must also name the latest tick read: tempo 5 is right while ticks_ is 5 and odd
            // while it is 4 or 6.
            if (!known_task || !due(w->tempo, w->task) || (ticker_ && w->tempo != ticks_))
                odd_.push_back(l.text);
        } else if (auto pid = worker_pid(l.text)) {
            int task = pending_task_;
            // The first text after a wake-up tells which pid serves the task. If task 0 was woken
            // and pid 812 answers, worker_[0] becomes 812, unless 812 is already known as worker
            // 1. Once set, the pairing is not changed.
            if (task >= 0 && worker_[task] == -1 && worker_[1 - task] != *pid)
                worker_[task] = *pid;
            // From here the pid decides and not the pending task: if worker 1 answers a wake-up of
            // task 0, the run is counted for worker 1.
            task = *pid == worker_[0] ? 0 : *pid == worker_[1] ? 1 : -1;
            // A candidate whose task is not known, for instance one that printed with no wake-up
            // pending, has no column to go in.
            if (task == -1) {
                odd_.push_back(l.text);
            } else {
                ++runs_[task];
                rows_.push_back({l.at, column_of_worker(task), "Sono..., date",
                                 column_of_dispatcher(), strf("psem[%d]", task)});
                note = strf(_("worker %d"), task);
            }
            // A wake-up vouches for one line; a further line without a pid is then odd.
            pending_task_ = -1;
        } else if (pending_task_ >= 0 && !l.text.starts_with("Sono il processo ")) {
            // date's line, the worker's text still in its buffer.
            const int task = pending_task_;
            // No pid was printed, so worker_[task] is left alone and the worker's title and role
            // stay general.
            ++runs_[task];
            rows_.push_back({l.at, column_of_worker(task), "date", column_of_dispatcher(),
                             strf("psem[%d]", task)});
            note = strf(_("worker %d's date; its text waits in its buffer"), task);
            pending_task_ = -1;
        } else {
            // A "Sono il processo" line whose pid is not among the candidates comes here too, even
            // with a task pending.
            odd_.push_back(l.text);
        }
        // Shown last, once the branches have settled the note; odd lines are shown as well.
        out_.output(l, note);
    }

    // For what the tour does or sees rather than reads. The time is counted from the program's
    // start, as in the lines' own times, so both kinds of row share one scale.
    void action(int column, std::string text) {
        rows_.push_back({steady::now() - p_.started(), column, std::move(text)});
    }

private:
    // date's line follows the pid at once, so of two pids that both fit
    // (12 and 123) the longer one is the worker's.
    std::optional<pid_t> worker_pid(const std::string& text) const {
        std::optional<pid_t> found;
        // The length of the best match so far. At 0 the first match is taken, and a later one
        // replaces it just when its prefix is longer. With no match, or no candidates, the result
        // is empty.
        size_t longest = 0;
        for (pid_t pid : candidates_) {
            const std::string start = "Sono il processo " + std::to_string(pid);
            if (text.starts_with(start) && start.size() > longest) {
                found = pid;
                longest = start.size();
            }
        }
        return found;
    }

    page& out_;
    const program& p_;
    bool ticker_;
    int ticks_ = 0;
    // The task of the last wake-up that no worker's line has answered yet, or -1.
    int pending_task_ = -1;
    // The workers' pids, in no order that tells their tasks; worker_ has them by task as their
    // texts reveal it.
    std::vector<pid_t> candidates_;
    pid_t worker_[2] = {-1, -1};
    int runs_[2] = {0, 0};
    std::vector<wake> wakes_;
    std::vector<std::string> odd_;
    std::vector<timeline_row> rows_;
};

// The workers' words in a tree: by task where their text has told which is
// which.
void add_worker_roles(std::map<pid_t, std::string>& roles, const schedule& s) {
    // Run this after the workers' lines have been taken: until a pid is matched to a task, its
    // role is the general one with psem[k].
    for (pid_t pid : s.workers())
        roles[pid] = pid == s.worker(0)   ? _("worker 0: WAIT(psem[0])")
                     : pid == s.worker(1) ? _("worker 1: WAIT(psem[1])")
                                          : _("a worker: WAIT(psem[k])");
}

// A timeline's title for a worker.
std::string worker_title(const schedule& s, int task) {
    return s.worker(task) == -1 ? strf(_("worker %d"), task)
                                : strf(_("worker %d %d"), task, s.worker(task));
}

// Every worker blocked reading its pipe.
bool workers_read(const std::vector<observe::proc_info>& procs, const schedule& s) {
    // The size is tested first, since all_of is true for an empty list and would report waiting
    // workers before any were set.
    return s.workers().size() == 2 &&
           std::all_of(s.workers().begin(), s.workers().end(),
                       [&](pid_t pid) { return state_in(procs, pid) == wait_state::pipe_read; });
}

// Direct children alone: a date started by a worker has the worker as its parent and is left out.
std::vector<pid_t> children(const std::vector<observe::proc_info>& procs, pid_t parent) {
    std::vector<pid_t> kids;
    for (const auto& p : procs)
        if (p.ppid == parent)
            kids.push_back(p.pid);
    return kids;
}

// The ticker is the child that catches SIGALRM.  Found so, and not by
// where it waits, a ticker that waits somewhere else than in sigsuspend is
// still driven, and the claims about it say where it waits.
bool catches_alarm(pid_t pid) {
    // If the signal set cannot be read it counts as empty, and the process is not taken for the
    // ticker.
    return observe::has_signal(observe::signal_set(pid, "SigCgt").value_or(0), SIGALRM);
}

// Waiting for a signal: in sigsuspend, as the ticker should, or in pause.
bool waits_for_signal(const std::vector<observe::proc_info>& procs, pid_t pid) {
    const auto state = state_in(procs, pid);
    return state == wait_state::sigsuspend || state == wait_state::pause;
}

// Quoted and parted by commas; empty when nothing was odd.
std::string odd_lines(const schedule& s) {
    std::string text;
    for (const auto& l : s.odd())
        text += (text.empty() ? "\"" : ", \"") + l + "\"";
    return text;
}

}  // namespace

void waker_sleep_lesson(page& out) {
    out.say(
        _("waker_sleep: a dispatcher and two workers.  The dispatcher's tick is its own\n"
        "sleep(1); task 0 is due every 5 ticks, task 1 every 7.  When a task is due the\n"
        "dispatcher prints \"SVEGLIO il processo K al tempo T\" and puts a token into\n"
        "that worker's pipe semaphore; the worker, blocked reading its pipe, wakes,\n"
        "prints \"Sono il processo PID\" and runs date.\n"
        "\n"
        "The worker's text has no line end: it stays in the worker's buffer until the\n"
        "worker flushes it.  The suite's workers flush it before date, so their pid\n"
        "stands right before date's line; a worker that does not shows date's line\n"
        "alone, and its texts come later, several at once, when its buffer fills.\n"
        "\n"
        "Watch: four seconds of silence, then tick 5 wakes worker 0 and tick 7 worker 1.\n"
        "The tour shows this one cycle at its own pace (ticks cannot be driven here).\n"
        "stdout is line buffered only on a terminal, so it runs on one of its own.\n"
        "\n"
        "By hand, mind the shell: it waits for the dispatcher, so kill -STOP of the\n"
        "dispatcher gives the terminal back to the shell, and after kill -CONT the\n"
        "program goes on in the background, out of Ctrl-C's reach until fg brings it\n"
        "back (or end it with kill -- -PID, the dispatcher's pid, which is also its\n"
        "process group's)."));
    out.command("build/bin/waker_sleep", _("Ctrl-C ends all three"));
    out.command(ps_by_name("waker_sleep"), _("who waits where"));
    out.command("kill -STOP <dispatcher>; kill -CONT <dispatcher>",
                _("the schedule pauses, no catch-up; then fg"));

    out.step(_("On a terminal of its own:"));
    auto w = program::start("waker_sleep", {.out = output::terminal});
    // No ticker here: the dispatcher takes column 0, and its wake-up rows carry the tempo because
    // no tick row shows it.
    schedule s(out, w, false);
    auto start = settle(
        {&w},
        [&](const auto& procs) {
            // Looked up afresh for each snapshot, as the workers may not have been started yet.
            // The test for two kids guards the two indexes below.
            auto kids = children(procs, w.pid());
            return procs.size() == 3 && kids.size() == 2 &&
                   state_in(procs, w.pid()) == wait_state::sleeping &&
                   state_in(procs, kids[0]) == wait_state::pipe_read &&
                   state_in(procs, kids[1]) == wait_state::pipe_read;
        },
        5s);
    // Done before the first line is read, so that the pid in worker 0's first text can be
    // recognised.
    s.set_workers(children(start.procs, w.pid()));
    out.check(start.as_wanted,
              _("at the start the dispatcher sleeps and both workers are blocked reading a pipe"));
    out.say(_("Ticks 1 to 4 wake nobody: silence."), 4);

    const auto five = s.next(w, _("the wake-up of tick 5"), 10s);
    // The line is parsed a second time for the check. If it is something else the result is empty,
    // which the condition tests before looking inside.
    const auto five_wake = parse_wake(five.text);
    out.found(strf(_("%.1f s"), seconds(five.at)));
    // Five sleep(1) end no sooner than five seconds after the start; "about"
    // leaves room for a busy machine, not for a tick more.
    check_timed(out, w.started(), five.at >= 4500ms && five.at <= 6500ms && five_wake && five_wake->task == 0 &&
                  five_wake->tempo == 5,
              _("about five seconds of silence, then \"SVEGLIO il processo 0 al tempo 5\""),
              strf(_("\"%s\" at %.2f s"), five.text.c_str(), seconds(five.at)));
    // The worker's line has to be read before the next wake-up; otherwise seven would hold this
    // line.
    s.next(w, _("worker 0's line"), 5s);
    const auto seven = s.next(w, _("the wake-up of tick 7"), 5s);
    const auto seven_wake = parse_wake(seven.text);
    // Measured from tick 5, not from the start, so a delay in the first five ticks does not count
    // here. Two seconds are due; tick 6 passes in silence.
    check_timed(out, w.started(), seven.at - five.at >= 1200ms && seven.at - five.at < 4s && seven_wake &&
                  seven_wake->task == 1,
              _("two ticks later \"SVEGLIO il processo 1 al tempo 7\""),
              strf(_("\"%s\" %.2f s after tick 5"), seven.text.c_str(), seconds(seven.at - five.at)));
    s.next(w, _("worker 1's line"), 5s);
    // The pid before date's line is the suite's choice (its workers flush
    // their text); what the program must do is one run per wake-up.
    out.check(s.worker_runs(0) == 1 && s.worker_runs(1) == 1,
              _("each wake-up made one run of its worker: date's line, after the pid of that "
                "worker where its text came"),
              odd_lines(s));

    auto after = settle(
        {&w},
        [&](const auto& procs) {
            // Exactly three processes: while a worker's date is still running there are more, and
            // settle goes on waiting.
            return procs.size() == 3 && state_in(procs, w.pid()) == wait_state::sleeping &&
                   workers_read(procs, s);
        },
        5s);
    std::map<pid_t, std::string> after_roles{{w.pid(), _("dispatcher: sleep(1)")}};
    add_worker_roles(after_roles, s);
    out.tree(strf(_("After tick 7 (process group %d):"), w.pid()), after.procs, after_roles);
    out.check(after.as_wanted,
              _("between wake-ups the dispatcher sleeps and the workers are blocked reading "
              "their pipes"));
    // These close each column with the state the program was expected to settle in, at the present
    // moment.
    s.action(s.column_of_dispatcher(), _("sleeping"));
    s.action(s.column_of_worker(0), _("reading psem[0]"));
    s.action(s.column_of_worker(1), _("reading psem[1]"));
    out.timeline({strf(_("dispatcher %d"), w.pid()), worker_title(s, 0), worker_title(s, 1)},
                 s.rows());

    out.measured(strf(_("task 0 woken at %.1f s (tick 5), task 1 at %.1f s (tick 7); in between "
                      "the dispatcher slept and the workers were blocked reading their pipes."),
                      seconds(five.at), seconds(seven.at)));
}

void waker_alarm_lesson(page& out) {
    out.say(
        _("waker_alarm: the same dispatcher and workers, plus a ticker process.  The\n"
        "ticker arms alarm(1) and waits in sigsuspend; its SIGALRM handler prints \"tick\"\n"
        "and puts a token into the semaphore clock.  The dispatcher takes one token per\n"
        "tick and runs the dispatch step: tick 5 wakes worker 0, tick 7 worker 1.\n"
        "\n"
        "Watch: a tick a second.  A SIGALRM sent to the ticker from outside is one more\n"
        "tick at once, so after the first tick the tour drives the rest.  Ticks that the\n"
        "dispatcher has not taken wait in clock: stop the dispatcher, tick, continue\n"
        "it, and it runs one step per stored tick, back to back.\n"
        "\n"
        "Standard signals are not counted: a SIGALRM that comes while another is still\n"
        "pending merges with it, so two kill -ALRM sent back to back may make a single\n"
        "tick.  The tour sends the next one only once the last has had its effect.  No\n"
        "tick is lost once its token is in clock; a SIGALRM merged while pending never\n"
        "became a tick.  By hand, mind the shell: kill -STOP of the dispatcher, the\n"
        "process the shell waits for, gives the terminal back to the shell, and after\n"
        "kill -CONT Ctrl-C no longer reaches the program until fg brings it back."));
    out.command("build/bin/waker_alarm", _("Ctrl-C ends all four"));
    out.command(ps_by_name("waker_alarm"), _("the ticker waits in sigsuspend"));
    out.command(strf("kill -ALRM <%s>", _("ticker")), _("one more tick, at once"));
    out.command("kill -STOP <dispatcher>; kill -CONT <dispatcher>",
                _("ticks queue, then run back to back; then fg"));
    out.command(strf("kill <%s>", _("ticker")), _("the schedule falls silent for good"));

    out.step(_("On a terminal of its own:"));
    auto w = program::start("waker_alarm", {.out = output::terminal});
    // With a ticker, "tick" lines are counted and each wake-up is held against that count.
    schedule s(out, w, true);
    // This tick comes from the ticker's own alarm. It is read before the tour sends a signal, so
    // the timing shows the program's pace and not the tour's.
    const auto first = s.next(w, _("the first \"tick\""), 5s);
    check_timed(out, w.started(), first.text == "tick" && first.at >= 500ms && first.at < 3s,
              _("the first \"tick\" about a second after the start"),
              strf(_("\"%s\" at %.2f s"), first.text.c_str(), seconds(first.at)));

    // Filled in by the condition below and used through the rest of the lesson; they keep what the
    // last full look found.
    pid_t ticker = -1;
    std::vector<pid_t> workers;
    auto waiting = settle(
        {&w},
        [&](const auto& procs) {
            auto kids = children(procs, w.pid());
            if (procs.size() != 4 || kids.size() != 3 ||
                state_in(procs, w.pid()) != wait_state::pipe_read)
                return false;
            // The condition may run many times. Without this reset the workers of an earlier look
            // would stay in the list and it would grow past two.
            ticker = -1;
            workers.clear();
            for (pid_t k : kids) {
                // Asked before the pipe test, so a ticker that happens to be blocked on a pipe is
                // not counted as a worker.
                if (catches_alarm(k))
                    ticker = k;
                else if (state_in(procs, k) == wait_state::pipe_read)
                    workers.push_back(k);
            }
            return ticker != -1 && workers.size() == 2 && waits_for_signal(procs, ticker);
        },
        5s);
    // Missing pids are given as -1, which belongs to no process, so an incomplete set of workers
    // can still be shown without indexing past the end.
    out.tree(strf(_("Between ticks (process group %d):"), w.pid()), waiting.procs,
             {{w.pid(), _("dispatcher: WAIT(clock)")},
              {ticker, _("ticker")},
              {workers.empty() ? -1 : workers[0], _("a worker: WAIT(psem[k])")},
              {workers.size() < 2 ? -1 : workers[1], _("a worker: WAIT(psem[k])")}});
    // Stricter than the wait above, which also accepts pause: such a ticker can be driven, but
    // this claim then fails and says where it waits.
    out.check(waiting.as_wanted && state_in(waiting.procs, ticker) == wait_state::sigsuspend,
              _("the ticker waits in sigsuspend; the dispatcher and the workers are blocked "
                "reading their pipes"),
              ticker == -1 ? _("no child catches SIGALRM")
                           : strf(_("the ticker (the child that catches SIGALRM) %s"),
                                  wait_words(state_in(waiting.procs, ticker))));
    // Going on is not possible: kill with pid -1 would signal every process the tour may signal,
    // and the lambdas below index both workers.
    if (ticker == -1 || workers.size() != 2)
        throw broken{_("without the ticker's pid the tour cannot drive the ticks")};
    // Late enough and still early enough: tick 1 wakes nobody, and lines that have come meanwhile
    // are not yet read.
    s.set_workers(workers);

    // At rest: the ticker waits for an alarm, the others for a token.  The
    // tour sends the next SIGALRM only then, so that every tick has had its
    // whole effect (a worker's line and date) before the next one comes.
    auto at_rest = [&](const std::vector<observe::proc_info>& procs) {
        // A due tick passes through these states one after another, so all four must be seen
        // waiting in the same snapshot.
        return waits_for_signal(procs, ticker) &&
               state_in(procs, w.pid()) == wait_state::pipe_read &&
               state_in(procs, workers[0]) == wait_state::pipe_read &&
               state_in(procs, workers[1]) == wait_state::pipe_read;
    };
    auto one_tick = [&] {
        // Returns when a new "tick" has been read, which shows that the handler ran, so the next
        // SIGALRM does not merge with this one. More than before is enough, as the ticker's own
        // alarm may add a tick. It needs nothing of the dispatcher and works while that is
        // stopped.
        const int before = s.ticks();
        kill(ticker, SIGALRM);
        s.read_until(w, [&] { return s.ticks() > before; }, _("the tick's \"tick\""), 5s);
    };
    auto rest = [&] {
        // First the lines, then the states: a worker's line can be read while its date is still
        // ending. Not to be called with the dispatcher stopped, since it could not return to its
        // pipe read.
        s.read_until(w, [&] { return s.caught_up(); }, _("the tick's wake-ups"), 5s);
        if (!settle({&w}, at_rest, 5s).as_wanted)
            throw broken{_("the scheduler did not come to rest after a tick")};
    };

    out.command(strf("kill -ALRM %d", ticker),
                _("the tour's ticks, up to tick 7"));
    // rest comes before the tick, so the first turn also waits for tick 1 to be finished. The
    // count is read from the output, so a tick of the ticker's own shortens the loop.
    while (s.ticks() < last_driven_tick) {
        rest();
        one_tick();
    }
    // The loop ends with the last "tick" line; its wake-ups still have to be read, or they would
    // be mixed up with those after the stop.
    rest();

    out.command(strf("kill -STOP %d", w.pid()), _("the dispatcher stops; the ticker goes on"));
    // Sent to the one process, not to its group: the ticker must go on filling clock.
    kill(w.pid(), SIGSTOP);
    // kill returns before the stop has taken hold. A tick sent too soon could still be dispatched
    // and would not be stored.
    if (!out.check(observe::wait_for_state(w.pid(), wait_state::stopped, 5s),
                   _("the dispatcher is stopped")))
        throw broken{_("the dispatcher did not stop")};
    s.action(s.column_of_dispatcher(), _("stopped"));
    const int at_stop = s.ticks();
    // With the stop at tick 7 this is 7 + 3 = 10, where task 0 is due.
    int target = at_stop + ticks_queued;
    // The last stored tick must wake somebody, since a silent one would leave no line to show that
    // it was taken. A target of 9 would move on to 10.
    while (!due(target, 0) && !due(target, 1))
        ++target;
    // The wake-ups from this index on belong to the stored ticks.
    const size_t wakes_before = s.wakes().size();
    // No rest between these: the dispatcher takes nothing now, so the wait for its pipe read would
    // fail.
    while (s.ticks() < target)
        one_tick();
    const int queued = s.ticks() - at_stop;
    out.check(s.wakes().size() == wakes_before,
              strf(ngettext("%d tick while it was stopped, and not a word from it",
                            "%d ticks while it was stopped, and not a word from it", queued),
                   queued));
    auto stopped = settle(
        {&w},
        [&](const auto& procs) {
            return state_in(procs, w.pid()) == wait_state::stopped &&
                   waits_for_signal(procs, ticker) &&
                   state_in(procs, workers[0]) == wait_state::pipe_read &&
                   state_in(procs, workers[1]) == wait_state::pipe_read;
        },
        5s);
    std::map<pid_t, std::string> stopped_roles{{w.pid(), _("dispatcher")}, {ticker, _("ticker")}};
    add_worker_roles(stopped_roles, s);
    out.tree(strf(ngettext("With %d tick waiting in clock:", "With %d ticks waiting in clock:",
                           queued),
                  queued),
             stopped.procs, stopped_roles);
    out.check(stopped.as_wanted, _("the dispatcher stopped, the ticker still waiting for alarms"));

    out.command(strf("kill -CONT %d", w.pid()), _("one dispatch step per stored tick"));
    // Taken before the signal, so that the time needed can come out a little too long but not too
    // short.
    const auto continued = steady::now() - w.started();
    kill(w.pid(), SIGCONT);
    s.action(s.column_of_dispatcher(), _("continued"));
    // The wake-ups the stored ticks should give, in tick order and by task within a tick: for
    // ticks 8, 9 and 10 it is one, task 0 at tempo 10.
    std::vector<wake> expected;
    for (int t = at_stop + 1; t <= target; ++t)
        for (int task = 0; task < 2; ++task)
            if (due(t, task))
                expected.push_back({task, t});
    std::optional<steady::duration> caught_up;
    s.read_until(
        w,
        [&] {
            // This runs after each line is taken, so at the first call with enough wake-ups the
            // last row is the one of the wake-up that completed them. Looked up later, it would be
            // the worker's row.
            if (!caught_up && s.wakes().size() >= wakes_before + expected.size())
                caught_up = s.rows().back().at - continued;
            // The wake-ups alone are not the end: the workers' lines must be read too, or they
            // would turn up in the next step.
            return s.caught_up() && s.ticks() >= target;
        },
        _("the stored ticks' wake-ups"), 5s);
    // Whole milliseconds, rounded up: "within 0 ms" would say it took no time.
    const double caught_up_ms =
        caught_up ? std::max(1.0, std::ceil(1000 * seconds(*caught_up))) : -1.0;
    // Also guards the comparison below, which indexes as many wake-ups as were expected.
    bool as_expected = s.wakes().size() >= wakes_before + expected.size();
    {
        std::string burst;
        for (size_t k = wakes_before; k < s.wakes().size(); ++k)
            burst += strf("%s\"SVEGLIO il processo %d al tempo %d\"", burst.empty() ? "" : ", ",
                          s.wakes()[k].task, s.wakes()[k].tempo);
        // The stored ticks that wake nobody are taken without a word.
        std::string silent;
        int silent_ticks = 0;
        // For ticks 8 to 10 this collects "8, 9", and silent_ticks, which is 2, picks the plural
        // form.
        for (int t = at_stop + 1; t <= target; ++t)
            if (!due(t, 0) && !due(t, 1)) {
                silent += (silent.empty() ? "" : ", ") + std::to_string(t);
                ++silent_ticks;
            }
        if (silent_ticks != 0)
            burst = strf(ngettext("tick %s taken silently, then %s", "ticks %s taken silently, then %s",
                                  static_cast<unsigned long>(silent_ticks)),
                         silent.c_str(), burst.c_str());
        out.found(caught_up ? strf(_("%s, within %.0f ms"), burst.c_str(), caught_up_ms) : burst);
    }
    // Both must match one by one, in order; the loop stops at the first difference and does not
    // start if there are too few.
    for (size_t k = 0; as_expected && k < expected.size(); ++k)
        as_expected = s.wakes()[wakes_before + k].task == expected[k].task &&
                      s.wakes()[wakes_before + k].tempo == expected[k].tempo;
    // At their usual pace three ticks need about three seconds, so less than 1.5 s shows that they
    // had been stored.
    check_timed(out, w.started(), as_expected && caught_up && *caught_up < 1500ms,
              strf(_("on continue the stored ticks ran back to back: tick %d's wake-up came at "
                   "once"),
                   target),
              caught_up ? strf(_("%.2f s after kill -CONT"), seconds(*caught_up)) : "");
    // Covers the whole run so far, the driven ticks as well as the stored ones.
    out.check(s.odd().empty(),
              _("every wake-up came on its own tick (5, 7, 10, ...) after that tick's \"tick\", "
              "and woke its own worker"),
              odd_lines(s));

    // The ticker's end: the dispatcher never sees end of file on clock (it
    // holds the write end itself) and never collects the ticker.
    rest();
    // The rest before it sees to it that no wake-up is half done when the ticker goes.
    out.command(strf("kill %d", ticker), _("the ticker ends; nobody collects it"));
    kill(ticker, SIGTERM);
    s.action(0, _("killed"));
    auto orphaned = settle(
        {&w},
        [&](const auto& procs) {
            // A process that has ended stays listed as a zombie until its parent waits for it, so
            // this state shows both that the ticker ended and that it was not collected.
            return state_in(procs, ticker) == wait_state::zombie &&
                   state_in(procs, w.pid()) == wait_state::pipe_read &&
                   state_in(procs, workers[0]) == wait_state::pipe_read &&
                   state_in(procs, workers[1]) == wait_state::pipe_read;
        },
        5s);
    // The silence counts from here, on the same scale as the lines' times.
    const auto quiet_from = steady::now() - w.started();
    std::map<pid_t, std::string> orphaned_roles{{w.pid(), _("dispatcher: WAIT(clock)")},
                                                {ticker, _("ticker")}};
    add_worker_roles(orphaned_roles, s);
    out.tree(_("With the ticker gone:"), orphaned.procs, orphaned_roles);
    out.found(strf(_("the ticker, %d: %s"), ticker,
                   wait_words(state_in(orphaned.procs, ticker))),
              1);
    out.check(orphaned.as_wanted,
              _("the ticker is a zombie that its parent never collects; the dispatcher and the "
              "workers wait in their pipe reads for good"));
    // Silence is shown by waiting for it, a little longer than a tick.  A
    // line already on its way when the ticker died arrives at once.
    constexpr auto silence = 1500ms;
    // Lines up to this long after quiet_from are not held against the program.
    constexpr auto in_flight = 200ms;
    size_t late = 0;
    // The end is fixed once, so a line that comes does not lengthen the watch; when no line comes
    // in the time left, the loop ends.
    for (auto until = steady::now() + silence; steady::now() < until;) {
        auto l = w.next_line(until - steady::now());
        if (!l)
            break;
        // Recorded and shown even when it is within the allowance, so nothing that came is missing
        // from the output.
        s.take(*l);
        // The comparison adds 1 for a line past the allowance and 0 for one within it.
        late += l->at > quiet_from + in_flight;
    }
    check_timed(out, w.started(), late == 0, strf(_("no tick and no wake-up for %.1f s: the schedule has fallen silent"),
                              seconds(silence)),
              strf(ngettext("%zu line came", "%zu lines came", late), late));

    // Ticker, dispatcher, worker 0, worker 1: the order of columns 0 to 3 that the schedule used
    // for its rows.
    out.timeline({strf(_("ticker %d"), ticker), strf(_("dispatcher %d"), w.pid()),
                  worker_title(s, 0), worker_title(s, 1)},
                 s.rows());

    // With the stop at tick 7 and the target at 10, this reports 3 ticks queued, tempo 8 to 10.
    out.measured(strf(_("first tick after %.1f s; ticks 2 to %d driven with SIGALRM; %d ticks queued "
                      "in clock while the dispatcher was stopped, dispatched back to back "
                      "within %.0f ms of kill -CONT (tempo %d to %d); with the ticker dead, silence."),
                      seconds(first.at), last_driven_tick, queued, caught_up_ms, at_stop + 1,
                      target));
}

}  // namespace tour
