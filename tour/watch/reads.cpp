// tour --watch: its reads of /proc, with plain system calls and one read
// each (see reads.hpp).
#include "tour/watch/reads.hpp"

#include <filesystem>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tour::watching {

namespace {

namespace fs = std::filesystem;

// The fields of /proc/PID/stat after the command name: [0] is the state.
std::vector<std::string_view> stat_fields(const std::string& stat) {
    std::vector<std::string_view> fields;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return fields;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return fields;
}

}  // namespace

// A small /proc file read with one read: what a look reads of the processes
// it follows, without the streams of observe's readers.
std::optional<std::string> small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return std::nullopt;
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string proc_path(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// What observe::read_stat reads, with one read and no streams, and the
// faults of the children the process has collected.
std::optional<observe::proc_info> stat_of(pid_t pid, unsigned long* reaped_faults) {
    const auto stat = small_file(proc_path(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // The command name may hold spaces and parentheses: parse from the last ')'.
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    const auto f = stat_fields(*stat);
    auto field = [&](size_t n) {
        return number<unsigned long long>(f[n - state_field]).value_or(0);
    };
    if (f.size() <= start_time_field - state_field)
        return std::nullopt;
    observe::proc_info p;
    p.pid = pid;
    p.comm = stat->substr(open + 1, close - open - 1);
    p.wchan = "0";
    p.state = f[0].empty() ? '?' : f[0][0];
    p.ppid = number<pid_t>(f[1]).value_or(0);
    p.pgid = number<pid_t>(f[2]).value_or(0);
    p.cpu_ticks = field(user_time_field) + field(user_time_field + 1);
    p.start_time = field(start_time_field);
    if (reaped_faults != nullptr)
        *reaped_faults = static_cast<unsigned long>(field(reaped_faults_field));
    return p;
}

std::optional<unsigned long> stat_number(pid_t pid, size_t field) {
    const auto stat = small_file(proc_path(pid, "stat"));
    if (!stat)
        return std::nullopt;
    const auto fields = stat_fields(*stat);
    if (fields.size() <= field - state_field)
        return std::nullopt;
    return number<unsigned long>(fields[field - state_field]);
}

// The pids in /proc/PID/task/PID/children: the children of its main
// thread, which are all of a single-threaded program's.
std::vector<pid_t> children_listed(pid_t pid) {
    std::vector<pid_t> found;
    const auto text = small_file("/proc/" + std::to_string(pid) + "/task/" +
                                 std::to_string(pid) + "/children");
    if (!text)
        return found;
    std::istringstream in(*text);
    for (pid_t child = 0; in >> child;)
        found.push_back(child);
    return found;
}

std::vector<observe::proc_info> every_process() {
    std::vector<observe::proc_info> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec))
        if (auto pid = number<pid_t>(entry.path().filename().string()))
            if (auto s = stat_of(*pid))
                found.push_back(std::move(*s));
    return found;
}

std::vector<pid_t> ancestry(pid_t pid) {
    std::vector<pid_t> line;
    for (int hops = 0; pid > 0 && hops < 256; ++hops) {
        line.push_back(pid);
        const auto s = observe::read_stat(pid);
        if (!s || s->ppid == pid)
            break;
        pid = s->ppid;
    }
    return line;
}

}  // namespace tour::watching
