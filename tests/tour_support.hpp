// What the tour's tests read in the output of the tour and tour_watch, and
// the words they describe what they found in.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"

namespace tour_tests {

using program_text::text_of;

// The text with every run of white space made one space, none at the end:
// the tour fills its sentences to its width, so a claim or a figure may run
// across a line end.
inline std::string flat(std::string_view text) {
    std::string one;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space)
            one += c;
        else if (!one.empty() && one.back() != ' ')
            one += ' ';
    }
    if (!one.empty() && one.back() == ' ')
        one.pop_back();
    return one;
}

// The text's lines, without their line ends (a terminal's "\r\n" too).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// As observe::describe_status says it.
inline std::string exited(int code) { return "exited " + std::to_string(code); }

// One line a process: pid, command and state, for failure messages.
inline std::string names(const std::vector<observe::proc_info>& procs) {
    std::string text;
    for (const auto& p : procs)
        text += std::to_string(p.pid) + " " + p.comm + " (" + p.state + ")\n";
    return text;
}

// How many times the words stand in the text.
inline size_t count_of(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++n;
    return n;
}

// For options.before_start: the tour and everything it starts on CPUs 0 and 1
// only, as on a two-core machine.
inline void two_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    if (sched_setaffinity(0, sizeof set, &set) == -1)
        std::abort();
}

}  // namespace tour_tests
