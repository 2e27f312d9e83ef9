// The lessons of pingpong and counterrace: two processes taking turns
// through pipe semaphores.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "observe/trace.hpp"
#include "tour/core/lesson.hpp"
#include "tour/lessons/counter.hpp"
#include "tour/lessons/lessons.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::wait_state;

// A semaphore's signal: a write into a pipe that is not standard output,
// just made.
bool signal_into_pipe(const observe::syscall_stop& s) {
    // Only the stop after a call counts, since the result is known there; a result above 0 rules
    // out a failed write. Descriptor 1 is excluded because the lesson runs the program with
    // standard output on a pipe too, so the child's printed lines would otherwise pass for
    // signals.
    return !s.entry && observe::is_write_call(s.call) && s.result > 0 && s.args[0] != 1 &&
           observe::descriptor_target(s.pid, static_cast<int>(s.args[0])).starts_with("pipe:");
}

}  // namespace

// Accepts a line only when the whole of it has the expected form; anything else gives nullopt,
// never a half-filled cycle.
std::optional<cycle_line> parse_cycle(const std::string& text) {
    cycle_line c{};
    int used = 0;
    // %n stores how many characters were read and is not counted in the return value, so 2 means
    // both numbers were found. Comparing used with the length rejects trailing text: "pid = 12,
    // seq# = 7" uses all 18 characters, while "pid = 12, seq# = 7x" uses 18 of 19 and is refused.
    if (std::sscanf(text.c_str(), "pid = %d, seq# = %d%n", &c.pid, &c.seqno, &used) != 2 ||
        static_cast<size_t>(used) != text.size())
        return std::nullopt;
    return c;
}

// Lines that do not parse are dropped without a word, so the result can be shorter than lines;
// counterrace_lesson compares the two sizes to notice that.
std::vector<cycle_line> cycles_of(const std::vector<observe::line>& lines) {
    std::vector<cycle_line> cycles;
    for (const auto& l : lines)
        if (auto parsed = parse_cycle(l.text))
            cycles.push_back(*parsed);
    return cycles;
}

// Replaces whatever the file held. The stream closes on return, so the number is in the file
// before a program started afterwards reads it.
void write_start(const std::filesystem::path& dir) {
    std::ofstream seqno(dir / counterrace_file, std::ios::binary);
    seqno << counterrace_start << "\n";
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the newline visible, so that a file's text stays on one line of the report: 200 followed
// by a newline is shown as "200\n", quotes included.
std::string shown(const std::string& bytes) {
    std::string text;
    for (char c : bytes)
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + text + "\"";
}

// Follows one exchange from the start: the child's first line, both processes blocked, the child
// held after its signal, the lines read before and after its release, and both blocked again. The
// steps depend on the program's own pace, so the child has to be seized while the parent is still
// in its first sleep.
void pingpong_lesson(page& out) {
    out.say(
        _("pingpong: a parent and a child take turns through two pipe semaphores; a wait\n"
        "is a one-byte read of the semaphore's pipe, a signal a one-byte write.  The\n"
        "parent sleeps ten seconds, prints \"sono il padre\", signals s1 and waits on s2;\n"
        "the child, waiting on s1, prints \"ricevuto da padre N\" and signals s2.\n"
        "\n"
        "Watch: the child's line at once, then ten seconds of silence; in exchange N\n"
        "both numbered lines show N.  stdout is unbuffered (setbuf(stdout, NULL)), so\n"
        "every line arrives the moment it is printed, into a pipe as well."));
    out.command("build/bin/pingpong | cat", _("each line as it is printed"));
    out.command(ps_by_name("pingpong"), _("a sleep and a pipe read"));

    out.step(_("Into a pipe:"));
    auto p = program::start("pingpong", {.out = output::pipe});
    std::vector<timeline_row> rows;
    const auto first = expect_line(p, "\"sono il figlio\"", 5s);
    out.output(first);
    check_timed(out, p.started(), first.text == "sono il figlio" && first.at < 3s,
              _("the child's \"sono il figlio\" comes at once"),
              strf(_("\"%s\" at %.2f s"), first.text.c_str(), seconds(first.at)));
    // The second value is the column in the timeline drawn at the end: 0 for the parent, 1 for the
    // child.
    rows.push_back({first.at, 1, "sono il figlio, wait(s1)"});

    // Filled in by between, which finds the child while it tests the states; it stays -1 if two
    // processes are never seen together.
    pid_t child = -1;
    auto between = [&](const std::vector<observe::proc_info>& procs) {
        // Before the fork there is only one process, and procs[1] below may be read only when
        // there are two.
        if (procs.size() != 2)
            return false;
        // The list's order is not relied on: the child is whichever of the two is not the started
        // process.
        child = procs[0].pid == p.pid() ? procs[1].pid : procs[0].pid;
        return state_in(procs, p.pid()) == wait_state::sleeping &&
               state_in(procs, child) == wait_state::pipe_read;
    };
    auto waiting = settle({&p}, between, 5s);
    out.tree(strf(_("Between exchanges (process group %d):"), p.pid()), waiting.procs,
             {{p.pid(), _("parent: sleep(10)")}, {child, _("child: wait(s1)")}});
    out.found(wait_words(state_in(waiting.procs, child)));
    out.check(waiting.as_wanted, _("the parent sleeps; the child is blocked reading s1's pipe"));

    out.say(_("Ten seconds of silence: the parent's sleep sets the pace."), 4);
    // Once the child has signalled s2 both may run, and the scheduler picks
    // who prints next.  Held right after that signal, the child can print
    // nothing more: what is out by then was printed before it.
    observe::tracer hold;
    // The child is blocked on s1 now, so its signal(s2) is still to come and cannot slip past
    // before the tracer is attached.
    const bool traced = hold.seize(child);
    if (traced)
        out.say(_("The tour holds the child with ptrace right after its signal(s2), until the\n"
                  "parent has printed its answer and sleeps again: the child's line must be\n"
                  "out by then, since it prints before it signals."),
                4);
    else
        out.say(strf(_("(The tour may not hold the child here, ptrace: %s; after the child's\n"
                       "signal(s2) the scheduler alone decides who prints first.)"),
                     std::strerror(errno)),
                4);
    // Without the tracer run_until is not called and answered stays false. The 20 s leave room for
    // the rest of the parent's sleep. When the wanted stop comes, the write into s2 is already
    // done, so the parent can go on although the child is held.
    const bool answered =
        traced && hold.run_until(
                      [&](const observe::syscall_stop& stop) {
                          return stop.pid == child && signal_into_pipe(stop);
                      },
                      20s);
    check_stop();
    // The parent prints this before it signals s1, so when the hold has succeeded the line is
    // already out.
    const auto padre = expect_line(p, "\"sono il padre\"", 20s);
    out.output(padre);
    // sleep(10) ends no sooner than ten seconds after the start; "about"
    // leaves room for a busy machine, not for a sleep of twelve.
    check_timed(out, p.started(), padre.text == "sono il padre" && padre.at >= 9s && padre.at <= 11500ms,
              _("nothing more for about ten seconds, then the parent's \"sono il padre\""),
              strf(_("\"%s\" at %.2f s"), padre.text.c_str(), seconds(padre.at)));
    rows.push_back({padre.at, 0, "sono il padre, signal(s1)"});

    // The three lines of the exchange after "sono il padre": those out while
    // the child is held, then the rest.
    std::vector<observe::line> exchange;
    // Counts the lines read before the release; it stays 0 when the child was not caught after its
    // signal.
    size_t while_held = 0;
    // The parent must be asleep again before the reading starts; otherwise its answer might still
    // be on the way and be counted as printed after the release.
    if (answered) {
        // Back in its sleep, the parent has written all of its part.
        observe::wait_for_state(p.pid(), wait_state::sleeping, 5s);
        check_stop();
        // Everything printed so far is in the pipe already: read what is there.
        while (exchange.size() < 3) {
            // 100 ms without a line ends the reading. With the child held, its next "sono il
            // figlio" cannot come, so waiting for all three lines here would be in vain.
            auto l = p.next_line(100ms);
            if (!l)
                break;
            exchange.push_back(*l);
            out.output(*l);
        }
        while_held = exchange.size();
        out.command(_("(the tour lets the child go)"));
    }
    // Done on every path, before the next read: the line still missing after a successful hold is
    // the child's, and it can print only once it is let go.
    hold.release_all();
    // Reads what is left to make three: one line after a hold that went as planned, all three when
    // there was none.
    while (exchange.size() < 3) {
        exchange.push_back(expect_line(p, _("the exchange's lines"), 5s));
        out.output(exchange.back());
    }
    std::string came;
    for (const auto& l : exchange) {
        came += (came.empty() ? "\"" : ", \"") + l.text + "\"";
        // What is neither of the child's two texts is put in the parent's column. The last two
        // values of a row name the column the signal came from and the semaphore that carried it.
        if (l.text == "sono il figlio")
            rows.push_back({l.at, 1, "sono il figlio, wait(s1)"});
        else if (l.text.starts_with("ricevuto da padre "))
            rows.push_back({l.at, 1, l.text + ", signal(s2)", 0, "s1"});
        else
            rows.push_back({l.at, 0, l.text + ", sleep(10)", 1, "s2"});
    }
    // Fourth counting from "sono il padre", which is the last of the three in exchange.
    const auto& fourth = exchange.back();
    // A set, because without the hold these two lines may come in either order. The same line
    // twice would leave a single element, which does not equal the expected pair.
    const std::set<std::string> last_two{exchange[1].text, exchange[2].text};
    out.check(exchange[0].text == "ricevuto da padre 0" &&
                  last_two == std::set<std::string>{"sono il figlio", "ricevuto risposta 0"},
              _("exchange 0: 0 on both numbered lines, the child's \"ricevuto da padre 0\" "
                "first, then its next \"sono il figlio\" and the parent's \"ricevuto risposta "
                "0\""),
              came);
    if (answered) {
        std::string held_lines;
        for (size_t k = 0; k < while_held; ++k)
            held_lines += (held_lines.empty() ? "\"" : ", \"") + exchange[k].text + "\"";
        // Stricter than the check above: with the child held, the order is fixed, and exactly two
        // lines must have come before the release. A third would mean the child printed while
        // held, fewer that a line was not out yet.
        out.check(while_held == 2 && exchange[0].text.starts_with("ricevuto da padre ") &&
                      exchange[1].text.starts_with("ricevuto risposta "),
                  _("held right after its signal(s2), the child had printed its \"ricevuto da "
                    "padre\" already, and the parent's answer came after it"),
                  while_held == 0 ? _("nothing while the child was held")
                                  : strf(_("while the child was held: %s"), held_lines.c_str()));
    }
    // The time the tour held the child is part of this difference, including the 100 ms that end
    // the reading loop, so the limit has to be wider than the program alone would need.
    check_timed(out, p.started(), fourth.at - padre.at < 2s,
              _("the exchange's lines arrived together, the moment they were printed"),
              strf(_("%.2f s from the first to the last"), seconds(fourth.at - padre.at)));

    // The same test as before the exchange, so a pass shows that the program is back where the
    // cycle began.
    auto again = settle({&p}, between, 5s);
    out.check(again.as_wanted,
              _("then both are blocked again: the parent asleep, the child reading s1's pipe"));
    out.timeline({strf(_("parent %d"), p.pid()), strf(_("child %d"), child)}, rows);

    out.measured(strf(_("exchange 0 came %.1f s after the start, with 0 on both numbered lines; "
                      "between exchanges the parent sleeps and the child is blocked reading s1."),
                      seconds(padre.at)));
}

// Sets the file up, starts the program against a full pipe so that both processes stand still to
// be looked at, then empties the pipe and judges the whole run from its lines, the file and the
// exit status.
void counterrace_lesson(page& out) {
    out.say(
        _("counterrace: the first process and its child each run 100 cycles on the\n"
        "number in the file \"seqno\": read it, print it with their pid, write it back\n"
        "plus one.  Each cycle is bracketed by the pipe semaphore me, which starts with\n"
        "one token: wait(me) before the read, signal(me) after the write, so no two\n"
        "cycles overlap and no update is lost.\n"
        "\n"
        "Watch: 200 lines, numbers 0 to 199, each once; seqno ends at 200.  The turns\n"
        "pass between the processes whenever the scheduler lets the other one in."));
    out.command("echo 0 > seqno && build/bin/counterrace", _("200 lines"));
    out.command("cat seqno", "200");
    out.command("build/bin/counterrace | awk '{print $NF}' | sort -n | uniq -d",
                _("no number twice: nothing"));

    // Declared before c and therefore destroyed after it, so the directory object outlives the
    // program that works in it.
    observe::temp_dir here;
    write_start(here.path());
    // Read back from the file, so the report shows what the program will find, not what was meant
    // to be written.
    const std::string before = file_text(here.path() / counterrace_file);

    out.step(strf(_("In a directory of its own, seqno holding %s, into a pipe filled first:"),
                  shown(before).c_str()));
    out.say(_("With the pipe full, the process that holds me's token blocks in its first\n"
            "printf, and the other one waits for the token."), 4);
    // The pipe is filled before the program starts; filled later, some cycles could already have
    // run and the first printf would not be the one that blocks.
    auto c = program::start("counterrace", {.out = output::pipe,
                                            .dir = here.path(),
                                            .before_start = fill_output_pipe()});
    pid_t holder = -1;
    pid_t waiter = -1;
    auto held = settle(
        {&c},
        [&](const auto& procs) {
            // Both processes have to exist, so the moment before the fork does not count.
            if (procs.size() != 2)
                return false;
            for (const auto& p : procs) {
                if (observe::state_of(p) == wait_state::pipe_write)
                    holder = p.pid;
                if (observe::state_of(p) == wait_state::pipe_read)
                    waiter = p.pid;
            }
            // A pid found in one look is kept for the next, so the same process could be seen
            // writing once and reading another time; holder != waiter refuses that case.
            return holder > 0 && waiter > 0 && holder != waiter;
        },
        10s);
    out.tree(strf(_("The two processes (process group %d):"), c.pid()), held.procs,
             {{holder, _("holds me's token, in printf")}, {waiter, "wait(me)"}});
    out.check(held.as_wanted,
              _("one holds the token, blocked writing its line; the other waits on me"));

    out.step(_("Then the tour reads the pipe:"));
    // Nothing moves until this read makes room in the pipe: then the holder's printf returns, it
    // finishes its cycle and signals me.
    if (!c.read_to_end(20s))
        cannot(_("counterrace did not end within 20 s"));
    const auto lines = printed_lines(c);
    const auto cycles = cycles_of(lines);
    constexpr size_t head = 4;
    constexpr size_t tail = 3;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k < head || k + tail >= lines.size())
            out.output(lines[k]);
        else if (k == head)
            out.elided(strf(ngettext("... %zu more line ...", "... %zu more lines ...",
                                     lines.size() - head - tail),
                            lines.size() - head - tail));
    }

    auto status = c.wait_exit(10s);
    // wait_exit reports on the first process only. Its child may still be in a cycle, so the file
    // is read only after waiting for both to be gone.
    observe::wait_until([&] { return c.live_processes().empty(); }, 10s);
    const std::string after = file_text(here.path() / counterrace_file);
    // Without a newline find gives npos, and substr then takes the whole text.
    out.found(after.substr(0, after.find('\n')));

    std::map<int, int> per_pid;
    // Starts false if any line failed to parse, since the loop below sees only the parsed ones.
    bool in_order = cycles.size() == lines.size();
    std::string turns;
    size_t turn_count = 0;
    for (size_t k = 0; k < cycles.size(); ++k) {
        ++per_pid[cycles[k].pid];
        // Comparing each number with its position covers everything at once: a gap, a repeat or a
        // swap makes some line differ from start + k.
        in_order = in_order && cycles[k].seqno == counterrace_start + static_cast<int>(k);
        // A turn is a run of lines from one pid: pids 10, 10, 11, 10 make three turns. The test
        // for k == 0 comes first because there is no line before it.
        if (k == 0 || cycles[k].pid != cycles[k - 1].pid) {
            ++turn_count;
            if (turn_count <= 4)
                turns += (turns.empty() ? "" : ", ") +
                         strf(_("%d from %d"), cycles[k].pid, cycles[k].seqno);
        }
    }
    // The pids in the output must be the two seen blocked earlier. contains comes before the []
    // lookups, which would insert a missing pid with a count of 0.
    const bool two_each = per_pid.size() == 2 && per_pid.contains(holder) &&
                          per_pid.contains(waiter) && per_pid[holder] == counterrace_cycles &&
                          per_pid[waiter] == counterrace_cycles;
    out.check(lines.size() == 2 * counterrace_cycles && two_each,
              _("200 lines, 100 from each of the two processes"),
              strf(ngettext("%zu line from ", "%zu lines from ", lines.size()), lines.size()) +
                  strf(ngettext("%zu process", "%zu processes", per_pid.size()),
                       per_pid.size()));
    out.check(in_order, _("the numbers 0 to 199, each once and in order: every cycle read what "
                        "the cycle before it wrote"));
    // The whole text is compared, newline included, so leftover characters after the number fail
    // the check as well.
    out.check(after == strf("%d\n", counterrace_start + 2 * counterrace_cycles),
              _("seqno holds 200 at the end"), shown(after));
    // status is empty when the process did not end in time, and it is tested before it is
    // dereferenced.
    out.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
              _("the first process exited with status 0"),
              status ? status_words(*status) : _("it did not end"));
    // The first turn is no change of hands, hence one less: three turns are two changes. The guard
    // keeps the unsigned subtraction from wrapping when no line was parsed.
    if (turn_count > 0)
        out.say(strf(ngettext("The token changed hands %zu time: %s%s.",
                              "The token changed hands %zu times: %s%s.", turn_count - 1),
                     turn_count - 1, turns.c_str(),
                     turn_count > 4 ? ", ..." : ""),
                4);

    out.measured(strf(_("seqno held %s before and %s after; %zu lines with %zu distinct numbers, "
                      "no update lost."),
                      shown(before).c_str(), shown(after).c_str(), lines.size(),
                      [&] {
                          std::set<int> distinct;
                          // Two cycles that read the same value would print the same number, so a
                          // lost update shows as fewer distinct numbers than lines.
                          for (const auto& cl : cycles)
                              distinct.insert(cl.seqno);
                          return distinct.size();
                      }()));
}

}  // namespace tour
