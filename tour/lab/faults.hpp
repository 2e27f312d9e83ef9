// The tour's fault lessons: each runs a short faulty variant of a program (or
// drives the real program into the fault's corner), shows the fault
// happening, measured, and sets the sound program beside it.
//
// The variants live in tour/lab/variants and are built into build/bin/lab.
// Each marks the lines in which it differs from its program: a comment line
// "//- TEXT" stands for the program's line that begins with TEXT, left out
// here, and a line that ends in a comment "//+ ..." is one the variant adds.
// Both texts are built into the tour, so that it shows those lines from any
// place it runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tour/core/lesson.hpp"

namespace tour {

// A source file of the repository, by its path from the top.
struct source_file {
    std::string_view path;
    std::string_view text;
};

// The sources built into the tour (generated at build time).
std::span<const source_file> embedded_sources();
std::optional<std::string_view> embedded_source(std::string_view path);

// One line of the changes a variant makes.
struct changed_line {
    bool added;          // in the variant; otherwise the program's, left out
    int number;          // its line number in its own file
    std::string text;    // without its indentation
};

struct variant_changes {
    std::vector<changed_line> lines;  // in the variant's order
    // "//-" texts that the program does not hold (in order): stale marks.
    std::vector<std::string> missing;
    // Lines of code of the variant that the program does not hold and that
    // carry no "//+": shown as added all the same.
    std::vector<std::string> unmarked;
    // The program's lines of code that neither the variant holds nor a mark shows.
    int left_out = 0;
};

// The marked lines of a variant against the program's source.  A "//-"
// mark is looked for after the line the previous mark was found at, as a
// diff reads both files in order.
variant_changes changes_between(std::string_view variant, std::string_view program);

// Shows where the variant differs from the program, as a diff would: "-"
// the program's line, "+" the variant's; then in one line how many more of
// the program's lines it does without, and what they are (what_else: "its
// error handling"); and checks that the marks hold.
void show_changes(page& out, std::string_view variant_path, std::string_view program_path,
                  std::string_view what_else);

// The counter cycle without the token: updates lost.
void lost_update_lesson(page& out);
// The ticker with alarm then pause: an alarm handled before the wait began.
void lost_alarm_lesson(page& out);
// SIGALRMs sent while one is pending: one tick.
void merged_alarms_lesson(page& out);
// spawnloop flushed before each fork: 14 lines into a pipe too.
void flushed_spawnloop_lesson(page& out);

}  // namespace tour
