// A date of our own for the tests of the programs that run system("date"):
// a shell script named date, first on PATH, the process it becomes, and the
// program's processes around it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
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

// The slow date running under the program, and the program's process that
// waits in system() for it with sig ignored, as system() has it while the
// shell runs: the moment a Ctrl-C (sig SIGINT) or Ctrl-\ (SIGQUIT) must
// still end that process.  Fails with what it found instead.
struct in_date {
    pid_t date = 0;
    pid_t caller = 0;
};
inline testing::AssertionResult waits_in_date(const observe::program& p,
                                              std::string_view program_name, int sig,
                                              in_date& found) {
    using namespace std::chrono_literals;
    std::optional<pid_t> date;
    if (!observe::wait_until([&] { return (date = running(p)).has_value(); }, 10s))
        return testing::AssertionFailure() << "the slow date should be running:\n"
                                           << processes_text(p);
    const auto waiting = caller(*date, program_name);
    if (!waiting)
        return testing::AssertionFailure() << "no " << program_name << " above the date:\n"
                                           << processes_text(p);
    if (!observe::wait_for_state(*waiting, observe::wait_state::child_wait, 10s))
        return testing::AssertionFailure() << *waiting << " should wait for the shell:\n"
                                           << processes_text(p);
    const auto ignored = observe::signal_set(*waiting, "SigIgn");
    if (!ignored || !observe::has_signal(*ignored, sig))
        return testing::AssertionFailure() << "system() should have signal " << sig
                                           << " ignored in " << *waiting << " while date runs";
    found = {*date, *waiting};
    return testing::AssertionSuccess();
}

}  // namespace fake_date
