// tour --watch, its looking part: what to watch (pick.cpp), and each look
// at /proc (look.cpp: the followed processes, their roles, their signal
// sets), on the reads of reads.hpp.  draw.cpp draws what a look found.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "observe/observe.hpp"

namespace tour::watching {

bool is_zombie(char state);

// One process at one look.
struct process {
    observe::proc_info id;
    observe::proc_info info;  // with what it is blocked in
    // Seen between two looks and gone by this one; or, with pid 0, a child
    // that came and went between two looks unseen, known only because its
    // parent collected it.
    bool gone = false;
};

// One of the caller's instances of a program, as the opening lists them.
struct candidate {
    pid_t pid = 0;
    std::string terminal;  // "pts/3", or empty for none
    double age = 0;        // seconds since it started
};

struct target {
    pid_t root = 0;
    unsigned long long started = 0;
    std::string command;  // the root's command name
    pid_t pgid = 0;
    // The root leads its group, or the leader has ended: the group is the
    // program's.  Otherwise only the root and its descendants are followed.
    bool whole_group = false;
    std::string leader;  // the leader's command, when only descendants are followed
    // The program's first process, where the roles start; 0 when it has ended.
    pid_t anchor = 0;
    unsigned long long anchor_started = 0;
    bool by_name = false;
    // By name: every instance of the caller's, this one first; and whether
    // this one was preferred for being of the caller's own login.
    std::vector<candidate> candidates;
    bool of_this_login = false;
};

// What the command line's names and pids stand for: one target each, or
// every instance of this login for a program whose instances work together
// (fifo_hello's writer and reader).  When nothing is, why_not says so and
// status is 1 (nothing running) or 2 (what was typed is no name or pid).
struct choice {
    std::vector<target> targets;
    std::string why_not;
    int status = 0;
};
choice choose(const std::vector<std::string>& typed);

struct known_program;
// The suite's program of that command name, nullptr for another.
const known_program* known(std::string_view command);
// fifo_hello's writer and reader are two instances, each in a group of its own.
bool works_together(const known_program* k);

// Follows one target from look to look, reading only the /proc entries of
// the processes it follows and of their children, and now and then the
// whole of /proc for the group's processes that nobody followed made.
class follower {
public:
    explicit follower(const target& t);

    // The processes followed now, in the order they were made, with those
    // seen since the last look and gone, and the children that came and
    // went unseen.
    std::vector<process> look();
    // Between two looks: the children of the processes that make
    // short-lived ones, so that those are seen too.
    void glance();

    size_t seen() const { return seen_.size(); }
    const target& watched() const { return t_; }

    // The role of a process of the last look, or its command name.
    std::string name_of(const process& p) const;
    // Whether the zombie's parent is about to collect it: its own parent
    // waits for a child; a parent that adopted it (pid 1, a subreaper) is
    // given a second to do so.
    bool collected_soon(const process& zombie, const std::vector<process>& procs) const;

private:
    struct followed {
        unsigned long long start = 0;
        pid_t first_parent = 0;
        unsigned long reaped_faults = 0;  // cminflt: grows when it collects a child
        int quiet_looks = 0;              // since it last collected a child
        pid_t parent = 0;                 // at the last look
        int zombie_looks = 0;             // a zombie of that parent since
    };
    std::optional<process> read(pid_t pid, unsigned long* reaped_faults = nullptr) const;
    void name_roles(const std::vector<process>& now);

    const target& t_;
    const known_program* program_;
    std::map<pid_t, followed> followed_;  // at the last look
    std::set<std::pair<pid_t, unsigned long long>> seen_;
    std::map<pid_t, process> glanced_;  // found between two looks
    std::set<pid_t> makers_;            // whose children a glance reads
    std::set<pid_t> above_;             // the root's parent, and theirs
    // pid -> (start, untranslated role)
    std::map<pid_t, std::pair<unsigned long long, const char*>> roles_;
    std::set<std::pair<pid_t, unsigned long long>> considered_;  // the anchor's children
    size_t children_named_ = 0;
    int looks_ = 0;
};

// "pending ALRM; blocked CHLD; ignored INT QUIT; caught ALRM", or nothing.
std::string signal_words(pid_t pid);

}  // namespace tour::watching
