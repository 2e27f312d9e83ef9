// What the tour's tests read in the output of the tour and tour_watch, and
// the words they describe what they found in.
#pragma once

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

}  // namespace tour_tests
