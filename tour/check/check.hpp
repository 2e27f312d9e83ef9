// tour --check NAME PROGRAM...: a learner's own build of one of the nine
// programs, run from outside as the lesson runs the suite's, with the faults
// its lesson is about made to happen in it.
//
// What every part of the checker shares: a check's result, the record of one
// program's checks, the sandbox a learner's program runs in, and the checks
// of each program (one file for each group of programs).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observe/observe.hpp"
#include "observe/trace.hpp"
#include "tour/core/lesson.hpp"

namespace tour::check {

// One check: what must hold; whether it did; what came instead; what a
// failure points to in the code.  A fault check is one whose fault the
// checker made happen from outside.
struct result {
    std::string claim;
    bool held = false;
    std::string came;
    std::string points_to;
    bool fault = false;
    std::string fault_name;  // for a fault check: the fault in a few words
};

// The checks of one program, in the order they were made.
class record {
public:
    // Records a check of what the program must show; returns held.
    bool must(bool held, std::string claim, std::string came = {}, std::string points_to = {});
    // Records a check of a fault made to happen, the fault named in a few
    // words ("lost update"); returns held.
    bool fault(std::string name, bool held, std::string claim, std::string came = {},
               std::string points_to = {});
    // A check that could not be made, for the reason given: it does not hold.
    void could_not(std::string claim, std::string why);
    // How the checker went about it ("the sleeps were cut short ..."): one
    // line on the page, not a check.
    void how(std::string text) { notes_.push_back(std::move(text)); }

    const std::vector<result>& results() const { return results_; }
    const std::vector<std::string>& notes() const { return notes_; }
    size_t held() const;

private:
    std::vector<result> results_;
    std::vector<std::string> notes_;
};

// ---------------------------------------------------------------- the sandbox

// The bounds on a learner's program: processes, CPU time, file size, output.
constexpr int most_processes = 64;
constexpr int cpu_seconds = 30;
constexpr size_t most_output_bytes = 1 << 20;

// Options for a learner's program: the options given, and its bounds (its
// processes, CPU time and file size; no core file).  When traced, it stops
// itself before it starts, for tracer::seize_stopped.
observe::options contained(observe::options opts, bool traced = false);

// Reads the program's output until it has ended, at most the output bound
// and until the timeout; says whether it ended.  Lines on p.lines().
bool read_to_end(observe::program& p, steady::duration timeout);
// Reads whatever comes within the time (bounded as above).
void read_for(observe::program& p, steady::duration time);
// The next line containing needle, within the timeout and the output bound.
std::optional<observe::line> line_with(observe::program& p, std::string_view needle,
                                       steady::duration timeout);

// Ends the program's group, then whatever it left that came to the checker
// (a process that left the group: an orphan comes to its subreaper), but for
// the programs still running, which are ended later.
void end_all(observe::program& p, const std::vector<const observe::program*>& still_running = {});

// The text of a program's lines, one after another: for "came".
std::string some_lines(const std::vector<observe::line>& lines, size_t from = 0,
                       size_t most = 4);

// The process at the entry of a sleep, or of the restart of a sleep that the
// tracer's arrival cut short: a sleep the checker may skip.
bool sleep_entry(const observe::syscall_stop& s, pid_t pid);

// The processes of the group that are not zombies.
std::vector<observe::proc_info> live(const observe::program& p);

// How many children each process has, largest first, "3 2 1 1 0 0 0 0".
std::string shape_of(const std::vector<observe::proc_info>& procs);

// ---------------------------------------------------------------- the checks

// Each runs the program that use_program has set for its name and records
// its checks.  A check that cannot go on throws tour::broken.
void check_spawnloop(record& r);
void check_spawnfan(record& r);
void check_spawntree(record& r);
void check_pingpong(record& r);
void check_counterrace(record& r);
void check_waker_sleep(record& r);
void check_waker_alarm(record& r);
void check_allarme(record& r);
void check_fifo_hello(record& r);

// ---------------------------------------------------------------- running

// A program of the suite the checker knows, with its checks.
struct checked_program {
    std::string_view name;
    void (*checks)(record&);
    // How many checks it makes when none has to give up: a program whose
    // check could not go on still has them all counted.
    size_t count;
};
const std::vector<checked_program>& programs();
const checked_program* program_named(std::string_view name);

// One row of the class table: a learner's program, its checks held, the
// faults found in it.  The rows are data, for any page that lays them out.
struct row {
    std::string path;
    size_t held = 0;
    size_t checks = 0;
    std::vector<std::string> faults;  // the names of the faults found
    std::vector<result> results;
    std::vector<std::string> notes;   // how the checker went about it
};

// Checks one path as a build of the program: its row.  A stop request
// throws interrupted, after the program has been ended.
row check_one(const checked_program& checked, const std::string& path);

// Where the rows go besides the terminal: a page that lays them out.
// ready() is asked once the command line is known to be good, before any
// program runs; write() once every program is checked, with every row.
// Each says on stderr why it cannot, and returns false.
class rows_page {
public:
    virtual ~rows_page() = default;
    virtual bool ready() = 0;
    virtual bool write(const checked_program& checked, const std::vector<row>& rows) = 0;
};

// Checks each path as a build of the program named; prints every check and,
// for more than one program, the class table; gives the rows to the page,
// when there is one.  Returns the exit status: 0 when every check held, 1
// when one did not or the page could not be written, 2 for a usage error.
int check_main(std::string_view name, const std::vector<std::string>& paths,
               rows_page* also = nullptr);

}  // namespace tour::check
