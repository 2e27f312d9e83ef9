// A date of our own for the tests of the programs that run system("date"):
// a shell script named date, first on PATH, the process it becomes, and the
// program's processes around it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <sys/types.h>

#include "observe/observe.hpp"

namespace fake_date {

// Puts a date made of the given shell text in tools; returns the PATH entry
// for options.env that puts tools first.
inline std::string first_on_path(const observe::temp_dir& tools, std::string_view body) {
    const std::filesystem::path date = tools.path() / "date";
    std::ofstream(date) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(date, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return "PATH=" + tools.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// A date that never ends by itself: a signal sent while a process waits for
// it surely finds it running.  It becomes a sleep.
inline std::string slow_first_on_path(const observe::temp_dir& tools) {
    return first_on_path(tools, "exec sleep 600\n");
}

// For options.before_start: a SIGQUIT sent while the slow date runs leaves
// no core behind.
inline void no_core_files() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The slow date, once it is asleep: the process named sleep.
inline std::optional<pid_t> running(const observe::program& p) {
    for (const observe::proc_info& m : p.processes())
        if (m.comm == "sleep" && observe::state_of(m) == observe::wait_state::sleeping)
            return m.pid;
    return std::nullopt;
}

// The program's own process that runs the date, through its shell: the
// nearest one above it that bears the program's name.
inline std::optional<pid_t> caller(pid_t date, std::string_view program_name) {
    for (auto p = observe::read_proc(date); p; p = observe::read_proc(p->ppid))
        if (p->comm == program_name)
            return p->pid;
    return std::nullopt;
}

// The program's processes, each with its parent and wait state, for the
// failure messages of the tests that wait on a date.
inline std::string processes_text(const observe::program& p) {
    std::string text;
    for (const observe::proc_info& m : p.processes()) {
        const std::string_view state = observe::describe(observe::state_of(m));
        text += "  " + std::to_string(m.pid) + " " + m.comm + " (parent " +
                std::to_string(m.ppid) + "): " + std::string(state) + "\n";
    }
    return text.empty() ? "  (none)\n" : text;
}

}  // namespace fake_date
