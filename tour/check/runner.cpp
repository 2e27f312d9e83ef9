// The checker's sandbox: a learner's program runs in a fresh directory, in a
// process group of its own, under bounds on its processes, CPU time, file
// size and output, and every wait on it has a deadline; at the end whatever
// it left is ended.  And the record of one program's checks.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <map>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tour/check/check.hpp"

namespace tour::check {

// ---------------------------------------------------------------- the record

bool record::must(bool held, std::string claim, std::string came, std::string points_to) {
    results_.push_back({std::move(claim), held, std::move(came), std::move(points_to), false, {}});
    return held;
}

bool record::fault(std::string name, bool held, std::string claim, std::string came,
                   std::string points_to) {
    results_.push_back(
        {std::move(claim), held, std::move(came), std::move(points_to), true, std::move(name)});
    return held;
}

void record::could_not(std::string claim, std::string why) {
    results_.push_back({std::move(claim), false, std::move(why), {}, false, {}});
}

size_t record::held() const {
    return static_cast<size_t>(
        std::count_if(results_.begin(), results_.end(), [](const result& c) { return c.held; }));
}

// ---------------------------------------------------------------- the sandbox

namespace {

// How many processes the caller's real user has now.
rlim_t processes_of_user() {
    rlim_t count = 0;
    const std::string uid = std::to_string(getuid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto real = observe::status_field(std::stoi(name), "Uid");
        if (real && std::stoul(*real) == std::stoul(uid))
            ++count;
    }
    return count;
}

// Where the process limit of the observation library cannot be had (no
// user namespace for an ordinary user), the plain RLIMIT_NPROC of the user:
// the processes it has now and most_processes more.
std::function<void()> user_process_limit() {
    if (geteuid() == 0)
        return {};
    const rlim_t most = processes_of_user() + most_processes;
    return [most] {
        rlimit now{};
        getrlimit(RLIMIT_NPROC, &now);
        const rlimit limit{std::min(now.rlim_cur, most), std::min(now.rlim_max, most)};
        setrlimit(RLIMIT_NPROC, &limit);
    };
}

}  // namespace

observe::options contained(observe::options opts, bool traced) {
    std::function<void()> limit_processes;
    if (!observe::process_limit_unavailable())
        limit_processes = observe::limit_processes(most_processes);
    else
        limit_processes = user_process_limit();
    // The sanitizer's leak check cannot run under ptrace, nor in a program
    // that is killed; a learner's program built with it runs without it.
    opts.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    opts.before_start = [given = opts.before_start, limit_processes, traced] {
        const rlimit cpu{cpu_seconds, cpu_seconds};
        const rlimit file{most_output_bytes, most_output_bytes};
        const rlimit core{0, 0};
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_FSIZE, &file);
        setrlimit(RLIMIT_CORE, &core);
        if (given)
            given();
        // Last: as root it changes the real user id.  Without it the group's
        // end and the other bounds still hold.
        if (limit_processes)
            limit_processes();
        if (traced)
            observe::stop_before_start();
    };
    return opts;
}

namespace {

size_t bytes_of(const observe::program& p) {
    size_t bytes = p.partial().size();
    for (const auto& l : p.lines())
        bytes += l.text.size() + 1;
    return bytes;
}

}  // namespace

bool read_to_end(observe::program& p, steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    size_t bytes = bytes_of(p);
    size_t counted = p.lines().size();
    while (!p.output_ended() && steady::now() < deadline && bytes < most_output_bytes) {
        p.read_more(deadline - steady::now());
        for (; counted < p.lines().size(); ++counted)
            bytes += p.lines()[counted].text.size() + 1;
    }
    check_stop();
    return p.output_ended();
}

void read_for(observe::program& p, steady::duration time) { read_to_end(p, time); }

std::optional<observe::line> line_with(observe::program& p, std::string_view needle,
                                       steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    size_t bytes = 0;
    while (bytes < most_output_bytes) {
        auto l = p.next_line(deadline - steady::now());
        if (!l)
            break;
        bytes += l->text.size() + 1;
        if (l->text.find(needle) != std::string::npos)
            return l;
    }
    check_stop();
    return std::nullopt;
}

void end_all(observe::program& p, const std::vector<const observe::program*>& still_running) {
    p.end();
    // A process that left the group (setsid, setpgid) came to the checker,
    // the subreaper, once its parent had gone: end those too, and what they
    // made meanwhile.
    observe::wait_until(
        [&] {
            auto left = observe::strays();
            std::erase_if(left, [&](const observe::proc_info& s) {
                return std::any_of(still_running.begin(), still_running.end(),
                                   [&](const observe::program* q) { return s.pgid == q->pid(); });
            });
            for (const auto& s : left) {
                ::kill(s.pid, SIGKILL);
                waitpid(s.pid, nullptr, WNOHANG);
            }
            return left.empty();
        },
        5s, 2ms);
}

std::string some_lines(const std::vector<observe::line>& lines, size_t from, size_t most) {
    std::string text;
    size_t shown = 0;
    for (size_t k = from; k < lines.size() && shown < most; ++k, ++shown)
        text += (text.empty() ? "\"" : ", \"") + lines[k].text + "\"";
    if (from + shown < lines.size())
        text += ", ...";
    return text.empty() ? std::string(_("no line")) : text;
}

bool sleep_entry(const observe::syscall_stop& s, pid_t pid) {
    return s.pid == pid && s.entry &&
           (observe::is_sleep_call(s.call) || s.call == SYS_restart_syscall);
}

std::vector<observe::proc_info> live(const observe::program& p) { return p.live_processes(); }

std::string shape_of(const std::vector<observe::proc_info>& procs) {
    std::map<pid_t, int> children;
    for (const auto& p : procs)
        children[p.pid] += 0;
    for (const auto& p : procs)
        if (children.contains(p.ppid))
            ++children[p.ppid];
    std::vector<int> counts;
    for (const auto& [pid, n] : children)
        counts.push_back(n);
    std::sort(counts.rbegin(), counts.rend());
    std::string text;
    for (int n : counts)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

}  // namespace tour::check
