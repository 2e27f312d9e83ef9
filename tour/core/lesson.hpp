// The guided tour's framework: a lesson runs one program and explains it, a
// page is what the learner reads, and a few helpers on the observation
// library wait for what a lesson wants to show.
//
// A lesson states its claims through page::check.  A claim that does not
// hold is said on the page and makes the tour end with status 1; something
// the lesson cannot do without (a line that never came) throws broken and
// ends that lesson.  Ctrl-C or SIGTERM makes every wait give up; the lesson
// then throws interrupted, and on the way out the destructors of its
// programs end their process groups and remove their directories.
#pragma once

#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "observe/observe.hpp"
#include "tour/core/i18n.hpp"
#include "tour/core/record.hpp"
#include "tour/core/text.hpp"

namespace tour {

using observe::steady;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- stopping

// Raised by the tour's handler of every signal that would end it (Ctrl-C's
// SIGINT, Ctrl-\'s SIGQUIT, SIGTERM, SIGHUP, ...); every wait of the
// observation library watches stop_flag.
extern volatile std::sig_atomic_t stop_flag;
// The signal that asked for the stop, 0 while none has.
extern volatile std::sig_atomic_t stop_signal;

struct interrupted {};

// Throws interrupted once a stop has been asked for.
void check_stop();

// From now on every signal whose default action would end the tour raises
// stop_flag, which every wait of the observation library watches, so that
// the tour ends its lessons' processes before it ends; SIGPIPE is ignored.
void catch_stop_signals();

// From now on the signals of catch_stop_signals wait, blocked, until the
// tour has ended (and so never take effect); one that came already, or is
// waiting, sets stop_signal.  For the tour's last moments, once nothing is
// left to end.
void hold_stop_signals();

// The tour itself held up: continued after a stop (Ctrl-Z, kill -STOP), or
// a write of its page blocked for a while (Ctrl-S, a reader that does not
// read).  Lines are timed when the tour reads them, so the times of lines
// read after such a moment may be late: tour_held_since says whether the
// tour was held at some moment after since.  catch_stop_signals notes a
// continue, the page a blocked write.
void note_tour_held();
bool tour_held_since(steady::time_point since);

// A signal's name without "SIG": "INT", "QUIT", "RTMIN+2".
std::string signal_abbrev(int sig);

// The lesson cannot go on.
struct broken {
    std::string what;
};

// Throws broken with what, unless a stop request is what made the wait give
// up: then interrupted.
[[noreturn]] void cannot(const std::string& what);

// How a process ended, in the tour's language: "exited 0", "killed by SIGPIPE".
std::string status_words(int status);

// ---------------------------------------------------------------- the page

// timeline_row, one row of a timeline, is in record.hpp.

class page {
public:
    // terminal_columns: the width of the terminal the page goes to, 0 when
    // it goes elsewhere.  Prose fills the terminal's width, at most 80
    // columns; process trees and timelines always fit 80.
    explicit page(bool colour, size_t terminal_columns = 0);

    // An empty headline (--ask, before the run) leaves the lesson's name alone.
    void heading(int number, int count, std::string_view name, std::string_view headline);
    // Explanation: paragraphs separated by empty lines, each filled to the
    // page's width and indented.
    void say(std::string_view text, size_t indent = 2);
    // A command for the learner to type, with what it shows.
    void command(std::string_view line, std::string_view comment = {});
    // Names a part of the lesson: "On a terminal of its own:".
    void step(std::string_view text);
    // One line the program printed, with the seconds since it started.
    void output(const observe::line& l, std::string_view note = {});
    // Stands for lines left out.
    void elided(std::string_view text);
    // The processes as /proc showed them, drawn as a tree with their parents
    // and wait states.  roles gives words for some of them ("dispatcher").
    void tree(std::string_view caption, const std::vector<observe::proc_info>& procs,
              const std::map<pid_t, std::string>& roles);
    // One column per process, one row per event, in order of time.
    void timeline(const std::vector<std::string>& titles, std::vector<timeline_row> rows);
    // A claim of the lesson: says whether it held; returns held.
    bool check(bool held, std::string_view claim, std::string_view came = {});
    // A claim on when lines came that cannot be checked, because the tour
    // itself was held meanwhile: said so, and counted apart, not as failed.
    void not_timed(std::string_view claim);
    // The lesson's closing line.
    void measured(std::string_view text);
    // A lesson that could not be shown, or skipped.
    void trouble(std::string_view text);
    void skipped(std::string_view text);
    // Plain text, no indent.
    void plain(std::string_view text);

    // --ask.  Before a lesson's run the page asks its questions and reads
    // the answers; from then until the lesson's first step it holds back
    // what would give them away (the "Watch:" paragraphs and the commands to
    // try by hand); after the run it sets each answer beside what the lesson
    // found, then shows the headline and what it held back.
    std::string ask(std::string_view question);
    void hold_back();
    // What the lesson measured for its question (the first, or the one given).
    void found(std::string measured, size_t question = 0);
    void reveal(std::string_view headline, const std::vector<std::string_view>& questions,
                const std::vector<std::string>& answers);
    // After the last lesson under --ask: how many answers agreed with what
    // was measured, and which did not.
    void recap();
    // --step: waits for Enter; false at the end of the input.
    bool wait_for_enter();

    int failures() const { return failures_; }
    int untimed() const { return untimed_; }
    bool colour() const { return colour_; }

    // The record of everything put on the page so far, in order (see
    // record.hpp).  Each page keeps one, also when it prints.
    const std::vector<page_record::entry>& entries() const { return entries_; }

    // A page that only records: nothing goes to the terminal, and --ask's
    // questions are recorded with no answer, nothing read.  With until_run,
    // the first step (where the run begins: see hold_back) throws
    // run_begins instead, so that a lesson's show function ends before its
    // first program starts, with its explanation and commands recorded.
    struct muted {
        bool until_run = false;
    };
    struct run_begins {};
    explicit page(muted m);
    bool is_muted() const { return muted_; }

private:
    std::string paint(std::string_view text, const char* code) const;
    void emit(const std::string& text);
    // An empty line, unless the page already ends with one.
    void gap();

    // One line read from standard input, without its line end; nullopt at
    // its end.  A stop request while it waits throws interrupted.
    std::optional<std::string> read_line();

    bool colour_;
    bool blank_ = true;  // the page ends with an empty line
    int failures_ = 0;
    int untimed_ = 0;
    bool holding_ = false;
    std::vector<std::string> held_paragraphs_;
    std::vector<std::string> held_commands_;
    std::map<size_t, std::string> found_;

    // The record, and whether the page only records.
    void note(page_record::entry e) { entries_.push_back(std::move(e)); }
    std::vector<page_record::entry> entries_;
    bool muted_ = false;
    bool until_run_ = false;
    std::string lesson_;  // the name of the lesson of the last heading
    // For the recap: the answers that agreed, and those that did not.
    int predictions_ = 0;
    int agreed_ = 0;
    std::vector<std::string> disagreed_;
    std::vector<std::string> unanswered_;
};

// A claim on the times of lines read since since (a program's start):
// page::check, or page::not_timed when the tour itself was held since then.
bool check_timed(page& out, steady::time_point since, bool held, std::string_view claim,
                 std::string_view came = {});

// ---------------------------------------------------------------- watching

// The program's next line, or broken when none came within the timeout.
observe::line expect_line(observe::program& p, std::string_view what, steady::duration timeout);

// The processes of some programs' groups at one moment.
struct snapshot {
    std::vector<observe::proc_info> procs;
    bool as_wanted = false;
};
using wanted_fn = std::function<bool(const std::vector<observe::proc_info>&)>;
// Waits until the processes of the programs' groups look as wanted.
snapshot settle(const std::vector<const observe::program*>& programs, const wanted_fn& wanted,
                steady::duration timeout);
// Shorthand predicates for settle.
bool all_in(const std::vector<observe::proc_info>& procs, observe::wait_state s);
const observe::proc_info* find(const std::vector<observe::proc_info>& procs, pid_t pid);
observe::wait_state state_in(const std::vector<observe::proc_info>& procs, pid_t pid);

// For options::before_start: fills the program's output pipe to the brim
// with line ends before the program starts, so that every write it makes
// blocks until the tour reads.  Processes that would end at once then stay,
// each blocked in the write that hands over its buffer, and /proc shows them.
std::function<void()> fill_output_pipe();
// The lines the program printed, without the empty lines of the filling.
std::vector<observe::line> printed_lines(const observe::program& p);

// The number at the end of text, when text is prefix followed by digits only.
std::optional<int> number_after(std::string_view text, std::string_view prefix);

// The command that lists a program's processes from a shell: the user's own
// processes of that name, with their parents, groups, states and wait
// channels.  (ps -g takes a session, not a process group, and a bare
// pgrep NAME may find another user's process.)
std::string ps_by_name(std::string_view name);

// Whether build/bin holds the program.
bool built(std::string_view program);

// ---------------------------------------------------------------- lessons

struct lesson {
    std::string_view name;
    std::string_view headline;                 // one line, for --list and the heading
    std::vector<std::string_view> programs;    // what it runs
    void (*show)(page&);
    // What --ask asks before the run; the lesson says what it found with
    // page::found, in the same order.
    std::vector<std::string_view> questions;
};

}  // namespace tour
