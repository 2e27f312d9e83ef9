// tour --watch: the reads of /proc that its looking part and its choosing
// part share.  Each is a plain open and one read, without the streams of
// observe's readers: a look reads these files of every process it follows
// five times a second.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "observe/observe.hpp"

namespace tour::watching {

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number n{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// The fields of /proc/PID/stat by their number in proc(5).
constexpr size_t state_field = 3;
constexpr size_t tty_field = 7;
constexpr size_t reaped_faults_field = 11;  // cminflt: grows as the process collects children
constexpr size_t user_time_field = 14;
constexpr size_t start_time_field = 22;

// A small /proc file, read with one read; nullopt when it cannot be opened.
std::optional<std::string> small_file(const std::string& path);
// "/proc/PID/NAME".
std::string proc_path(pid_t pid, const char* name);
// What observe::read_stat reads, and the faults of the children the process
// has collected (cminflt) when reaped_faults is given.
std::optional<observe::proc_info> stat_of(pid_t pid, unsigned long* reaped_faults = nullptr);
// One field of /proc/PID/stat, by its number in proc(5).
std::optional<unsigned long> stat_number(pid_t pid, size_t field);
// The children of the process's main thread, from /proc/PID/task/PID/children.
std::vector<pid_t> children_listed(pid_t pid);
// The stat of every process on the machine.
std::vector<observe::proc_info> every_process();
// A process and its ancestors up to pid 1, nearest first.
std::vector<pid_t> ancestry(pid_t pid);

}  // namespace tour::watching
