// tour --watch, its looking part: what to watch, and each look at /proc
// (the followed processes, their roles, their signal sets).  draw.cpp draws
// what a look found.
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
};

struct target {
    pid_t root = 0;
    unsigned long long started = 0;
    std::string command;  // the root's command name
    pid_t pgid = 0;
    // The root leads its group, or the leader has ended: the group is the
    // program's.  Otherwise it is a script's, and only the root's
    // descendants are the program's.
    bool whole_group = false;
    std::string leader;  // the leader's command, when the group is a script's
    // The program's first process, where the roles start; 0 when it has ended.
    pid_t anchor = 0;
    unsigned long long anchor_started = 0;
    bool by_name = false;
    int instances = 0;  // by name: how many of the caller's are running
};

// What name_or_pid stands for: the caller's newest instance of a command,
// or the process of that pid; nullopt, with why_not said, when nothing is.
std::optional<target> choose(std::string_view name_or_pid, std::string& why_not);

struct known_program;

// Follows the target from look to look.
class follower {
public:
    explicit follower(const target& t);

    // The processes followed now, in the order they were made.
    std::vector<process> look();

    size_t seen() const { return seen_.size(); }

    // The role of a process of the last look, or its command name.
    std::string name_of(const process& p) const;

private:
    void name_roles(const std::vector<process>& group);

    const target& t_;
    const known_program* program_;
    std::set<std::pair<pid_t, unsigned long long>> followed_;  // at the last look
    std::set<std::pair<pid_t, unsigned long long>> seen_;
    // pid -> (start, untranslated role)
    std::map<pid_t, std::pair<unsigned long long, const char*>> roles_;
    size_t children_named_ = 0;
};

// "pending ALRM; blocked CHLD; caught ALRM", or nothing.
std::string signal_words(pid_t pid);

}  // namespace tour::watching
