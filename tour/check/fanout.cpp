// The checks of spawnloop, spawnfan and spawntree: the lines, the ids and the
// shape of the process tree, on a terminal and into a pipe.
#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include <sys/wait.h>

#include "tour/check/check.hpp"
#include "tour/lessons/spawnloop.hpp"

namespace tour::check {

namespace {

using observe::output;
using observe::program;
using observe::wait_state;

constexpr std::string_view process_text = "sono il processo ";

// Waits until every process of the group is blocked writing into the full
// pipe (each one holds its last output there), and the same processes are
// so on a second look 50 ms later: a scan of /proc that runs while processes
// fork can miss a newborn one (a pid below the scan's place, once pids have
// wrapped), so one look alone may show a tree short of a child.
std::vector<observe::proc_info> held_in_writes(const program& p, steady::duration timeout) {
    std::vector<observe::proc_info> procs;
    // Holds the pids of the last look, but only if all of them were blocked then. It starts empty,
    // so the first good look can't match and a second is needed.
    std::set<pid_t> before;
    observe::wait_until(
        [&] {
            procs = live(p);
            // No process left in the group: they ended, or left it.
            if (procs.empty())
                return true;
            std::set<pid_t> now;
            for (const auto& proc : procs)
                now.insert(proc.pid);
            const bool held = all_in(procs, wait_state::pipe_write);
            const bool as_before = held && now == before;
            // A look with any process not blocked clears the set, so the two looks must be
            // consecutive. With 101 and 102 held, then 101, 102 and 103, the second look fails but
            // is kept, and a third with the same three succeeds.
            before = held ? now : std::set<pid_t>{};
            return as_before;
        },
        timeout, 50ms);
    check_stop();
    // Scanned anew and returned even after a timeout, so the callers judge the tree by its size
    // and shape. A group that has ended gives an empty list.
    return live(p);
}

// The lines printed into a pipe filled with line ends first, without those.
std::vector<observe::line> printed(const program& p) { return printed_lines(p); }

}  // namespace

// Two runs, because stdio buffers differ: on a terminal a line leaves at its newline, before the
// next fork, while into a pipe the lines stay in the buffer until exit and each fork copies them.
// The 14 lines thus become 24, 3 from each of 8 processes.
void check_spawnloop(record& r) {
    r.how(_("spawnloop runs on a terminal of its own, then into a pipe that the checker "
            "fills first, so that every process stays in the write of its buffer."));
    {
        auto term = program::start("spawnloop", contained({.out = output::terminal}));
        const bool ended = read_to_end(term, 10s);
        size_t parents = 0;
        size_t leader_lines = 0;
        std::set<int> ids;
        for (const auto& l : term.lines()) {
            if (auto id = number_after(l.text, parent_text)) {
                ++parents;
                leader_lines += *id == term.pid();
            }
            // Ids come from both kinds of line: the first process prints only parent lines, and
            // the four made in the last iteration only child lines.
            if (auto id = spawnloop_id(l.text))
                ids.insert(*id);
        }
        const size_t lines = term.lines().size();
        r.must(ended, _("ends by itself within 10 s"),
               _("it was still running, or printing without end: the checker ended it"),
               _("every process returns from main after the third iteration"));
        // The callers of fork double with each iteration, 1 + 2 + 4 = 7, and each fork gives one
        // line of each kind.
        r.must(lines == 14 && parents == 7,
               _("14 lines on a terminal: 7 parent lines and 7 child lines"),
               strf(ngettext("%zu line", "%zu lines", lines), lines) + ", " +
                   strf(ngettext("%zu parent line", "%zu parent lines", parents), parents),
               _("three iterations in which every process calls fork, the caller printing "
                 "\"sono il processo padre PID\", the child \"sono il processo figlio PID\""));
        r.must(ids.size() == 8 && leader_lines == 3,
               _("8 distinct ids, the first process's on its 3 parent lines"),
               strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()) + ", " +
                   strf(ngettext("%zu line of the first process", "%zu lines of the first process", leader_lines), leader_lines),
               _("each line shows getpid() of the process that prints it, taken just before"));
        end_all(term);
    }

    auto piped = program::start("spawnloop",
                                contained({.out = output::pipe, .before_start = fill_output_pipe()}));
    // The tree must be seen before anything is read: reading makes room in the pipe, and the
    // processes then finish their writes and exit.
    const auto held = held_in_writes(piped, 10s);
    const bool ended = read_to_end(piped, 10s);
    const auto lines = printed(piped);
    // A process that writes its lines before it forks on blocks there, in
    // the full pipe, with its children yet to be made.
    const bool flushed = lines.size() == 14;
    // The first process forks 3 times, the one made in iteration 0 twice, the two made in
    // iteration 1 once each, and the four made in iteration 2 not at all: 7 children in total.
    r.must(held.size() == 8 && shape_of(held) == "3 2 1 1 0 0 0 0",
           _("8 processes: the first has 3 children, its first child 2, and so on down"),
           strf(ngettext("%zu process", "%zu processes", held.size()), held.size()) + ": " + shape_of(held),
           flushed ? _("the first process wrote its lines into the full pipe before it forked "
                       "on, so the tree stopped there: see the next check")
                   : _("every process alive at the start of an iteration forks in it"));
    std::map<std::string, int> copies;  // text and iteration, its place in the buffer
    // The place modulo 3 is the iteration, since each process writes its three lines in one piece
    // at exit. The key needs it because the first process prints the same parent line in all three
    // iterations.
    for (size_t k = 0; k < lines.size(); ++k)
        ++copies[std::to_string(k % 3) + " " + lines[k].text];
    // A line of iteration 0 was copied into 4 buffers, one of iteration 1
    // into 2, one of iteration 2 into its own alone.
    bool pattern = lines.size() % 3 == 0;
    // The shift gives 4, 2 and 1 copies for iterations 0, 1 and 2. With 2, 4 and 8 distinct lines
    // there, that makes 8 + 8 + 8 = 24.
    for (size_t k = 0; pattern && k < lines.size(); ++k)
        pattern = copies[std::to_string(k % 3) + " " + lines[k].text] == 4 >> (k % 3);
    r.fault(_("buffers not copied at fork"),
            ended && lines.size() == 24 && copies.size() == 14 && pattern,
            _("24 lines into a pipe, 14 of them distinct: every fork copied the lines still in "
              "the parent's buffer, iteration 0's into 4 buffers, iteration 1's into 2"),
            strf(ngettext("%zu line", "%zu lines", lines.size()), lines.size()) + ", " +
                strf(ngettext("%zu distinct", "%zu distinct", copies.size()), copies.size()),
            flushed
                ? _("the lines left the buffer before each fork (a fflush, or unbuffered "
                    "output): stdout must keep its default buffering and never be flushed")
                : _("stdout must keep its default buffering, nothing flushed, three iterations"));
    end_all(piped);
}

void check_spawnfan(record& r) {
    r.how(_("spawnfan runs into a pipe until five ids have come; then the checker stops "
            "reading, closes the pipe, and on a terminal sends SIGINT to the group."));
    auto piped = program::start("spawnfan", contained({.out = output::pipe}));
    std::set<int> ids;
    // One deadline for the whole loop: the program prints without end, so a limit renewed for each
    // line would never run out.
    const auto deadline = steady::now() + 3s;
    size_t bytes = 0;
    while (steady::now() < deadline && bytes < most_output_bytes) {
        auto l = piped.next_line(deadline - steady::now());
        if (!l)
            break;
        bytes += l->text.size() + 1;
        auto id = number_after(l->text, process_text);
        // An id counts only if a process with that pid exists now and belongs to the program's
        // group; other printed numbers are left out.
        auto member = id ? observe::read_stat(*id) : std::nullopt;
        if (member && member->pgid == piped.pid())
            ids.insert(*id);
        if (ids.size() == 5)
            break;
    }
    // The checker reads no more: the pipe fills and every writer blocks.
    std::vector<observe::proc_info> procs;
    // An empty list is refused, so that a group already gone does not pass for a blocked one.
    observe::wait_until(
        [&] {
            procs = live(piped);
            return !procs.empty() && all_in(procs, wait_state::pipe_write);
        },
        5s);
    check_stop();
    // The ids alone cannot show too many processes, because reading stopped at five. If the
    // children forked as well there would be 16, which the size and the shape catch.
    r.must(ids.size() == 5 && procs.size() == 5 && shape_of(procs) == "4 0 0 0 0",
           _("5 distinct ids: the first process and its 4 children, each printing for ever"),
           strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()) + ", " +
               strf(ngettext("%zu process", "%zu processes", procs.size()), procs.size()) + ": " +
               shape_of(procs),
           ids.size() < 5 ? _("the loop makes fewer than four children: only the first process "
                              "forks, four times, while the counter is at most 3")
                          : _("only the first process forks: each child leaves the loop at once"));
    // This comes after the look at the tree, since it makes the blocked writes fail with SIGPIPE
    // and so ends the processes.
    piped.close_output();
    // Zombies are not live, so the first process counts as gone before it is waited for. Its
    // status is the only one examined; the children are judged by having left the group.
    const bool ended = observe::wait_until([&] { return live(piped).empty(); }, 3s);
    auto status = piped.wait_exit(1s);
    r.must(ended && status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE,
           _("with the pipe's reader gone, all of them end by SIGPIPE"),
           status ? status_words(*status) : _("they did not end"),
           _("SIGPIPE keeps its default action, and the printing goes on until it ends them"));
    end_all(piped);

    auto term = program::start("spawnfan", contained({.out = output::terminal}));
    // Gives the four forks time to be over, so that SIGINT meets the whole group. The result is
    // not used: after 3 s the check goes on with whatever is there.
    observe::wait_until([&] { return live(term).size() >= 5; }, 3s);
    read_for(term, 100ms);
    term.signal_group(SIGINT);
    const bool all_ended = observe::wait_until([&] { return live(term).empty(); }, 3s);
    auto by_int = term.wait_exit(1s);
    r.must(all_ended && by_int && WIFSIGNALED(*by_int) && WTERMSIG(*by_int) == SIGINT,
           _("SIGINT to the group (Ctrl-C) ends all of them"),
           by_int ? status_words(*by_int) : _("they did not end"),
           _("SIGINT keeps its default action in every process"));
    end_all(term);
}

void check_spawntree(record& r) {
    r.how(_("spawntree runs into a pipe that the checker fills first, so that every "
            "process stays in the write of its one line, then on a terminal."));
    auto piped = program::start("spawntree",
                                contained({.out = output::pipe, .before_start = fill_output_pipe()}));
    const auto held = held_in_writes(piped, 10s);
    // Besides the first process with 4 children, iteration 0 makes one process (3 children),
    // iteration 1 two (2 each), iteration 2 four (1 each) and iteration 3 eight (none): 16
    // processes, 15 of them children.
    r.fault(_("processes that end early"), held.size() == 16 && shape_of(held) == "4 3 2 2 1 1 1 1 0 0 0 0 0 0 0 0",
            _("16 processes: one made in iteration k has 3 - k children of its own"),
            strf(ngettext("%zu process", "%zu processes", held.size()), held.size()) + ": " + shape_of(held),
            held.size() < 16 ? _("processes end, or stop forking, before the loop is over: "
                                 "every process must run all four iterations, then print")
                             : _("four iterations in which every process forks"));
    std::set<int> tree;
    for (const auto& p : held)
        tree.insert(p.pid);
    const bool ended = read_to_end(piped, 10s);
    const auto lines = printed(piped);
    std::set<int> ids;
    for (const auto& l : lines)
        if (auto id = number_after(l.text, process_text))
            ids.insert(*id);
    // Comparing the sets ties the printed ids to real processes: a pid printed twice, or one
    // outside the tree, fails even when the number of lines is right.
    r.must(ended && lines.size() == 16 && ids == tree,
           _("16 lines into a pipe with 16 distinct ids, the ids of the tree"),
           strf(ngettext("%zu line", "%zu lines", lines.size()), lines.size()) + ", " +
               strf(ngettext("%zu id", "%zu ids", ids.size()), ids.size()) +
               (ended ? "" : _(", still running")),
           _("each process prints one line, after its last fork, and returns"));
    end_all(piped);

    auto term = program::start("spawntree", contained({.out = output::terminal}));
    const bool term_ended = read_to_end(term, 10s);
    std::set<int> term_ids;
    for (const auto& l : term.lines())
        if (auto id = number_after(l.text, process_text))
            term_ids.insert(*id);
    r.must(term_ended && term.lines().size() == 16 && term_ids.size() == 16,
           _("16 lines with 16 distinct ids on a terminal too"),
           strf(ngettext("%zu line", "%zu lines", term.lines().size()), term.lines().size()) + ", " +
               strf(ngettext("%zu id", "%zu ids", term_ids.size()), term_ids.size()) +
               (term_ended ? "" : _(", still running")),
           _("nothing may be pending in a buffer at a fork"));
    end_all(term);
}

}  // namespace tour::check
