// The checks of counterrace and pingpong, the two programs whose processes
// take turns through a pipe semaphore: each is held by ptrace at the moment
// a turn is handed over, so that a turn handed over too early shows.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "tour/check/check.hpp"
#include "tour/lessons/counter.hpp"

namespace tour::check {

namespace {

using observe::output;
using observe::program;
using observe::syscall_stop;
using observe::tracer;
using observe::wait_state;

// Counted from 1, since a read is added to its process's count before the count is looked up here.
// All three fall within the 100 cycles expected of each process.
constexpr int counter_holds[] = {1, 40, 80};  // the held process's reads of seqno
// Also sets how much output is asked for: one opening line and four lines per exchange, 13 in all.
constexpr int exchanges = 3;

// Matches the return of a read, when the process already has the number but has not acted on it.
// The slash before the name keeps out files whose names merely end the same way. A result of 0,
// end of file, counts as a read too.
bool read_of(const syscall_stop& s, std::string_view file) {
    return !s.entry && observe::is_read_call(s.call) && s.result >= 0 &&
           observe::descriptor_target(s.pid, static_cast<int>(s.args[0]))
               .ends_with("/" + std::string(file));
}

// A result above 0 means the bytes are already in the pipe, so at this stop the other process can
// take the token. Any pipe matches; pingpong's own output does not, because it goes to a terminal.
bool write_to_pipe(const syscall_stop& s) {
    return !s.entry && observe::is_write_call(s.call) && s.result > 0 &&
           observe::descriptor_target(s.pid, static_cast<int>(s.args[0])).starts_with("pipe:");
}

// Reads errno, so it has to be called straight after the ptrace attempt that failed, before
// another library call can change it.
std::string ptrace_refused() {
    return strf(_("the checker may not trace the program here (ptrace: %s)"), std::strerror(errno));
}

}  // namespace

// Works in two parts: the tracing loop holds one process and notes what the other does meanwhile,
// then the printed lines and the final file are judged. Only the lost update claim needs the
// tracing, so the others are still recorded where ptrace is refused.
void check_counterrace(record& r) {
    r.how(_("counterrace runs with seqno holding \"0\\n\", traced with ptrace: at three "
            "cycles one process is held right after its read of seqno returns, until the "
            "other either reads seqno as well or waits for half a second; then it goes on."));
    // The second argument makes the process stop itself before the program starts, so that the
    // starting file can be written and the tracer attached before its first read.
    auto p = program::start("counterrace", contained({.out = output::pipe}, true));
    write_start(p.dir());
    tracer t(true);
    const bool traced = t.seize_stopped(p.pid(), 5s);
    const std::string refused = traced ? std::string() : ptrace_refused();
    // Untraced, the process is still in its stop before the start, and would stay there until
    // every later wait ran out.
    if (!traced)
        p.signal(SIGCONT);

    std::map<pid_t, int> reads;  // of seqno, by process
    // The process whose read is seen first; it alone is held, at each of the chosen counts.
    pid_t first = -1;
    int waited = 0;
    std::vector<std::string> waited_in;
    bool lost = false;
    const auto deadline = steady::now() + 10s;
    while (traced && steady::now() < deadline) {
        auto held = t.run_until(
            [&](const syscall_stop& s) {
                if (!read_of(s, counterrace_file))
                    return false;
                if (first == -1)
                    first = s.pid;
                const int n = ++reads[s.pid];
                // With a single traced process there is nobody to compare with, so the read
                // passes. Its count has gone up all the same, and that hold is not tried again.
                return s.pid == first &&
                       std::find(std::begin(counter_holds), std::end(counter_holds), n) !=
                           std::end(counter_holds) &&
                       t.traced_pids().size() > 1;
            },
            // A program that never reads seqno is not waited for long.
            first == -1 ? std::min<steady::duration>(3s, deadline - steady::now())
                        : deadline - steady::now());
        if (!held)
            break;
        // The held process stays stopped while the others run on. A read of the file by another
        // one in this time means that both have the number before either has written the next.
        auto other = t.run_until(
            [&](const syscall_stop& s) {
                if (s.pid == held->pid || !read_of(s, counterrace_file))
                    return false;
                // Reads seen during a hold pass only through this predicate, so they must be
                // counted here to keep the tallies complete.
                ++reads[s.pid];
                return true;
            },
            500ms);
        if (other) {
            lost = true;
            t.resume(other->pid);
        } else {
            // No read came in the half second. Only processes still there are counted, so waited
            // stays 0 when the other has ended, and the claim below then fails rather than holding
            // for want of a rival.
            for (pid_t pid : t.traced_pids())
                if (pid != held->pid) {
                    ++waited;
                    waited_in.emplace_back(wait_words(observe::state_of(pid)));
                }
        }
        t.resume(held->pid);
    }
    t.release_all();
    // The output can end a little before the processes do, so both are waited for.
    const bool ended = read_to_end(p, 10s) &&
                       observe::wait_until([&] { return live(p).empty(); }, 5s);
    const auto cycles = cycles_of(p.lines());
    std::map<int, std::set<int>> by_pid;     // pid -> numbers it read
    std::map<int, std::set<int>> readers;    // number -> the pids that read it
    std::map<int, int> times;                // number -> lines that show it
    for (const auto& c : cycles) {
        by_pid[c.pid].insert(c.seqno);
        readers[c.seqno].insert(c.pid);
        ++times[c.seqno];
    }
    // The map is ordered, so the numbers come out ascending and the first is the smallest that
    // both processes showed.
    std::vector<int> both;
    for (const auto& [number, pids] : readers)
        if (pids.size() > 1)
            both.push_back(number);
    bool per_pid = by_pid.size() == 2;
    for (const auto& c : cycles)
        per_pid = per_pid && std::count_if(cycles.begin(), cycles.end(), [&](const auto& d) {
                                 // Counted over the lines, not from the sets in by_pid, where a
                                 // number that one process showed twice would count once.
                                 return d.pid == c.pid;
                             }) == counterrace_cycles;
    r.must(ended && cycles.size() == 200 && per_pid,
           _("200 lines \"pid = P, seq# = N\", 100 for each of two processes, then both end"),
           strf(ngettext("%zu line", "%zu lines", cycles.size()), cycles.size()) + ", " +
               strf(ngettext("%zu process", "%zu processes", by_pid.size()), by_pid.size()) +
               (ended ? "" : _(", still running")),
           _("one fork, then 100 cycles in each process, one line each"));
    // Exactly 200 different numbers, and each of 0 to 199 once. If two cycles both show 57, some
    // other number is missing or the size is wrong. Asking contains first keeps times[n] from
    // inserting an entry.
    bool consecutive = times.size() == 200;
    for (int n = 0; n < 200 && consecutive; ++n)
        consecutive = times.contains(n) && times[n] == 1;
    const std::string after = file_text(p.dir() / counterrace_file);
    r.must(consecutive, _("the 200 lines show 0 to 199, each once"),
           strf(ngettext("%zu distinct number", "%zu distinct numbers", times.size()),
                times.size()),
           _("each cycle must read the number that the cycle before it wrote"));
    r.must(after == "200\n", _("seqno ends holding \"200\\n\""), shown(after),
           _("each cycle writes \"%03d\\n\" over the start of the file"));
    if (!traced) {
        r.could_not(_("held right after its read of seqno, the other process waits"), refused);
        end_all(p);
        return;
    }
    const std::string first_both = both.empty() ? std::string("?") : std::to_string(both.front());
    r.fault(_("lost update"), !lost && waited > 0,
            _("held right after its read of seqno, at three cycles, the other process waits "
              "and reads nothing"),
            lost ? strf(_("the other process read seqno too: both read %s"), first_both.c_str())
                 : _("the other process had ended"),
            strf(_("the read and the write of one cycle are not under one token: both "
                   "processes read %s"),
                 first_both.c_str()));
    end_all(p);
}

// The opening is watched untraced, until parent and child have settled in their waits; only then
// are both seized. Each round then cuts one sleep short, stops the child at its answer and looks
// at which lines are already out.
void check_pingpong(record& r) {
    r.how(_("pingpong runs on a terminal of its own, traced with ptrace: the parent's "
            "ten-second sleeps are skipped at their entry, and the child is held right after "
            "each write into a pipe (its answer) until the parent has gone on."));
    auto p = program::start("pingpong", contained({.out = output::terminal}));
    const auto first = p.next_line(3s);
    pid_t child = -1;
    // child is set anew at each poll, and is -1 unless the parent has exactly one child at that
    // moment.
    const bool settled = observe::wait_until(
        [&] {
            auto kids = observe::children_of(p.pid());
            child = kids.size() == 1 ? kids.front().pid : -1;
            return child != -1 && observe::state_of(child) == wait_state::pipe_read &&
                   observe::state_of(p.pid()) == wait_state::sleeping;
        },
        3s);
    check_stop();
    // Time for a line that should not come yet: one more than the opening line fails the claim
    // below.
    read_for(p, 200ms);
    r.must(first && first->text == "sono il figlio" && p.lines().size() == 1 && settled,
           _("\"sono il figlio\" first, then nothing while the parent sleeps and the child "
             "waits in a pipe read"),
           some_lines(p.lines()),
           _("the child prints \"sono il figlio\" and waits on s1; the parent sleeps 10 s "
             "before anything else"));
    // The program is ended first because cannot throws.
    if (child == -1) {
        end_all(p);
        cannot(_("pingpong made no child"));
    }

    tracer t(false);
    if (!t.seize(p.pid()) || !t.seize(child)) {
        r.could_not(_("the exchanges, the parent's sleeps cut short"), ptrace_refused());
        end_all(p);
        return;
    }
    const pid_t parent = p.pid();
    int waits_between = 0;
    int answers_after_line = 0;
    std::string early;
    // sleep_entry also accepts restart_syscall, the call by which the kernel resumes a sleep that
    // a stop interrupted.
    auto parent_sleeps = [&](const syscall_stop& s) { return sleep_entry(s, parent); };
    for (int k = 0; k < exchanges; ++k) {
        // The parent may be held already, having reached its next sleep at the end of the round
        // before. Otherwise 12 s outlasts one whole ten-second sleep.
        if (!t.held(parent) && !t.run_until(parent_sleeps, 12s))
            break;
        // Between exchanges: the child runs until it blocks.
        t.run_until([](const syscall_stop&) { return false; }, 200ms);
        // Adds 1 when the child is in its pipe read while the parent is held at its sleep, so a
        // full run gives 3.
        waits_between += observe::state_of(child) == wait_state::pipe_read;
        t.skip_call(parent, 0);
        t.resume(parent);
        // Lines from this index on are searched for this exchange, so those of earlier rounds
        // cannot match.
        const size_t before = p.lines().size();
        auto answered = t.run_until(
            [&](const syscall_stop& s) { return s.pid == child && write_to_pipe(s); }, 3s);
        if (!answered)
            break;
        // The parent, free to go on, prints its line and comes to its next sleep.
        t.run_until(parent_sleeps, 1s);
        // The child is still held, so its lines read here were printed before its answer.
        read_for(p, 200ms);
        size_t line_at = SIZE_MAX;
        size_t answer_at = SIZE_MAX;
        for (size_t n = before; n < p.lines().size(); ++n) {
            if (p.lines()[n].text.starts_with("ricevuto da padre ") && line_at == SIZE_MAX)
                line_at = n;
            if (p.lines()[n].text.starts_with("ricevuto risposta ") && answer_at == SIZE_MAX)
                answer_at = n;
        }
        // SIZE_MAX stands for a line not seen. With the child's line at 2 and the parent's at 3,
        // the round counts. If the child answers before printing, its line is still missing, and
        // SIZE_MAX < 2 is false.
        if (line_at < answer_at)
            ++answers_after_line;
        else if (early.empty())
            early = some_lines(p.lines(), before);
        // Only the child goes on here; a parent held at its next sleep stays so for the next
        // round.
        t.resume(child);
    }
    t.release_all();
    read_for(p, 300ms);

    // The exchanges: "sono il padre", "ricevuto da padre k", then in either
    // order "sono il figlio" and "ricevuto risposta k".
    std::vector<std::string> texts;
    for (const auto& l : p.lines())
        texts.push_back(l.text);
    bool in_order = texts.size() >= 1 + 4 * exchanges;
    for (int k = 0; in_order && k < exchanges; ++k) {
        const size_t at = 1 + 4 * static_cast<size_t>(k);
        // 18 is the length of "ricevuto risposta ", so its number is cut off, while "sono il
        // figlio" is shorter and stays whole. A set takes the two in either order, and two equal
        // lines leave one element and fail.
        std::set<std::string> last_two{texts[at + 2].substr(0, 18), texts[at + 3].substr(0, 18)};
        in_order = texts[at] == "sono il padre" && texts[at + 1].starts_with("ricevuto da padre ") &&
                   last_two == std::set<std::string>{"sono il figlio", "ricevuto risposta "};
    }
    // Each process's numbered lines, in the order it printed them.
    std::vector<std::optional<int>> from_child;
    std::vector<std::optional<int>> from_parent;
    for (const std::string& text : texts) {
        if (text.starts_with("ricevuto da padre "))
            from_child.push_back(number_after(text, "ricevuto da padre "));
        if (text.starts_with("ricevuto risposta "))
            from_parent.push_back(number_after(text, "ricevuto risposta "));
    }
    // The sizes are checked first because the loop indexes both vectors. A line whose ending is
    // not a number gives nullopt, which equals no k.
    bool numbers = from_child.size() >= exchanges && from_parent.size() >= exchanges;
    for (int k = 0; numbers && k < exchanges; ++k)
        numbers = from_child[static_cast<size_t>(k)] == k && from_parent[static_cast<size_t>(k)] == k;
    const std::string shown_lines = some_lines(p.lines(), 1, 8);
    r.must(in_order,
           _("each exchange: \"sono il padre\", \"ricevuto da padre\", then \"sono il figlio\" "
             "and \"ricevuto risposta\" in either order"),
           shown_lines,
           _("the parent prints, signals s1 and waits on s2; the child, woken, prints, "
             "signals s2 and prints \"sono il figlio\" again before its next wait"));
    r.must(numbers, _("in exchange k both numbered lines show k: 0, 1, 2"), shown_lines,
           _("each process prints its own i, then adds 1: the two counters stay equal"));
    r.must(waits_between == exchanges,
           _("between exchanges the child waits in a pipe read (its wait on s1)"),
           strf(_("%d of %d times"), waits_between, exchanges),
           _("the child waits on s1 at the top of each turn, after \"sono il figlio\""));
    // Every round must count, so a loop that broke off early fails too; early is then empty and
    // the tally is shown instead.
    r.fault(_("answer before its line"), answers_after_line == exchanges,
            _("held right after its answer (its write into s2), the child has already printed "
              "\"ricevuto da padre\""),
            early.empty() ? strf(_("%d of %d times"), answers_after_line, exchanges)
                          : strf(_("the parent printed first: %s"), early.c_str()),
            _("the child answers (signal s2) before it prints: once the token is in s2 the "
              "parent may print \"ricevuto risposta\" first"));
    end_all(p);
}

}  // namespace tour::check
