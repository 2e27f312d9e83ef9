// The counter file of counterrace and of its faulty variant: the lines the
// cycles print and the file's bytes, for the two lessons that run them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "observe/observe.hpp"

namespace tour {

constexpr int counterrace_cycles = 100;  // each process's
constexpr int counterrace_start = 0;     // what seqno holds before the run
constexpr char counterrace_file[] = "seqno";

// Writes counterrace_file into dir, holding counterrace_start and a line end,
// as "echo 0 > seqno" leaves it.
void write_start(const std::filesystem::path& dir);

// "pid = %d, seq# = %d": the process and the number its cycle read.
struct cycle_line {
    int pid;
    int seqno;
};

std::optional<cycle_line> parse_cycle(const std::string& text);
// The cycle lines among a run's lines, in order; other lines are left out.
std::vector<cycle_line> cycles_of(const std::vector<observe::line>& lines);

// A file's bytes, all of them.
std::string file_text(const std::filesystem::path& path);

// A file's bytes as a learner would type them: "200\n".
std::string shown(const std::string& bytes);

}  // namespace tour
