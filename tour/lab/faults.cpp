// The fault lessons: each fault that a program avoids, made to happen and
// measured, with the sound program beside it.
//
// Where a fault's window is narrow, the lesson widens it on purpose and says
// how: the counter cycle's variant sleeps between its read and its write;
// the pause ticker is held by the tour, with ptrace, right after alarm(1)
// returns until its alarm has fired; the real ticker is held stopped while
// several SIGALRMs are sent.  Nothing here depends on luck: each fault shows
// in every run, on two cores as on many.
#include "tour/lab/faults.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>

#include <signal.h>
#include <unistd.h>

#include "observe/trace.hpp"
#include "tour/lessons/counter.hpp"
#include "tour/lessons/spawnloop.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::tracer;
using observe::wait_state;

// ---------------------------------------------------------------- counter file

// One run of a counter program in a fresh directory, seqno holding 0.
struct counter_run {
    // Output lines in the order they were read. Their number is checked against 2 *
    // counterrace_cycles, that is 200 for two processes of 100 cycles each.
    std::vector<observe::line> lines;
    // Parsed from lines by cycles_of. The lesson uses one index k for both vectors, so cycles[k]
    // has to describe lines[k]; a change in either order would mark the wrong lines as read twice.
    std::vector<cycle_line> cycles;
    // Cycles counted for each process id. The map's size is therefore the number of processes that
    // printed at least one parsed cycle.
    std::map<int, int> per_pid;
    // The raw text of the number file once the run is over, kept beside final_number so that a
    // file without a number can still be shown as it stands.
    std::string after;
    // Empty when the file does not begin with a number, which keeps that case apart from a file
    // that really holds 0.
    std::optional<int> final_number;
};

// Runs one counter program to its end and gathers what the checks need. The order is fixed: write
// the start number, run, read the pipe to its end, wait until no process is left, and only then
// read the file. An earlier read of the file could miss a process's last write.
counter_run run_counter(std::string_view name, std::vector<std::string> args = {}) {
    // Declared before the program handle, so it is destroyed after it: the directory outlives the
    // handle of the program that works in it. Each call has its own, so the repeated runs cannot
    // see one another's number.
    observe::temp_dir here;
    write_start(here.path());
    auto c = program::start(name, {.args = std::move(args), .out = output::pipe, .dir = here.path()});
    // Both processes hold the pipe: the output ends when the second one has.
    if (!c.read_to_end(30s))
        cannot(strf(_("%.*s did not end within 30 s"), static_cast<int>(name.size()),
                    name.data()));
    counter_run run;
    c.wait_exit(10s);  // reaps it; what the lesson looks at is the lines and the file
    // Reaping the started process says nothing about the second one. This waits until neither is
    // alive, so that the file is not read under a process still running.
    observe::wait_until([&] { return c.live_processes().empty(); }, 10s);
    check_stop();
    run.lines = c.lines();
    run.cycles = cycles_of(run.lines);
    for (const auto& cycle : run.cycles)
        ++run.per_pid[cycle.pid];
    // Has to be read before the return, since the temporary directory is local to this call and
    // goes away with it.
    run.after = file_text(here.path() / counterrace_file);
    int n = 0;
    // sscanf returns 1 only when it converted a number: "200\n" gives 200, while an empty file
    // gives EOF and plain words give 0, and both leave final_number empty.
    if (std::sscanf(run.after.c_str(), "%d", &n) == 1)
        run.final_number = n;
    return run;
}

// The line total alone is not enough: 120 cycles of one process and 80 of the other also make 200
// lines. So the run must show exactly two process ids, and each must have counterrace_cycles
// cycles.
bool hundred_each(const counter_run& run) {
    return run.lines.size() == 2 * counterrace_cycles && run.per_pid.size() == 2 &&
           std::all_of(run.per_pid.begin(), run.per_pid.end(),
                       [](const auto& entry) { return entry.second == counterrace_cycles; });
}

// The numbers read by two cycles of different processes, in order.
std::vector<int> read_by_both(const counter_run& run) {
    // A set of process ids for each number, so one process reading a number twice counts once. If
    // processes 10 and 11 both read 5, the entry is {10, 11} and 5 is reported; if 10 alone read
    // it twice, the entry has size 1 and is left out.
    std::map<int, std::set<int>> readers;
    for (const auto& c : run.cycles)
        readers[c.seqno].insert(c.pid);
    // Filled in the map's key order, so the numbers rise and front() is the smallest number both
    // processes read.
    std::vector<int> both;
    for (const auto& [number, pids] : readers)
        if (pids.size() == 2)
            both.push_back(number);
    return both;
}

// ---------------------------------------------------------------- holding a process

bool pending(pid_t pid, int sig) {
    // Linux keeps two pending sets: SigPnd for signals sent to one thread, ShdPnd for those sent
    // to the whole process, as kill does. Both are joined, so either way of sending is seen. A set
    // that cannot be read counts as empty.
    return observe::has_signal(observe::signal_set(pid, "SigPnd").value_or(0) |
                                   observe::signal_set(pid, "ShdPnd").value_or(0),
                               sig);
}

// Reads the mask of signals held back from delivery. With no readable set the answer is false, as
// for an empty mask.
bool blocked(pid_t pid, int sig) {
    return observe::has_signal(observe::signal_set(pid, "SigBlk").value_or(0), sig);
}

// The signal-set lines of /proc/PID/status that a lesson points at, with the
// signals each one holds named.
void show_signal_sets(page& out, pid_t pid, std::initializer_list<const char*> names) {
    std::string text;
    for (const char* name : names) {
        // A set that cannot be read is left out of the listing, so it is not mistaken for one that
        // holds nothing, which is shown as "(none)".
        const auto set = observe::signal_set(pid, name);
        if (!set)
            continue;
        std::string held;
        // The mask has 64 bits, and signal n stands at bit n - 1. SIGALRM is 14 on Linux, so alone
        // it shows as 0000000000002000.
        for (int sig = 1; sig <= 64; ++sig)
            if (observe::has_signal(*set, sig)) {
                // Null for a number that has no abbreviation, as with the real-time signals; those
                // are listed by their number instead.
                const char* abbrev = sigabbrev_np(sig);
                held += (held.empty() ? "" : " ") +
                        (abbrev != nullptr ? "SIG" + std::string(abbrev) : std::to_string(sig));
            }
        text += strf("      %s:  %016llx  %s\n", name, static_cast<unsigned long long>(*set),
                     held.empty() ? _("(none)") : held.c_str());
    }
    // Joins the names into one grep pattern, so ShdPnd and SigBlk become "ShdPnd|SigBlk". The
    // string the lambda returns is a temporary that lives until the whole expression ends, so the
    // pointer from c_str() stays valid while strf uses it.
    out.command(strf("grep -E '%s' /proc/%d/status", [&] {
                         std::string alternatives;
                         for (const char* name : names)
                             alternatives += (alternatives.empty() ? "" : "|") + std::string(name);
                         return alternatives;
                     }().c_str(),
                     pid));
    if (!text.empty()) {
        // Drops the newline after the last row. The test above is needed because pop_back on an
        // empty string is undefined.
        text.pop_back();
        out.plain(text);
    }
}

// A process held right after its alarm(1) returns: the tour traces it with
// ptrace, lets every other call and every signal pass as they come, and keeps
// it stopped there, as a debugger's "catch syscall" does.
observe::tracer::hold_fn at_return_of_alarm(pid_t pid) {
    // The pid is captured by value because the returned function is used after this call has
    // ended. Testing for the exit from the call matters: at its entry the alarm is not armed yet,
    // and a process held there would wait for an alarm that cannot fire.
    return [pid](const observe::syscall_stop& s) {
        return s.pid == pid && !s.entry && observe::is_alarm_call(s.call);
    };
}

// The lines that came within the time, "tick" or not.
std::vector<observe::line> lines_within(program& p, steady::duration time) {
    std::vector<observe::line> came;
    // The end time is fixed once and each read gets only what is left of it, so a program that
    // keeps printing cannot stretch the wait.
    for (auto until = steady::now() + time; steady::now() < until;) {
        auto l = p.next_line(until - steady::now());
        if (!l)
            break;
        came.push_back(*l);
    }
    check_stop();
    return came;
}

// Counts exact matches only; a line with anything before or after "tick" is not a tick.
size_t ticks_in(const std::vector<observe::line>& lines) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.text == "tick"; }));
}

// The next "tick" within the timeout, other lines shown on the way.
std::optional<observe::line> next_tick(page& out, program& p, steady::duration timeout,
                                       std::string_view note = {}) {
    // One deadline for the whole search. Passing the full timeout to each read would let other
    // lines put off the end again and again.
    const auto deadline = steady::now() + timeout;
    while (auto l = p.next_line(deadline - steady::now())) {
        // The note explains the tick, so other lines that come before it are printed without one.
        out.output(*l, l->text == "tick" ? note : std::string_view{});
        if (l->text == "tick")
            return l;
    }
    check_stop();
    return std::nullopt;
}

// waker_alarm's processes in the words of its own lesson: the dispatcher,
// the workers in the order it made them (worker 0 first), the ticker.
std::map<pid_t, std::string> waker_roles(const std::vector<observe::proc_info>& procs,
                                         pid_t dispatcher, pid_t ticker) {
    // Pointers into procs, which spares copying the records; they are used only inside this call,
    // while the caller's vector stands.
    std::vector<const observe::proc_info*> workers;
    for (const auto& p : procs)
        if (p.ppid == dispatcher && p.pid != ticker)
            workers.push_back(&p);
    // Puts the workers in the order of their making. Two made close together can carry the same
    // start time, and then the lower pid goes first, so the roles do not depend on the order of
    // the snapshot.
    std::sort(workers.begin(), workers.end(), [](const auto* a, const auto* b) {
        return a->start_time != b->start_time ? a->start_time < b->start_time : a->pid < b->pid;
    });
    std::map<pid_t, std::string> roles = {{dispatcher, _("dispatcher: WAIT(clock)")},
                                          {ticker, _("ticker")}};
    // N_ only marks the texts for the translation catalogue, since the array holds plain literals.
    // The translation itself is done by gettext in the loop below.
    const char* words[] = {N_("worker 0: WAIT(psem[0])"), N_("worker 1: WAIT(psem[1])")};
    // The second bound keeps k inside words, which has two entries, should a snapshot hold more
    // children.
    for (size_t k = 0; k < workers.size() && k < 2; ++k)
        roles[workers[k]->pid] = gettext(words[k]);
    return roles;
}

// waker_alarm's ticker: the dispatcher's child that waits in sigsuspend.
pid_t find_ticker(const program& w) {
    // Stays -1 until a child is seen in sigsuspend, and that value is what the test after settle
    // looks for.
    pid_t ticker = -1;
    settle(
        {&w},
        [&](const auto& procs) {
            // settle can call this for several snapshots, so the candidate is cleared each time;
            // otherwise a child picked in an earlier look would survive into a later one where it
            // no longer fits.
            ticker = -1;
            int children = 0;
            for (const auto& p : procs)
                if (p.ppid == w.pid()) {
                    ++children;
                    if (observe::state_of(p) == wait_state::sigsuspend)
                        ticker = p.pid;
                }
            // Four processes with three children of the first: two workers and the ticker. Asking
            // for the full count keeps the lesson from going on while the dispatcher is still
            // forking.
            return procs.size() == 4 && children == 3 && ticker != -1;
        },
        5s);
    if (ticker == -1)
        cannot(_("waker_alarm's ticker was not found waiting in sigsuspend"));
    return ticker;
}

// Time on the program's own clock, counted from its start. The lessons subtract it from a line's
// time stamp, so both must have the same origin.
steady::duration since(const program& p) { return steady::now() - p.started(); }

// Sends the ticker a SIGALRM and holds it right after the alarm(1) its loop
// makes next, until that alarm has fired: pending, as /proc shows it.  Says
// whether it fired within the time; the two texts say what did not come.
bool hold_past_alarm(page& out, program& p, pid_t ticker, tracer& hold,
                     const std::string& not_back, const std::string& no_tick) {
    out.command(strf("kill -ALRM %d", ticker), _("a tick; then held at alarm(1)"));
    // The ticker is waiting at this point, so the signal wakes it without waiting for its own
    // alarm. It ticks, goes round its loop and reaches the alarm(1) where the hold catches it.
    kill(ticker, SIGALRM);
    if (!hold.run_until(at_return_of_alarm(ticker), 5s))
        cannot(not_back);
    // The tick caused by kill is taken out of the output here, while the ticker is held. The next
    // tick a caller reads after let_go can then be put down to the alarm that fired during the
    // hold.
    if (!next_tick(out, p, 5s))
        cannot(no_tick);
    // The timer runs in the kernel and goes on while the process is stopped, so the alarm fires
    // about a second later and stays pending, as a stopped process cannot handle it. Three seconds
    // leave room for that. A miss is returned, not raised, so that the caller reports it as a
    // failed check.
    const bool fired = observe::wait_until([&] { return pending(ticker, SIGALRM); }, 3s);
    check_stop();
    return fired;
}

// Lets the held process go on; when it did, since p started.
steady::duration let_go(page& out, const program& p, tracer& hold) {
    out.command(_("(the tour lets it go)"));
    // Taken before the release. Taken after it, a quick tick could bear an earlier time than the
    // release and give a negative delay.
    const auto released = since(p);
    hold.release_all();
    return released;
}

double milliseconds(steady::duration d) {
    // At least 1, so that a delay of 0.3 ms is not printed as 0 by the "%.0f" of the summary.
    return std::max(1.0, std::chrono::duration<double, std::milli>(d).count());
}

}  // namespace

// ---------------------------------------------------------------- lessons

void lost_update_lesson(page& out) {
    // Three experiments follow: the widened variant once, the same program unwidened twenty times,
    // and the program with its semaphore once. All go through run_counter, so they are judged by
    // the same figures, and the closing summary draws on all three.
    out.say(_("counterrace_nolock is counterrace without its semaphore me: the same two\n"
              "processes, 100 cycles each, read the number in \"seqno\", print it and\n"
              "write it back plus one, but nothing keeps the other process out between a\n"
              "read and its write.\n"
              "\n"
              "The window between the read and the write is always there, only a few\n"
              "microseconds wide.  To show what it does in every run, the variant sleeps\n"
              "two milliseconds inside it, as a teacher would slow a race down to watch it;\n"
              "then it runs unwidened a number of times, to show how rare the real race is.\n"
              "\n"
              "Watch: when both processes read the same number, both write the same next\n"
              "one, and one of the two updates is lost.  The file ends short of 200, and\n"
              "two lines show the same number."));
    out.command("echo 0 > seqno && build/bin/lab/counterrace_nolock",
                _("200 lines, some numbers twice"));
    out.command("cat seqno", _("short of 200"));
    out.command("build/bin/lab/counterrace_nolock | awk '{print $NF}' | sort -n | uniq -d",
                _("the numbers read twice"));

    show_changes(out, "tour/lab/variants/counterrace_nolock.cpp", "counterrace/counterrace.cpp",
                 _("the semaphore me, the check that seqno is a regular file, the signals held "
                   "back in the cycle, and most of the error handling"));

    out.step(_("counterrace_nolock, seqno holding \"0\\n\", into a pipe:"));
    const auto faulty = run_counter("lab/counterrace_nolock");
    const auto both = read_by_both(faulty);
    // The first lines, then the first number that both processes read.
    constexpr size_t head = 4;
    // Indexes of the lines to print. The set keeps them rising and free of repeats, so a line that
    // is both among the first four and a double read is printed once.
    std::set<size_t> shown_lines;
    for (size_t k = 0; k < std::min(head, faulty.lines.size()); ++k)
        shown_lines.insert(k);
    // The first number that both processes read, if any did.
    const bool any_twice = !both.empty();
    // 0 is only a filler when there was no double read, yet it is also a number that both
    // processes can read at the start. Every use therefore tests any_twice first.
    const int twice = any_twice ? both.front() : 0;
    for (size_t k = 0; any_twice && k < faulty.cycles.size() && k < faulty.lines.size(); ++k)
        if (faulty.cycles[k].seqno == twice)
            shown_lines.insert(k);
    size_t last_shown = 0;
    bool first = true;
    for (size_t k : shown_lines) {
        // Reports the gap between two shown lines. With indexes 3 and 10 shown in turn, 10 - 3 - 1
        // = 6 lines, 4 to 9, were left out.
        if (!first && k > last_shown + 1)
            out.elided(strf(ngettext("... %zu line ...", "... %zu lines ...", k - last_shown - 1),
                            k - last_shown - 1));
        const bool is_twice =
            any_twice && k < faulty.cycles.size() && faulty.cycles[k].seqno == twice;
        out.output(faulty.lines[k], is_twice ? _("the same number") : "");
        last_shown = k;
        first = false;
    }
    // The lines after the last one shown: of 200, with index 10 shown last, 200 - 10 - 1 = 189
    // remain. Adding 1 on the left side, not subtracting on the right, avoids an unsigned wrap
    // when there are no lines.
    if (last_shown + 1 < faulty.lines.size())
        out.elided(strf(ngettext("... %zu more line ...", "... %zu more lines ...",
                                 faulty.lines.size() - last_shown - 1),
                        faulty.lines.size() - last_shown - 1));

    // Figures only from what was measured: a file that holds no number, or a
    // run that lost nothing, is said as it is, never with a stand-in value.
    const bool counted = faulty.final_number.has_value();
    // With no number in the file this gives 0 gained and so 200 lost, which is not a measurement;
    // the texts below test counted before they use either.
    const int gained = faulty.final_number.value_or(counterrace_start) - counterrace_start;
    // Each cycle ought to add one, so whatever is missing from 200 is the loss: a file ending at
    // 150 has gained 150 and lost 50.
    const int lost = 2 * counterrace_cycles - gained;
    out.check(hundred_each(faulty), _("200 lines, 100 from each of the two processes"),
              strf(ngettext("%zu line from ", "%zu lines from ", faulty.lines.size()),
                   faulty.lines.size()) +
                  strf(ngettext("%zu process", "%zu processes", faulty.per_pid.size()),
                       faulty.per_pid.size()));
    out.found(faulty.final_number ? std::to_string(*faulty.final_number) : shown(faulty.after));
    // The wording with figures is built only if updates were really lost. Otherwise the claim is
    // put in general terms, since "short of 200: 0 updates lost" would contradict itself.
    out.check(counted && lost > 0,
              counted && lost > 0
                  ? strf(ngettext("seqno ends at %d, short of 200: %d update lost",
                                  "seqno ends at %d, short of 200: %d updates lost", lost),
                         gained + counterrace_start, lost)
                  : std::string(_("seqno ends short of 200: updates are lost")),
              counted ? strf(_("seqno ends at %d"), *faulty.final_number)
                      : shown(faulty.after));
    // Two cycles that both read 41 both write 42, so the pair moves the number on by one, not two.
    out.check(any_twice,
              any_twice ? strf(_("two lines show the same number: both processes read %d, and "
                                 "both wrote %d"),
                               twice, twice + 1)
                        : std::string(_("two lines show the same number: both processes read "
                                        "it, and both wrote the next")),
              _("no number was read by both processes"));

    // The same race, unwidened: rare, and different from run to run.
    constexpr int real_runs = 20;
    out.step(strf(_("The real window, unwidened: counterrace_nolock 0, %d times:"), real_runs));
    out.command("echo 0 > seqno; build/bin/lab/counterrace_nolock 0 >/dev/null; cat seqno",
                _("again and again: 200, or short of it"));
    int runs_that_lost = 0;
    int runs_whole = 0;
    std::string finals;
    for (int k = 0; k < real_runs; ++k) {
        // The argument "0" takes the place of the variant's two-millisecond sleep, which leaves
        // only the natural window between read and write.
        const auto run = run_counter("lab/counterrace_nolock", {"0"});
        runs_whole += hundred_each(run);
        // A file left without a number counts as a run that lost, and shows
        // as it stands: no stand-in figure.
        runs_that_lost += run.final_number != counterrace_start + 2 * counterrace_cycles;
        finals += (finals.empty() ? "" : " ") +
                  (run.final_number ? std::to_string(*run.final_number) : shown(run.after));
    }
    out.elided(strf(_("(seqno at the end of each run: %s)"), finals.c_str()));
    // Only the line count is checked. How many of these runs lose updates depends on scheduling,
    // so that figure is told to the reader but does not decide whether the lesson passes.
    out.check(runs_whole == real_runs,
              strf(_("each of the %d runs printed its 200 lines"), real_runs),
              strf(ngettext("%d run did", "%d runs did", static_cast<unsigned long>(runs_whole)),
                   runs_whole));
    out.say(strf(ngettext("Without the sleep %d run of %d lost updates: the real window is "
                          "narrow, and how often the two processes meet in it varies from run "
                          "to run and from machine to machine.",
                          "Without the sleep %d runs of %d lost updates: the real window is "
                          "narrow, and how often the two processes meet in it varies from run "
                          "to run and from machine to machine.",
                          static_cast<unsigned long>(runs_that_lost)),
                 runs_that_lost, real_runs),
            4);

    out.step(_("counterrace, the same way:"));
    const auto sound = run_counter("counterrace");
    out.elided(strf(ngettext("(%zu line, the first \"%s\", the last \"%s\")",
                             "(%zu lines, the first \"%s\", the last \"%s\")", sound.lines.size()),
                    sound.lines.size(),
                    sound.lines.empty() ? "" : sound.lines.front().text.c_str(),
                    sound.lines.empty() ? "" : sound.lines.back().text.c_str()));
    // Compares the whole text of the file, newline included, which is stricter than comparing the
    // parsed number. The line counts and the absence of double reads are needed too, as a right
    // final number alone does not show how it was reached.
    out.check(hundred_each(sound) && sound.after == strf("%d\n", counterrace_start + 2 * counterrace_cycles) &&
                  read_by_both(sound).empty(),
              _("with the token: 200 lines, no number read twice, and seqno ends at 200"),
              strf(ngettext("%zu line, seqno %s", "%zu lines, seqno %s", sound.lines.size()),
                   sound.lines.size(), shown(sound.after).c_str()));

    out.measured((counted ? strf(ngettext("without the token seqno ended at %d: %d of the 200 "
                                          "updates lost, ",
                                          "without the token seqno ended at %d: %d of the 200 "
                                          "updates lost, ",
                                          lost),
                                 gained + counterrace_start, lost)
                          : strf(_("without the token seqno held %s, no number; "),
                                 shown(faulty.after).c_str())) +
                 strf(ngettext("%zu number read by both processes; ",
                               "%zu numbers read by both processes; ", both.size()),
                      both.size()) +
                 strf(ngettext("unwidened, %d run of %d lost updates; ",
                               "unwidened, %d runs of %d lost updates; ",
                               static_cast<unsigned long>(runs_that_lost)),
                      runs_that_lost, real_runs) +
                 strf(_("with the token, seqno at %s."), shown(sound.after).c_str()));
}

// Both halves follow the same path: wait until the ticker is at rest, seize it, hold it past its
// alarm, show its signal sets, let it go and time the ticks. Keeping the two paths alike is what
// makes the results comparable; what differs in the hold is whether SIGALRM is blocked.
void lost_alarm_lesson(page& out) {
    out.say(_("ticker_pause is waker_alarm's ticker written with alarm(1) and then pause,\n"
              "and no signal mask.  Between the two calls nobody waits for the alarm yet.\n"
              "\n"
              "The window is a few instructions wide.  The tour widens it on purpose and\n"
              "the same way every time: it holds the ticker right after alarm(1) returns,\n"
              "as a debugger's \"catch syscall alarm\" would (ptrace), until the alarm has\n"
              "fired, then lets it go.  It holds waker_alarm's own ticker at the same\n"
              "moment.\n"
              "\n"
              "Watch: ticker_pause's handler runs at once when it goes on, before pause has\n"
              "begun, and pause then waits for an alarm that nobody will arm again: one\n"
              "tick more, then silence.  The sound ticker ticks at once and goes on ticking."));
    out.command("build/bin/lab/ticker_pause", _("a tick a second"));
    // The delay is given in microseconds, so 1500000 is 1.5 s. It has to be longer than the one
    // second of the alarm, or the alarm would fire only after the call had come back.
    out.command("strace -o /dev/null -e inject=alarm:delay_exit=1500000:when=3 "
                "build/bin/lab/ticker_pause",
                _("its third alarm(1) held 1.5 s"));
    // Needs -f, because here the ticker is a child of the process that strace starts.
    out.command("strace -f -o /dev/null -e inject=alarm:delay_exit=1500000:when=3 "
                "build/bin/waker_alarm",
                _("waker_alarm's ticker held the same way"));

    show_changes(out, "tour/lab/variants/ticker_pause.cpp", "waker/waker_alarm.cpp",
                 _("the dispatcher, the workers and their semaphores: all but the ticker"));

    out.step(_("ticker_pause on a terminal of its own, held after alarm(1):"));
    auto t = program::start("lab/ticker_pause", {.out = output::terminal});
    // The ticker must have reached pause before any SIGALRM is sent. Until a program has installed
    // its handler, the default action of that signal ends it.
    if (!settle({&t}, [](const auto& procs) { return all_in(procs, wait_state::pause); }, 5s)
             .as_wanted)
        cannot(_("ticker_pause did not wait in pause"));
    tracer hold;  // let go by let_go, or at the latest when it goes away
    if (!hold.seize(t.pid())) {
        // errno is saved at once, because the calls that build the message may change it.
        const int why = errno;
        // Being refused ptrace is a limit of the machine, not a failed lesson, so the lesson is
        // skipped and left here, before any check is made.
        out.skipped(strf(_("The tour may not trace its programs here (ptrace: %s): the hold "
                           "cannot be shown."),
                         std::strerror(why)));
        return;
    }
    const bool fired = hold_past_alarm(out, t, t.pid(), hold,
                                       _("ticker_pause did not come back to alarm(1)"),
                                       _("ticker_pause did not tick for kill -ALRM"));
    auto held = settle({&t}, [](const auto& procs) { return all_in(procs, wait_state::stopped); },
                       1s);
    out.tree(strf(_("Held right after alarm(1), until its alarm fired (ps -o pid,stat -p %d):"),
                  t.pid()),
             held.procs, {{t.pid(), _("ticker_pause")}});
    show_signal_sets(out, t.pid(), {"ShdPnd", "SigBlk"});
    // All three parts count. The alarm has fired, the process is still stopped, and the signal is
    // not blocked, so it will be delivered as soon as the process runs again, ahead of its next
    // step, the call to pause.
    out.check(fired && held.as_wanted && !blocked(t.pid(), SIGALRM),
              _("the ticker is stopped before its pause; its alarm has fired, and SIGALRM is "
                "pending, not blocked"));

    const auto released = let_go(out, t, hold);
    const auto late = next_tick(out, t, 3s, _("the held alarm, handled before pause"));
    // The alarm's period is one second, so a tick within half a second of the release comes from
    // the signal already pending and not from a newly armed alarm.
    out.check(late && late->at - released < 500ms,
              _("it goes on: the handler runs at once, before pause has begun"),
              late ? strf(_("%.2f s after it went on"), seconds(late->at - released))
                   : _("no tick"));
    // Longer than two periods of the alarm: a ticker still at work would tick about twice in this
    // time.
    constexpr auto silence = 2500ms;
    const auto after = lines_within(t, silence);
    for (const auto& l : after)
        out.output(l);
    auto stuck = settle({&t}, [](const auto& procs) { return all_in(procs, wait_state::pause); },
                        1s);
    out.tree(strf(_("%.1f s later:"), seconds(silence)), stuck.procs,
             {{t.pid(), _("ticker_pause")}});
    // Ticks since the release, the late one included; the fault shows as 1.
    out.found(std::to_string((late ? 1 : 0) + ticks_in(after)));
    // Silence alone could also mean that the process had ended or was still stopped. Seeing it in
    // pause with no SIGALRM pending shows that it is waiting and that nothing is on its way.
    const bool silent = ticks_in(after) == 0 && stuck.as_wanted && !pending(t.pid(), SIGALRM);
    out.check(silent,
              strf(_("then no tick for %.1f s: it waits in pause for an alarm that nobody "
                     "armed, nothing pending"),
                   seconds(silence)),
              strf(ngettext("%zu tick came", "%zu ticks came", ticks_in(after)),
                   ticks_in(after)));
    out.command(strf("kill -ALRM %d", t.pid()), _("only a signal from outside wakes it"));
    kill(t.pid(), SIGALRM);
    const auto woken = next_tick(out, t, 3s, _("kill -ALRM"));
    const auto again = woken ? next_tick(out, t, 3s) : std::nullopt;
    // The second tick has to come more than half a second after the first, which tells a newly
    // armed alarm from a signal that was merely left over.
    out.check(woken && again && again->at - woken->at > 500ms,
              _("a tick for the signal, and with it the loop arms alarm(1) again: a tick a "
                "second after"));
    t.end();

    out.step(_("waker_alarm's ticker, held the same way:"));
    auto w = program::start("waker_alarm", {.out = output::terminal});
    // The started process is the dispatcher, so w.pid() is not the process to trace; the ticker
    // has to be picked out among its children.
    const pid_t ticker = find_ticker(w);
    tracer sound_hold;
    if (!sound_hold.seize(ticker)) {
        const int why = errno;
        // The first half has already traced a program here, so a refusal now is unexpected and
        // ends the lesson as an error instead of a skip.
        cannot(strf(_("the tour could not trace waker_alarm's ticker (ptrace: %s)"),
                    std::strerror(why)));
    }
    const bool sound_fired =
        hold_past_alarm(out, w, ticker, sound_hold,
                        _("waker_alarm's ticker did not come back to alarm(1)"),
                        _("waker_alarm's ticker did not tick for kill -ALRM"));
    show_signal_sets(out, ticker, {"ShdPnd", "SigBlk"});
    // The counterpart of the first half's check, with the last condition turned round: the signal
    // must be blocked. It then stays pending after the release, through the steps before
    // sigsuspend, instead of being used up early.
    out.check(sound_fired && observe::state_of(ticker) == wait_state::stopped &&
                  blocked(ticker, SIGALRM),
              _("held at the same moment, its alarm has fired too; SIGALRM is pending and "
                "blocked: it waits for sigsuspend"));
    const auto sound_released = let_go(out, w, sound_hold);
    const auto at_once = next_tick(out, w, 3s, _("the held alarm, taken by sigsuspend"));
    const auto regular = at_once ? next_tick(out, w, 3s) : std::nullopt;
    // sigsuspend changes the mask and begins to wait as one step, so no gap is left for the signal
    // to slip through. The first tick must come within half a second, and the next more than half
    // a second after it, which shows that the alarm was armed again.
    out.check(at_once && at_once->at - sound_released < 500ms && regular &&
                  regular->at - at_once->at > 500ms,
              _("it goes on: sigsuspend opens SIGALRM, the tick comes at once, and the ticks "
                "go on, one a second"),
              at_once ? strf(_("the tick %.2f s after it went on"),
                             seconds(at_once->at - sound_released))
                      : _("no tick"));

    // Here -1 stands for a tick that did not come. It cannot be confused with a measured delay,
    // since milliseconds() returns at least 1.
    out.measured(strf(_("held past its alarm, ticker_pause ticked once, within %.0f ms of going "
                        "on, and then not at all for %.1f s; waker_alarm's ticker ticked within "
                        "%.0f ms and went on ticking."),
                      late ? milliseconds(late->at - released) : -1.0, seconds(silence),
                      at_once ? milliseconds(at_once->at - sound_released) : -1.0));
}

void merged_alarms_lesson(page& out) {
    constexpr int sent = 3;
    out.say(_("The tour stops waker_alarm's ticker (the real one) with SIGSTOP, sends it\n"
              "three SIGALRMs, and lets it go on with SIGCONT.  Then it sends three\n"
              "SIGALRMs again, each only once the tick of the one before has come.\n"
              "\n"
              "Watch: a standard signal is not counted.  The kernel keeps one bit per\n"
              "signal, set while it is pending, and a SIGALRM sent while one is still\n"
              "pending changes nothing: three signals to the stopped ticker make one tick.\n"
              "Real-time signals (SIGRTMIN and up) are queued; the standard ones are not."));
    out.command("kill -STOP $T; kill -ALRM $T; kill -ALRM $T; kill -ALRM $T; kill -CONT $T",
                _("one tick"));

    out.step(_("waker_alarm on a terminal of its own:"));
    auto w = program::start("waker_alarm", {.out = output::terminal});
    const pid_t ticker = find_ticker(w);
    // A tick first, so that the ticker's own alarm is a fresh second away.
    kill(ticker, SIGALRM);
    if (!next_tick(out, w, 5s))
        cannot(_("waker_alarm's ticker did not tick for kill -ALRM"));
    // The tick is printed before the ticker is back at rest. Waiting for sigsuspend means that it
    // is stopped at a known point of its loop, with its handler done.
    if (!observe::wait_for_state(ticker, wait_state::sigsuspend, 5s))
        cannot(_("waker_alarm's ticker did not come back to sigsuspend"));

    out.command(strf("kill -STOP %d", ticker));
    kill(ticker, SIGSTOP);
    // kill can return before the stop has taken effect. A SIGALRM sent too early could still be
    // handled by the running ticker, giving a tick of its own and spoiling the count.
    const bool stopped = observe::wait_for_state(ticker, wait_state::stopped, 5s);
    out.command(strf("kill -ALRM %d", ticker), _("three times"));
    // The first signal sets the pending bit and the other two find it set. Should the ticker's own
    // alarm fire during the stop, it sets the same bit, so it adds no tick either.
    for (int k = 0; k < sent; ++k)
        kill(ticker, SIGALRM);
    auto held = settle({&w}, [&](const auto& procs) {
        return state_in(procs, ticker) == wait_state::stopped;
    }, 1s);
    out.tree(strf(ngettext("The ticker stopped, %d SIGALRM sent (process group %d):",
                           "The ticker stopped, %d SIGALRMs sent (process group %d):", sent),
                  sent, w.pid()),
             held.procs, waker_roles(held.procs, w.pid(), ticker));
    show_signal_sets(out, ticker, {"ShdPnd"});
    // The stop is checked along with the bit, because a ticker that was not stopped would have had
    // the chance to take the signals one by one.
    out.check(stopped && pending(ticker, SIGALRM),
              _("SIGALRM is pending: one bit, which says nothing of how many were sent"));

    out.command(strf("kill -CONT %d", ticker));
    kill(ticker, SIGCONT);
    const auto merged = next_tick(out, w, 3s, _("one tick for the three"));
    // The ticker's next alarm is armed after this tick: a second away.
    constexpr auto watched = 600ms;
    // The watch is shorter than the one-second alarm armed after the merged tick. A tick inside it
    // would therefore come from a second queued signal, while the regular one falls outside and is
    // not counted.
    const auto more = lines_within(w, watched);
    for (const auto& l : more)
        out.output(l);
    // Starts from 0 if no tick came at all, so that case fails the check below just as two or
    // three ticks would.
    const size_t merged_ticks = (merged ? 1 : 0) + ticks_in(more);
    out.found(std::to_string(merged_ticks));
    out.check(merged_ticks == 1,
              strf(ngettext("%d SIGALRM sent while it was stopped gave one tick",
                            "%d SIGALRMs sent while it was stopped gave one tick", sent),
                   sent),
              strf(ngettext("%zu tick", "%zu ticks", merged_ticks), merged_ticks));

    out.step(_("The same three, each sent once the tick of the one before has come:"));
    size_t one_by_one = 0;
    for (int k = 0; k < sent; ++k) {
        // The ticker must be back in sigsuspend before the next signal goes out; otherwise that
        // signal might find the handling of the last one unfinished. Giving up here leaves the
        // count below three, which the check then reports.
        if (!observe::wait_for_state(ticker, wait_state::sigsuspend, 5s))
            break;
        out.command(strf("kill -ALRM %d", ticker));
        kill(ticker, SIGALRM);
        // Reading the tick before going round again is what keeps the signals apart: the pending
        // bit has been cleared by then, so the next SIGALRM sets it afresh.
        if (!next_tick(out, w, 3s))
            break;
        ++one_by_one;
    }
    out.check(one_by_one == sent,
              strf(ngettext("%d SIGALRM, %d tick", "%d SIGALRMs, %d ticks", sent), sent, sent),
              strf(ngettext("%zu tick", "%zu ticks", one_by_one), one_by_one));

    out.measured(strf(ngettext("%d SIGALRM sent to the stopped ticker gave ",
                               "%d SIGALRMs sent to the stopped ticker gave ", sent),
                      sent) +
                 strf(ngettext("%zu tick; ", "%zu ticks; ", merged_ticks), merged_ticks) +
                 strf(ngettext("sent one at a time, %d gave ", "sent one at a time, %d gave ", sent),
                      sent) +
                 strf(ngettext("%zu tick.", "%zu ticks.", one_by_one), one_by_one));
}

// Runs the flushing variant and plain spawnloop into the same kind of pipe and compares their line
// counts. The figures fit three rounds in which every process forks: 1 + 2 + 4 = 7 forks and 8
// processes. Flushed, the rounds leave 2 + 4 + 8 = 14 lines; unflushed, 8 buffers of 3 lines each
// make 24.
void flushed_spawnloop_lesson(page& out) {
    out.say(_("spawnloop_flush is spawnloop with one line added: fflush(stdout) before each\n"
              "fork.  Into a pipe spawnloop's stream is block buffered, and each fork\n"
              "copies the lines still in the buffer into the child.  Flushed first, the\n"
              "buffer is empty when fork copies it.\n"
              "\n"
              "Watch: 14 lines into a pipe too, as on a terminal, each child's line once."));
    out.command("build/bin/lab/spawnloop_flush | cat", _("14 lines"));
    out.command("build/bin/spawnloop | cat", _("24 lines"));

    show_changes(out, "tour/lab/variants/spawnloop_flush.cpp", "spawn/spawnloop.cpp", {});

    out.step(_("spawnloop_flush into a pipe:"));
    auto flushed = program::start("lab/spawnloop_flush", {.out = output::pipe});
    if (!flushed.read_to_end(10s))
        cannot(_("spawnloop_flush did not end within 10 s"));
    // Parent lines are counted with their repeats, while child ids go into a set. Together with
    // the line total this proves each child's line unique: 14 lines less 7 parent lines leave 7,
    // and 7 different children need all of them.
    size_t parents = 0;
    std::set<int> children;
    std::set<int> ids;
    for (const auto& l : flushed.lines()) {
        out.output(l);
        if (auto id = spawnloop_id(l.text))
            ids.insert(*id);
        // A line is tried as a parent's first and as a child's only if that fails, so no line is
        // counted under both.
        if (number_after(l.text, parent_text))
            ++parents;
        else if (auto id = number_after(l.text, child_text))
            children.insert(*id);
    }
    const size_t flushed_lines = flushed.lines().size();
    out.found(std::to_string(flushed_lines));
    out.check(flushed_lines == 14 && parents == 7 && children.size() == 7,
              _("14 lines into a pipe, as on a terminal: 7 parent lines, 7 child lines, each "
                "child's once"),
              strf(ngettext("%zu line, ", "%zu lines, ", flushed_lines), flushed_lines) +
                  strf(ngettext("%zu parent line", "%zu parent lines", parents), parents));
    // One process at the start and one more for each of the 7 forks. The ids are gathered from
    // both kinds of line, so the first process, which is nobody's child here, is included.
    out.check(ids.size() == 8, _("8 distinct ids: the same 8 processes"),
              strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()));
    flushed.end();

    out.step(_("spawnloop into a pipe, for comparison:"));
    auto plain = program::start("spawnloop", {.out = output::pipe});
    if (!plain.read_to_end(10s))
        cannot(_("spawnloop did not end within 10 s"));
    // Lines copied with the buffer have the same text, so the set folds them together. The gap
    // between its size and the line count is the number of extra copies.
    std::set<std::string> plain_distinct;
    for (const auto& l : plain.lines())
        plain_distinct.insert(l.text);
    out.elided(strf(ngettext("(%zu line, ", "(%zu lines, ", plain.lines().size()),
                    plain.lines().size()) +
               strf(ngettext("%zu distinct text)", "%zu distinct texts)", plain_distinct.size()),
                    plain_distinct.size()));
    // Only the total is checked; the count of distinct texts is shown to the reader beside it.
    out.check(plain.lines().size() == 24, _("24 lines: the copies fork made of the buffer"),
              strf(ngettext("%zu line", "%zu lines", plain.lines().size()), plain.lines().size()));

    out.measured(strf(ngettext("into a pipe, %zu line flushed before each fork ",
                               "into a pipe, %zu lines flushed before each fork ", flushed_lines),
                      flushed_lines) +
                 strf(ngettext("against %zu without.", "against %zu without.", plain.lines().size()),
                      plain.lines().size()));
}

}  // namespace tour
