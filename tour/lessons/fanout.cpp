// The lessons of spawnloop, spawnfan and spawntree: three shapes of fork in a loop.
#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

#include "tour/core/lesson.hpp"
#include "tour/lessons/lessons.hpp"
#include "tour/lessons/spawnloop.hpp"

namespace tour {

namespace {

using observe::output;
using observe::program;
using observe::wait_state;

// The words before the id in the lines of spawnfan and spawntree; number_after reads the id that
// follows them.
constexpr std::string_view process_text = "sono il processo ";

// Also the length of each process's buffer in the pipe run, one line per iteration, so the lesson
// uses it to cut the output into blocks.
constexpr int spawnloop_iterations = 3;
// Each iteration doubles the processes: 2 * 2 * 2 = 8.
constexpr size_t spawnloop_processes = 8;
// Two lines for each fork, one from either side: 2 * (1 + 2 + 4) = 14.
constexpr size_t spawnloop_terminal_lines = 14;
// Every process ends with one line per iteration in its buffer, its own or copied: 8 * 3 = 24.
constexpr size_t spawnloop_pipe_lines = 24;
// The first process and one child for each of its four forks.
constexpr size_t spawnfan_processes = 5;
// Four doublings from one process: 2 * 2 * 2 * 2 = 16.
constexpr size_t spawntree_processes = 16;

// How many children each process has, largest first: the shape of a tree.
std::vector<int> shape(const std::vector<observe::proc_info>& procs) {
    // Counts by pid first, because the snapshot may list a child before its parent.
    std::map<pid_t, int> children;
    // Adding zero creates the entry, so that a process without children still appears in the
    // shape, as a 0.
    for (const auto& p : procs)
        children[p.pid] += 0;
    // Only parents within the snapshot count. The first process's parent is the tour, which is not
    // in the group, so that link adds nothing.
    for (const auto& p : procs)
        if (children.contains(p.ppid))
            ++children[p.ppid];
    std::vector<int> counts;
    for (const auto& [pid, n] : children)
        counts.push_back(n);
    // Sorting through reverse iterators puts the largest count first. The result no longer depends
    // on the pids, so it can be compared with a fixed list.
    std::sort(counts.rbegin(), counts.rend());
    return counts;
}

// A set, so that the ids can be compared with those read from the output, whatever order either
// came in.
std::set<int> pids_of(const std::vector<observe::proc_info>& procs) {
    std::set<int> pids;
    for (const auto& p : procs)
        pids.insert(p.pid);
    return pids;
}

// Puts single spaces between the numbers and none at the ends; the checks compare this text
// exactly, as in "3 2 1 1 0 0 0 0".
std::string join(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

// Who forked the process whose buffer this is.  The buffer holds one line
// per iteration; the process was born where its child line stands, and its
// parent is whoever wrote the line of the iteration before (the first
// process, for a child of iteration 0).  The first process's own buffer has
// no child line and no parent among the group.
std::optional<pid_t> parent_by_buffer(std::span<const observe::line> buffer, pid_t owner,
                                      pid_t first) {
    // Take first process 100 and its child 101, born in iteration 1. The child's buffer holds
    // padre 100, figlio 101, padre 101: the child line stands at k = 1, and the line before it
    // names 100, the parent.
    const std::string born_line = std::string(child_text) + std::to_string(owner);
    // At k = 0 there is no line before, and only the first process can have forked. If the line
    // before holds no id the answer is -1, which matches no parent in /proc.
    for (size_t k = 0; k < buffer.size(); ++k)
        if (buffer[k].text == born_line)
            return k == 0 ? first : spawnloop_id(buffer[k - 1].text).value_or(-1);
    return std::nullopt;
}

std::string group_words(const program& p) { return strf(_("process group %d"), p.pid()); }

// Reads spawnfan's lines until every process of its group has shown its id,
// the first process among them (it prints only once its forks are done, so
// by then every child it makes is there); shows the first line of each and
// returns the ids in the order they first came.  Five ids are what the
// lesson claims; with more or fewer processes the reading stops all the
// same (at the latest after 10 s), and the claims say what came.  A line cut where one
// process's block of output met another's may still look like a line: only
// the ids of the group's processes count.
std::vector<int> first_lines_of_each(page& out, program& p, size_t& lines, size_t& cut) {
    // A vector rather than a set, because the ids are returned in the order they first came.
    std::vector<int> ids;
    // The first process's own id is asked for before the group is compared, since until it prints
    // it may still be forking. The test for an empty group is needed because all_of is true of no
    // elements, which would pass for success.
    auto each_shown = [&] {
        const auto live = p.live_processes();
        return std::find(ids.begin(), ids.end(), p.pid()) != ids.end() && !live.empty() &&
               std::all_of(live.begin(), live.end(), [&](const auto& member) {
                   return std::find(ids.begin(), ids.end(), member.pid) != ids.end();
               });
    };
    // One deadline for the whole reading: each call below gets only the time that is left of the
    // ten seconds.
    const auto deadline = steady::now() + 10s;
    for (bool done = false; !done;) {
        auto l = p.next_line(deadline - steady::now());
        // Lines that keep coming do not stretch the deadline.
        if (!l || steady::now() >= deadline) {
            check_stop();
            break;
        }
        ++lines;
        auto id = number_after(l->text, process_text);
        // The id must belong to a process that exists now and is in this group. A line for 12345
        // cut after two digits reads as 12, which may well be a real process, but of another
        // group.
        auto member = id ? observe::read_proc(*id) : std::nullopt;
        if (!member || member->pgid != p.pid()) {
            ++cut;
            continue;
        }
        // Most lines repeat an id already seen. The group is looked up again only after a new one,
        // not for every line of an endless output.
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) {
            ids.push_back(*id);
            out.output(*l, strf(_("first line of %d"), *id));
            done = each_shown();
        }
    }
    return ids;
}

}  // namespace

// Runs spawnloop on a terminal, then into a pipe filled beforehand. The second run is first
// photographed with all its processes held, then read, so that the parents found in the copied
// lines can be compared with those in the snapshot.
void spawnloop_lesson(page& out) {
    out.say(
        _("spawnloop runs three iterations, and every process alive at the start of one\n"
        "calls fork: after each fork the caller prints \"sono il processo padre PID\" and\n"
        "the new child \"sono il processo figlio PID\".  1 process becomes 2, 4, 8:\n"
        "7 forks, 14 lines.\n"
        "\n"
        "Watch: the count changes with where the output goes.  On a terminal, stdout is\n"
        "line buffered and each line leaves at its line end, before the next fork.\n"
        "Into a pipe or a file it is block buffered: the lines a process has printed\n"
        "are still in its buffer when it forks, the child gets a copy, and both write\n"
        "them out when they end: a block buffer leaves when it fills, on a flush, or\n"
        "at the process's end, and three short lines fill nothing."));
    out.command("build/bin/spawnloop", _("on the terminal: 14 lines"));
    out.command("build/bin/spawnloop | cat", _("into a pipe: 24 lines"));
    out.command("build/bin/spawnloop | awk '{print (NR-1) % 3, $0}' | sort | uniq -c",
                _("each line's count, by iteration"));

    out.step(_("On a terminal of its own:"));
    auto term = program::start("spawnloop", {.out = output::terminal});
    if (!term.read_to_end(10s))
        cannot(_("spawnloop on a terminal did not end within 10 s"));
    size_t parents = 0;
    size_t leader_lines = 0;
    std::set<int> ids;
    for (const auto& l : term.lines()) {
        out.output(l);
        // Only parent lines are matched here; the check below takes the remaining lines for child
        // lines.
        if (auto id = number_after(l.text, parent_text)) {
            ++parents;
            // Adds 1 when the line is the first process's. That process is the caller in all three
            // iterations and never a new child, so its count should be 3.
            leader_lines += *id == term.pid();
        }
        // Takes the id from parent and child lines alike. The processes born in the last iteration
        // print only a child line, so parent lines alone would miss four of the eight.
        if (auto id = spawnloop_id(l.text))
            ids.insert(*id);
    }
    const size_t terminal_lines = term.lines().size();
    out.check(terminal_lines == spawnloop_terminal_lines,
              _("14 lines: each one left at its line end, before the next fork"),
              strf(ngettext("%zu line", "%zu lines", terminal_lines), terminal_lines));
    out.check(parents == 7 && terminal_lines - parents == 7, _("7 parent lines and 7 child lines"),
              strf(ngettext("%zu parent line", "%zu parent lines", parents), parents));
    out.check(ids.size() == spawnloop_processes, _("8 distinct ids: 1 + 1 + 2 + 4 processes"),
              strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()));
    out.check(leader_lines == spawnloop_iterations,
              strf(_("the first process (%d) on its 3 parent lines"), term.pid()),
              strf(ngettext("%zu line", "%zu lines", leader_lines), leader_lines));
    term.end();

    out.step(_("Into a pipe:"));
    out.say(_("To catch the processes before they vanish, the tour fills the pipe with line\n"
            "ends before spawnloop starts (they are skipped below).  Three short lines are\n"
            "far from filling a buffer and nothing flushes it, so nothing reaches the pipe\n"
            "while a process runs; each one blocks in the write it makes as it ends, its\n"
            "three lines still in its buffer."), 4);
    // The pipe has to be full before the program starts. With room in it, the processes would
    // write and end before a snapshot could find them together.
    auto piped =
        program::start("spawnloop", {.out = output::pipe, .before_start = fill_output_pipe()});
    // Once all eight are blocked in their last write, no fork is still to come and no parent has
    // ended, so the snapshot holds the whole tree and every ppid still names the real parent.
    auto held = settle(
        {&piped},
        [](const auto& procs) {
            return procs.size() == spawnloop_processes && all_in(procs, wait_state::pipe_write);
        },
        10s);
    std::map<pid_t, std::string> roles{{piped.pid(), _("spawnloop, the first process")}};
    out.tree(strf(_("The processes, each held in its last write (%s):"), group_words(piped).c_str()),
             held.procs, roles);
    out.check(held.as_wanted, _("8 processes, every one blocked writing its buffer into the pipe"),
              strf(ngettext("%zu process", "%zu processes", held.procs.size()),
                   held.procs.size()));
    // The first process forks in iterations 0, 1 and 2; the child born in 0 forks twice, the two
    // born in 1 once each, the four born in 2 not at all: 3 + 2 + 1 + 1 = 7 forks.
    out.check(join(shape(held.procs)) == "3 2 1 1 0 0 0 0",
              _("the first process has 3 children, its first child 2, and so on down"),
              _("children per process: ") + join(shape(held.procs)));

    out.step(_("Then the tour reads the pipe:"));
    // Reading makes room, so the held writes finish and the processes end. From here on the tree
    // exists only in held.procs.
    if (!piped.read_to_end(10s))
        cannot(_("spawnloop into a pipe did not end within 10 s"));
    const auto lines = printed_lines(piped);
    out.found(std::to_string(lines.size()));
    // A line is told apart by its text and its iteration, its place in the
    // buffer: the first process prints the same text in all three.
    auto key = [&](size_t index) {
        return std::to_string(index % spawnloop_iterations) + " " + lines[index].text;
    };
    std::map<std::string, int> copies;
    for (size_t k = 0; k < lines.size(); ++k)
        ++copies[key(k)];
    // Each process hands over its whole buffer in one write: three lines,
    // one per iteration, the last one its own.
    const bool in_blocks = lines.size() % spawnloop_iterations == 0;
    bool parents_agree = in_blocks;
    std::map<int, std::vector<int>> copies_by_iteration;  // iteration -> copies of each line
    // With in_blocks false the loop does not run: no line is shown, and copies_by_iteration stays
    // empty, which fails its check below.
    for (size_t b = 0; in_blocks && b < lines.size(); b += spawnloop_iterations) {
        const std::span<const observe::line> buffer(lines.data() + b, spawnloop_iterations);
        // The last line is the one the process printed itself after the last fork, so it names the
        // buffer's owner. A line without an id gives -1, which should match no process in the
        // snapshot.
        const int owner = spawnloop_id(buffer.back().text).value_or(-1);
        for (size_t k = 0; k < buffer.size(); ++k) {
            out.output(buffer[k], k + 1 == buffer.size() ? strf(_("end of the buffer of %d"), owner)
                                                         : "");
            // One entry for each line that came, not for each distinct line: iteration 0 gives
            // eight entries, each of them 4.
            copies_by_iteration[static_cast<int>(k)].push_back(copies[key(b + k)]);
        }
        const auto* p = find(held.procs, owner);
        // The null test comes first because p->ppid is read after it. For the first process the
        // buffer must name no parent at all, since its real parent, the tour, is outside the
        // group.
        parents_agree = parents_agree && p != nullptr &&
                        parent_by_buffer(buffer, owner, piped.pid()) ==
                            (owner == piped.pid() ? std::nullopt : std::optional<pid_t>(p->ppid));
    }
    out.check(lines.size() == spawnloop_pipe_lines && in_blocks,
              _("24 lines, in 8 buffers of 3: one per iteration, the last the process's own"),
              strf(ngettext("%zu line", "%zu lines", lines.size()), lines.size()));
    // The distinct lines are 2, 4 and 8 for the three iterations. With their copies they make the
    // total: 2 * 4 + 4 * 2 + 8 * 1 = 24.
    out.check(copies.size() == spawnloop_terminal_lines,
              _("14 distinct lines, told apart by text and iteration: those of the terminal"),
              strf(ngettext("%zu distinct", "%zu distinct", copies.size()), copies.size()));
    // An empty list counts as a failure, although all_of alone would accept it.
    auto all_equal = [](const std::vector<int>& v, int n) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [n](int c) { return c == n; });
    };
    // A line of iteration 0 is in the buffer at two later forks and doubles at each, giving 4. One
    // of iteration 1 meets one more fork, giving 2, and one of iteration 2 meets none.
    out.check(all_equal(copies_by_iteration[0], 4) && all_equal(copies_by_iteration[1], 2) &&
                  all_equal(copies_by_iteration[2], 1),
              _("iteration 0's lines came 4 times, iteration 1's twice, iteration 2's once"));
    out.check(parents_agree,
              _("the copied lines tell each process's parent, as /proc showed it"));

    out.measured(strf(_("%zu lines on a terminal against %zu into a pipe, %zu distinct: into a pipe "
                      "every fork copied the lines still in the parent's buffer."),
                      terminal_lines, lines.size(), copies.size()));
}

// Starts spawnfan twice, since it never ends by itself: the pipe run is ended by taking its reader
// away, the terminal run by SIGINT to the group. Both first read until every process has shown its
// id.
void spawnfan_lesson(page& out) {
    out.say(
        _("spawnfan: only the first process forks, four times; each child leaves the loop\n"
        "at once.  Then all five print \"sono il processo PID\" for ever.  Nobody waits for\n"
        "anybody: whoever reads the output sets the pace, and only a signal ends them.\n"
        "\n"
        "Watch: five ids, one parent with four children.  A pipe whose reader goes away\n"
        "ends each of them with SIGPIPE at its next write; the terminal's interrupt ends\n"
        "all five, since they share the foreground process group.\n"
        "\n"
        "In ps, the WCHAN column names the kernel function a sleeping process waits in.\n"
        "The names change from one kernel to the next: for a pipe, pipe_write or\n"
        "anon_pipe_write (for a FIFO too), pipe_read or anon_pipe_read; for a signal\n"
        "wait, sigsuspend or sigsuspend.isra.0.  The tour's trees say the same in plain\n"
        "words."));
    out.command("build/bin/spawnfan | head -3", _("head leaves; SIGPIPE ends the five"));
    out.command("build/bin/spawnfan", _("then Ctrl-C: all five end"));
    out.command(ps_by_name("spawnfan"), _("in a second terminal"));

    out.step(_("Into a pipe, until each process has shown its id:"));
    auto piped = program::start("spawnfan", {.out = output::pipe});
    // Both counters are filled in by first_lines_of_each, which takes them by reference.
    size_t lines = 0;
    size_t cut = 0;
    const auto ids = first_lines_of_each(out, piped, lines, cut);
    out.elided(strf(ngettext("(%zu line read by then; %zu of them cut where one process's block "
                             "of output ended mid-line and another's began)",
                             "(%zu lines read by then; %zu of them cut where one process's block "
                             "of output ended mid-line and another's began)",
                             lines),
                    lines, cut));
    // The tour reads no more: the pipe fills, and each writer blocks.
    auto fanned = settle(
        {&piped},
        [&](const auto& procs) {
            // The shape tells a fan from other trees of five: one process with four children, and
            // none of those with a child. The blocked writes show that the pipe has filled since
            // the reading stopped.
            return procs.size() == spawnfan_processes &&
                   shape(procs) == std::vector<int>{4, 0, 0, 0, 0} &&
                   all_in(procs, wait_state::pipe_write);
        },
        10s);
    out.tree(strf(_("The processes (%s), the tour no longer reading:"), group_words(piped).c_str()),
             fanned.procs, {{piped.pid(), _("spawnfan, the first process")}});
    const auto pids = pids_of(fanned.procs);
    // The ids came in order of arrival, so they are made a set before they are compared with the
    // snapshot's.
    out.check(fanned.as_wanted && std::set<int>(ids.begin(), ids.end()) == pids,
              _("5 distinct ids, the 5 processes: the first one and its 4 children, each "
              "blocked writing into the full pipe"),
              _("children per process: ") + join(shape(fanned.procs)));

    out.command(_("(head leaves)"), _("the tour closes its end of the pipe"));
    // With the last reader gone, a write to the pipe raises SIGPIPE, also in a process already
    // blocked in one. A read end left open anywhere else would keep the writers blocked.
    piped.close_output();
    // The four children are not the tour's own, so it cannot wait for them. That the group has no
    // live process left is what shows that they ended.
    const bool pipe_ended =
        observe::wait_until([&] { return piped.live_processes().empty(); }, 5s);
    auto piped_status = piped.wait_exit(5s);
    out.found(piped_status ? status_words(*piped_status) : _("nothing: they did not end"));
    // The status is the first process's alone; for its children the check rests on pipe_ended.
    out.check(pipe_ended && piped_status && WIFSIGNALED(*piped_status) &&
                  WTERMSIG(*piped_status) == SIGPIPE,
              _("with no reader left, each of the five ended by SIGPIPE at its next write"),
              piped_status ? status_words(*piped_status) : _("the first process did not end"));
    piped.end();

    out.step(_("On a terminal of its own, until each process has shown its id:"));
    auto fan = program::start("spawnfan", {.out = output::terminal});
    size_t term_lines = 0;
    size_t term_cut = 0;
    const auto term_ids = first_lines_of_each(out, fan, term_lines, term_cut);
    out.elided(strf(ngettext("(%zu line read by then, whole: on a terminal each line leaves at "
                             "its line end)",
                             "(%zu lines read by then, every one whole: on a terminal each line "
                             "leaves at its line end)",
                             term_lines),
                    term_lines));
    out.command(strf("kill -INT -- -%d", fan.pid()), _("what Ctrl-C does: SIGINT to the group"));
    // One signal reaches all five because the forked children stay in the first process's group.
    fan.signal_group(SIGINT);
    const bool all_ended = observe::wait_until([&] { return fan.live_processes().empty(); }, 5s);
    auto status = fan.wait_exit(5s);
    // The count of cut lines belongs to this check too: the text above says that every line came
    // whole, and one cut line makes the claim fail.
    out.check(term_cut == 0 && all_ended && status && WIFSIGNALED(*status) &&
                  WTERMSIG(*status) == SIGINT,
              _("SIGINT to the group ended all five at once"),
              status ? status_words(*status) : _("the first process did not end"));

    out.measured(strf(_("%zu distinct ids, the %zu processes of the tree; with the pipe's reader "
                      "gone SIGPIPE ended them all, and on a terminal SIGINT to the group did."),
                      ids.size(), pids.size()));
}

// Runs spawntree into a full pipe, where the tree can be seen and its ids compared with the
// output, then on a terminal, where only the lines are counted.
void spawntree_lesson(page& out) {
    out.say(
        _("spawntree: four iterations, every process forks and ignores the result:\n"
        "1, 2, 4, 8, 16 processes, 15 forks.  Each prints one line, after its last\n"
        "fork, and ends.\n"
        "\n"
        "Watch: nothing is pending in any buffer at a fork, so the output is 16 lines\n"
        "with 16 ids wherever it goes."));
    out.command("build/bin/spawntree", _("16 lines"));
    out.command("build/bin/spawntree | cat", _("16 lines as well"));

    out.step(_("Into a pipe, filled first so that each process stays in its last write:"));
    auto piped =
        program::start("spawntree", {.out = output::pipe, .before_start = fill_output_pipe()});
    // As in the spawnloop lesson, a process blocked in its last write has done all its forks, so
    // sixteen of them held at once are the complete tree.
    auto held = settle(
        {&piped},
        [](const auto& procs) {
            return procs.size() == spawntree_processes && all_in(procs, wait_state::pipe_write);
        },
        10s);
    out.tree(strf(_("The sixteen processes (%s):"), group_words(piped).c_str()), held.procs,
             {{piped.pid(), _("spawntree, the first process")}});
    out.check(held.as_wanted, _("16 processes, each blocked in the write of its one line"),
              strf(ngettext("%zu process", "%zu processes", held.procs.size()),
                   held.procs.size()));
    // The first process forks 4 times, the child of iteration 0 3 times, the two of iteration 1
    // twice each, the four of iteration 2 once each, and the eight of iteration 3 never: 4 + 3 + 4
    // + 4 = 15 forks.
    out.check(join(shape(held.procs)) == "4 3 2 2 1 1 1 1 0 0 0 0 0 0 0 0",
              _("a process made in iteration k has 3 - k children of its own"),
              _("children per process: ") + join(shape(held.procs)));
    out.step(_("Then the tour reads the pipe:"));
    if (!piped.read_to_end(10s))
        cannot(_("spawntree into a pipe did not end within 10 s"));
    const auto lines = printed_lines(piped);
    out.found(std::to_string(lines.size()));
    // A set drops repeated ids, so a line printed twice would raise the line count but not this
    // one.
    std::set<int> ids;
    for (const auto& l : lines) {
        out.output(l);
        if (auto id = number_after(l.text, process_text))
            ids.insert(*id);
    }
    // Compares with the snapshot taken before the reading, since by now the processes have ended
    // and /proc no longer shows them.
    out.check(lines.size() == spawntree_processes && ids == pids_of(held.procs),
              _("16 lines with 16 distinct ids, the ids of the tree above"),
              strf(ngettext("%zu line, ", "%zu lines, ", lines.size()), lines.size()) +
                  strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()));
    piped.end();

    out.step(_("On a terminal of its own:"));
    auto term = program::start("spawntree", {.out = output::terminal});
    if (!term.read_to_end(10s))
        cannot(_("spawntree on a terminal did not end within 10 s"));
    std::set<int> term_ids;
    for (const auto& l : term.lines())
        if (auto id = number_after(l.text, process_text))
            term_ids.insert(*id);
    // Calling front() on an empty list is undefined, so a run without lines shows an empty text
    // instead.
    out.elided(strf(ngettext("(%zu line, the first \"%s\")", "(%zu lines, the first \"%s\")",
                             term.lines().size()),
                    term.lines().size(),
                    term.lines().empty() ? "" : term.lines().front().text.c_str()));
    // No snapshot was taken of this run, so the ids are only counted, not compared with the
    // processes.
    out.check(term.lines().size() == spawntree_processes && term_ids.size() == spawntree_processes,
              _("16 lines with 16 distinct ids here too"),
              strf(ngettext("%zu line, ", "%zu lines, ", term.lines().size()),
                   term.lines().size()) +
                  strf(ngettext("%zu id", "%zu ids", term_ids.size()), term_ids.size()));

    out.measured(strf(_("%zu lines with %zu distinct ids into a pipe, %zu with %zu on a terminal: "
                      "no text was pending at any fork."),
                      lines.size(), ids.size(), term.lines().size(), term_ids.size()));
}

}  // namespace tour
