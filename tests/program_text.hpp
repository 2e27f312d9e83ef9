// What a program of a test printed, as text: for comparisons, and for the
// failure messages of the tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "observe/observe.hpp"

namespace program_text {

// Every line handed out so far, each with its line end, and the text after
// the last line end: what the program wrote, for a comparison.
inline std::string text_of(const observe::program& p) {
    std::string text;
    for (const auto& l : p.lines())
        text += l.text + "\n";
    return text + p.partial();
}

// The same for a failure message: each line indented, after the seconds
// since the start at which it came; a text without its line end marked as
// such; then what came on standard error, if anything.
inline std::string transcript(observe::program& p) {
    std::string all;
    for (const auto& l : p.lines()) {
        char at[32];
        std::snprintf(at, sizeof at, "  [%6.2f] ",
                      std::chrono::duration<double>(l.at).count());
        all += at + l.text + "\n";
    }
    if (!p.partial().empty())
        all += "  " + p.partial() + " (no line end)\n";
    if (all.empty())
        all = "  (nothing)\n";
    if (const std::string& errors = p.errors(); !errors.empty())
        all += "stderr:\n" + errors;
    return all;
}

}  // namespace program_text
