// tour --watch, its looking part.
//
// A look reads only the /proc entries of the processes it follows: each
// one's stat, wait channel and status, and the list of its children, where
// the new processes show.  The whole of /proc is read at the first look and
// then every few seconds, for the group's processes that no followed
// process made (an orphan adopted by pid 1, a process the shell of a
// pipeline started).  Between two looks a glance reads the children of the
// processes that make short-lived children (system("date")), so that those
// are seen too; one that came and went all the same shows as such, known
// because its parent collected it (its collected page faults, cminflt,
// grew).  A look keeps the roles it has handed out, which go by the order
// in which a program's first process made its children.
#include "tour/watch/look.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"

namespace tour::watching {

namespace {

namespace fs = std::filesystem;

constexpr size_t comm_length = 15;  // what the kernel keeps of a command's name
constexpr int writer_argc = 2;      // fifo_hello with one argument writes
// The whole of /proc is read at the first look and then once in this many.
constexpr int full_scan_every = 50;
// A process that collected a child is glanced at for this many looks more.
constexpr int maker_looks = 50;
// A zombie adopted by pid 1 or a subreaper is collected at once; still there
// after this many looks, it is not.
constexpr int adopted_zombie_looks = 5;
constexpr unsigned long long no_session = 4294967295ULL;  // the audit's "unset"

}  // namespace

// ---------------------------------------------------------------- /proc

bool is_zombie(char state) { return state == 'Z' || state == 'X'; }

namespace {

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number n{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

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

// The fields of /proc/PID/stat by their number in proc(5).
constexpr size_t state_field = 3;
constexpr size_t tty_field = 7;
constexpr size_t reaped_faults_field = 11;  // cminflt: grows as the process collects children
constexpr size_t user_time_field = 14;
constexpr size_t start_time_field = 22;

// What observe::read_stat reads, with one read and no streams, and the
// faults of the children the process has collected.
std::optional<observe::proc_info> stat_of(pid_t pid, unsigned long* reaped_faults = nullptr) {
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

std::optional<uid_t> real_uid(pid_t pid) {
    auto ids = observe::status_field(pid, "Uid");  // real, effective, saved, file system
    if (!ids)
        return std::nullopt;
    std::istringstream in(*ids);
    uid_t real = 0;
    if (in >> real)
        return real;
    return std::nullopt;
}

int argument_count(pid_t pid) {
    auto line = observe::proc_file(pid, "cmdline");
    return line ? static_cast<int>(std::count(line->begin(), line->end(), '\0')) : 0;
}

bool creation_order(const process& a, const process& b) {
    return a.id.start_time != b.id.start_time ? a.id.start_time < b.id.start_time : a.id.pid < b.id.pid;
}

// ---------------------------------------------------------------- what to watch

std::optional<observe::proc_info> leader_of(pid_t pgid) {
    auto leader = observe::read_stat(pgid);
    if (leader && leader->pgid == pgid)
        return leader;
    return std::nullopt;  // ended, or its pid now someone else's
}

// The terminal a process has, in the words of ps: "pts/3", "tty2", or empty.
std::string terminal_of(pid_t pid) {
    const auto tty = stat_number(pid, tty_field);
    if (!tty || *tty == 0)
        return {};
    const unsigned long major = (*tty >> 8) & 0xfff;
    const unsigned long minor = (*tty & 0xff) | ((*tty >> 12) & 0xfff00);
    if (major >= 136 && major <= 143)  // the Unix 98 pseudo-terminals
        return strf("pts/%lu", (major - 136) * 256 + minor);
    if (major == 4 && minor < 64)
        return strf("tty%lu", minor);
    return strf("tty %lu:%lu", major, minor);
}

double seconds_since_boot() {
    const auto text = small_file("/proc/uptime");
    return text ? std::strtod(text->c_str(), nullptr) : 0;
}

double age_of(const observe::proc_info& p) {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return std::max(0.0, seconds_since_boot() - static_cast<double>(p.start_time) / ticks);
}

// A process and its ancestors up to pid 1, nearest first.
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

// How near a process is to the watcher's own login: another login of the
// account when the audit says so (its login session), else the depth of
// the nearest ancestor the two share.  Two terminals of one login share a
// terminal emulator, a tmux or an sshd; two logins share little more than
// pid 1.
long nearness(pid_t pid, const std::vector<pid_t>& mine) {
    const auto session = [](pid_t p) {
        const auto text = small_file(proc_path(p, "sessionid"));
        return text ? number<unsigned long long>(text->substr(0, text->find('\n'))).value_or(no_session)
                    : no_session;
    };
    const auto ours = session(getpid());
    const auto theirs = session(pid);
    if (ours != no_session && theirs != no_session && ours != theirs)
        return -1;
    const auto line = ancestry(pid);
    for (size_t k = 0; k < mine.size(); ++k)
        if (std::find(line.begin(), line.end(), mine[k]) != line.end())
            return static_cast<long>(mine.size() - k);  // the shared one's depth from pid 1
    return 0;
}

std::optional<target> by_pid(pid_t pid, std::string& why_not) {
    auto s = observe::read_stat(pid);
    if (!s) {
        why_not = strf(_("no process %d is running"), static_cast<int>(pid));
        return std::nullopt;
    }
    if (s->pgid == 0) {
        why_not =
            strf(_("process %d is in no process group to watch"), static_cast<int>(pid));
        return std::nullopt;
    }
    target t;
    t.root = pid;
    t.started = s->start_time;
    t.command = s->comm;
    t.pgid = s->pgid;
    // The group's leader: the whole group; else the process and its
    // descendants, whoever leads the group.
    const auto leader = leader_of(s->pgid);
    t.whole_group = pid == s->pgid || !leader;
    if (!t.whole_group)
        t.leader = leader->comm;
    // Up through the parents of the same name in the same group: a worker's
    // role is known from the dispatcher's children.
    observe::proc_info first = *s;
    for (int hops = 0; hops < 64; ++hops) {
        auto parent = observe::read_stat(first.ppid);
        if (!parent || parent->pid == first.pid || parent->pgid != s->pgid ||
            parent->comm != s->comm)
            break;
        first = *parent;
    }
    t.anchor = first.pid;
    t.anchor_started = first.start_time;
    return t;
}

}  // namespace

const known_program* known(std::string_view command);
bool works_together(const known_program* k);

namespace {

// The caller's instances of the command, the nearest to the caller's login
// first (the newest of them), or every instance of that login for a program
// whose instances work together.  The processes of one instance are those
// of one group when the group is the program's own (its leader has the
// name, or has ended), else those below one process of the name whose
// parent has another.
std::vector<target> by_name(std::string_view typed, std::string& why_not) {
    std::string_view name = typed.substr(typed.rfind('/') + 1);  // build/bin/pingpong too
    const std::string key(name.substr(0, comm_length));
    const uid_t me = getuid();
    const pid_t self = getpid();
    std::map<pid_t, observe::proc_info> all;
    for (observe::proc_info& s : every_process())
        all.emplace(s.pid, std::move(s));
    std::map<pid_t, const observe::proc_info*> mine;
    int others = 0;
    for (const auto& [pid, s] : all) {
        if (s.comm != key || pid == self)
            continue;
        const auto uid = real_uid(pid);
        if (!uid)
            continue;
        if (*uid == me)
            mine.emplace(pid, &s);
        else if (!is_zombie(s.state))
            ++others;
    }

    struct instance {
        const observe::proc_info* root = nullptr;
        bool whole_group = false;
        bool alive = false;
        long near = 0;
    };
    // Keyed by the group, or by the root's pid, negated, for a script's group.
    std::map<long, instance> instances;
    for (const auto& [pid, s] : mine) {
        const auto leader = all.find(s->pgid);
        const bool leader_gone = leader == all.end() || leader->second.pgid != s->pgid;
        const bool own_group = leader_gone || mine.contains(s->pgid);
        instance* in = nullptr;
        if (own_group) {
            in = &instances[s->pgid];
            in->whole_group = true;
            if (!leader_gone)
                in->root = mine.at(s->pgid);
            else if (!is_zombie(s->state) &&
                     (in->root == nullptr || s->start_time < in->root->start_time))
                in->root = s;  // the oldest left
        } else {
            const observe::proc_info* top = s;
            for (auto up = mine.find(top->ppid);
                 up != mine.end() && up->second->pgid == s->pgid && up->first != top->pid;
                 up = mine.find(top->ppid))
                top = up->second;
            in = &instances[-static_cast<long>(top->pid)];
            in->root = top;
        }
        in->alive = in->alive || !is_zombie(s->state);
    }
    std::vector<instance> running;
    const auto my_line = ancestry(self);
    for (auto& [k, in] : instances)
        if (in.alive && in.root != nullptr) {
            in.near = nearness(in.root->pid, my_line);
            running.push_back(in);
        }
    if (running.empty()) {
        const std::string shown(name);
        why_not = others == 0
                      ? strf(_("no %s of yours is running: start it first, on another terminal"),
                               shown.c_str())
                      : strf(ngettext("no %s of yours is running (%d process of that name "
                                        "is another user's)",
                                        "no %s of yours is running (%d processes of that name "
                                        "are other users')",
                                        static_cast<unsigned long>(others)),
                               shown.c_str(), others);
        return {};
    }
    // Nearest first, then newest.
    std::sort(running.begin(), running.end(), [](const instance& a, const instance& b) {
        if (a.near != b.near)
            return a.near > b.near;
        if (a.root->start_time != b.root->start_time)
            return a.root->start_time > b.root->start_time;
        return a.root->pid > b.root->pid;
    });
    std::vector<candidate> listed;
    for (const auto& in : running)
        listed.push_back({in.root->pid, terminal_of(in.root->pid), age_of(*in.root)});
    const bool preferred = running.front().near > running.back().near;
    const bool together = works_together(known(key));

    std::vector<target> chosen;
    for (const auto& in : running) {
        if (!chosen.empty() && (!together || in.near != running.front().near))
            break;
        const observe::proc_info& r = *in.root;
        target t;
        t.root = r.pid;
        t.started = r.start_time;
        t.command = r.comm;
        t.pgid = r.pgid;
        t.whole_group = in.whole_group;
        if (!t.whole_group)
            t.leader = all.at(r.pgid).comm;
        // With its leader gone a group has lost the process the roles start from.
        if (!in.whole_group || r.pid == r.pgid) {
            t.anchor = r.pid;
            t.anchor_started = r.start_time;
        }
        t.by_name = true;
        t.of_this_login = preferred;
        // This one first, the others in their order.
        t.candidates = listed;
        const auto at = std::find_if(t.candidates.begin(), t.candidates.end(),
                                     [&](const candidate& c) { return c.pid == r.pid; });
        std::rotate(t.candidates.begin(), at, at + 1);
        chosen.push_back(std::move(t));
    }
    // The oldest first: the order in which they were started.
    std::sort(chosen.begin(), chosen.end(), [](const target& a, const target& b) {
        return a.started != b.started ? a.started < b.started : a.root < b.root;
    });
    return chosen;
}

// The highest pid the kernel hands out: one below pid_max.
long long highest_pid() {
    const auto text = small_file("/proc/sys/kernel/pid_max");
    const auto limit = text ? number<long long>(text->substr(0, text->find('\n'))) : std::nullopt;
    return limit.value_or(4194304) - 1;  // else the kernel's own limit
}

}  // namespace

choice choose(const std::vector<std::string>& typed) {
    choice c;
    for (const std::string& one : typed) {
        const bool digits = !one.empty() && std::all_of(one.begin(), one.end(), [](char ch) {
            return ch >= '0' && ch <= '9';
        });
        std::vector<target> found;
        if (digits) {
            const auto pid = number<long long>(one);
            const long long limit = highest_pid();
            if (!pid || *pid < 1 || *pid > limit) {
                c.why_not = strf(_("%s is no pid: pids here go from 1 to %lld"), one.c_str(),
                                 limit);
                c.status = 2;
                return c;
            }
            if (auto t = by_pid(static_cast<pid_t>(*pid), c.why_not))
                found.push_back(std::move(*t));
        } else {
            const std::string_view name = std::string_view(one).substr(one.rfind('/') + 1);
            const bool is_name =
                !name.empty() && std::none_of(name.begin(), name.end(), [](char ch) {
                    return static_cast<unsigned char>(ch) < ' ';
                }) && name.find_first_not_of(' ') != std::string_view::npos;
            if (!is_name) {
                c.why_not = strf(_("\"%s\" is neither a program's name nor a pid"), one.c_str());
                c.status = 2;
                return c;
            }
            found = by_name(one, c.why_not);
        }
        if (found.empty()) {
            c.status = 1;
            return c;
        }
        for (auto& t : found) {
            // A process named twice is followed once.
            const bool again = std::any_of(c.targets.begin(), c.targets.end(), [&](const target& o) {
                return o.root == t.root && o.started == t.started;
            });
            if (!again)
                c.targets.push_back(std::move(t));
        }
    }
    return c;
}

// ---------------------------------------------------------------- roles

// The processes of the suite's programs, in the words of their lessons.
struct known_program {
    std::string_view name;
    const char* first;  // the first process, nullptr: its command name says it
    std::vector<const char*> children;  // the first process's children of the same name, in order
    bool runs_date;                     // system("date") makes a shell that runs date
    bool writer_or_reader;              // fifo_hello: by its number of arguments
};

namespace {

// TRANSLATORS: the roles of the suite's processes in the watched tree.
const std::vector<known_program>& known_programs() {
    static const std::vector<known_program> all = {
        {"waker_alarm", N_("dispatcher"), {N_("worker 0"), N_("worker 1"), N_("ticker")}, true,
         false},
        {"waker_sleep", N_("dispatcher"), {N_("worker 0"), N_("worker 1")}, true, false},
        {"counterrace", N_("first process"), {N_("child")}, false, false},
        {"pingpong", N_("parent"), {N_("child")}, false, false},
        {"spawnloop", N_("first process"), {}, false, false},
        {"spawnfan", N_("first process"),
         {N_("child 1"), N_("child 2"), N_("child 3"), N_("child 4")}, false, false},
        {"spawntree", N_("first process"), {}, false, false},
        {"allarme", nullptr, {}, true, false},
        {"fifo_hello", nullptr, {}, false, true},
    };
    return all;
}

constexpr const char* date_shell = N_("sh -c date");

}  // namespace

const known_program* known(std::string_view command) {
    for (const auto& k : known_programs())
        if (k.name == command)
            return &k;
    return nullptr;
}

// fifo_hello's writer and reader are two instances, each in a group of its own.
bool works_together(const known_program* k) { return k != nullptr && k->writer_or_reader; }

follower::follower(const target& t) : t_(t), program_(known(t.command)) {}

// As observe::read_proc, with fewer reads: the wait channel only of a
// process that sleeps, its system call only where the channel does not say.
std::optional<process> follower::read(pid_t pid, unsigned long* reaped_faults) const {
    auto info = stat_of(pid, reaped_faults);
    if (!info)
        return std::nullopt;
    if (std::string_view("RZXTt").find(info->state) == std::string_view::npos) {
        info->wchan = small_file(proc_path(pid, "wchan")).value_or("0");
        if (info->wchan.empty() || info->wchan == "0" || info->wchan == "wait_woken")
            if (auto call = small_file(proc_path(pid, "syscall")))
                info->syscall = number<long>(call->substr(0, call->find(' '))).value_or(-1);
    }
    process p;
    p.id = *info;
    p.info = std::move(*info);
    return p;
}

std::vector<process> follower::look() {
    const bool full = looks_++ % full_scan_every == 0;
    const pid_t self = getpid();
    std::map<pid_t, process> now;
    std::map<pid_t, unsigned long> faults;
    auto belongs = [&](const process& p) { return !t_.whole_group || p.id.pgid == t_.pgid; };

    // The processes followed at the last look (the root at the first), if
    // their pids are still theirs.
    std::vector<std::pair<pid_t, unsigned long long>> wanted;
    if (followed_.empty() && looks_ == 1)
        wanted.push_back({t_.root, t_.started});
    for (const auto& [pid, f] : followed_)
        wanted.push_back({pid, f.start});
    for (const auto& [pid, start] : wanted)
        if (auto p = read(pid, &faults[pid]); p && p->id.start_time == start && belongs(*p))
            now.emplace(pid, std::move(*p));

    if (looks_ == 1)
        for (pid_t up : ancestry(t_.root))
            if (up != t_.root)
                above_.insert(up);
    if (full) {
        const auto everyone = every_process();
        std::set<pid_t> in_group;
        for (const auto& s : everyone)
            if (s.pgid == t_.pgid)
                in_group.insert(s.pid);
        for (const auto& s : everyone) {
            if (s.pgid != t_.pgid || s.pid == self || now.contains(s.pid))
                continue;
            // Outside the whole group: made by the program and orphaned (not
            // a parent of the root's, which may have started in the same tick).
            const bool wanted_one =
                t_.whole_group || (s.comm == t_.command && s.start_time >= t_.started &&
                                   !in_group.contains(s.ppid) && !above_.contains(s.pid));
            if (wanted_one)
                if (auto p = read(s.pid, &faults[s.pid]))
                    now.emplace(s.pid, std::move(*p));
        }
    }

    // Their children, and theirs.
    std::vector<pid_t> queue;
    for (const auto& [pid, p] : now)
        queue.push_back(pid);
    while (!queue.empty()) {
        const pid_t pid = queue.back();
        queue.pop_back();
        if (is_zombie(now.at(pid).id.state))
            continue;
        for (pid_t child : children_listed(pid)) {
            if (child == self || now.contains(child))
                continue;
            if (auto c = read(child, &faults[child]); c && c->id.ppid == pid && belongs(*c)) {
                now.emplace(child, std::move(*c));
                queue.push_back(child);
            }
        }
    }

    std::vector<process> shown;
    for (auto& [pid, p] : now)
        shown.push_back(p);
    // Seen by a glance: still here (an orphan by now), or gone.
    for (auto& [pid, p] : glanced_) {
        if (now.contains(pid))
            continue;
        if (auto again = read(pid, &faults[pid]);
            again && again->id.start_time == p.id.start_time) {
            if (belongs(*again)) {
                now.emplace(pid, *again);
                shown.push_back(std::move(*again));
            }
            continue;
        }
        p.gone = true;
        shown.push_back(p);
    }

    // A process that collected a child that nobody saw: a child that came and
    // went between two looks.
    std::map<pid_t, followed> next;
    makers_.clear();
    for (const auto& [pid, p] : now) {
        followed f;
        f.start = p.id.start_time;
        f.first_parent = p.id.ppid;
        f.reaped_faults = faults[pid];
        f.quiet_looks = maker_looks;
        f.parent = p.id.ppid;
        if (auto before = followed_.find(pid); before != followed_.end()) {
            f.first_parent = before->second.first_parent;
            f.quiet_looks = before->second.quiet_looks + 1;
            if (is_zombie(p.id.state) && before->second.parent == p.id.ppid)
                f.zombie_looks = before->second.zombie_looks + 1;
            if (f.reaped_faults > before->second.reaped_faults) {
                f.quiet_looks = 0;
                const bool a_child_seen = std::any_of(
                    followed_.begin(), followed_.end(), [&](const auto& other) {
                        return other.second.first_parent == pid && !now.contains(other.first);
                    }) || std::any_of(glanced_.begin(), glanced_.end(), [&](const auto& g) {
                        return g.second.id.ppid == pid;
                    });
                if (!a_child_seen) {
                    process ghost;
                    ghost.id.ppid = pid;
                    ghost.id.pgid = p.id.pgid;
                    ghost.id.state = 'X';
                    ghost.id.start_time = ~0ULL;  // after every process of the look
                    ghost.info = ghost.id;
                    ghost.gone = true;
                    shown.push_back(ghost);
                }
            }
        }
        if (!is_zombie(p.id.state) && f.quiet_looks < maker_looks)
            makers_.insert(pid);
        next.emplace(pid, f);
    }
    followed_ = std::move(next);
    glanced_.clear();

    std::sort(shown.begin(), shown.end(), creation_order);
    for (const auto& p : shown)
        if (p.id.pid != 0)
            seen_.insert({p.id.pid, p.id.start_time});
    name_roles(shown);
    return shown;
}

void follower::glance() {
    for (pid_t pid : makers_)
        for (pid_t child : children_listed(pid)) {
            if (followed_.contains(child) || glanced_.contains(child))
                continue;
            if (auto c = read(child); c && c->id.ppid == pid)
                glanced_.emplace(child, std::move(*c));
        }
}

std::string follower::name_of(const process& p) const {
    if (p.id.pid == 0) {
        const bool date = program_ != nullptr && program_->runs_date;
        return date ? gettext(date_shell) : _("a child");
    }
    auto r = roles_.find(p.id.pid);
    if (r != roles_.end() && r->second.first == p.id.start_time)
        return gettext(r->second.second);
    return p.id.comm;
}

bool follower::collected_soon(const process& zombie, const std::vector<process>& procs) const {
    const pid_t parent = zombie.id.ppid;
    const auto f = followed_.find(zombie.id.pid);
    const bool adopted = parent <= 1 || (f != followed_.end() && f->second.first_parent != parent);
    if (adopted)
        return f == followed_.end() || f->second.zombie_looks < adopted_zombie_looks;
    for (const auto& p : procs)
        if (p.id.pid == parent)
            return observe::state_of(p.info) == observe::wait_state::child_wait;
    const auto info = observe::read_proc(parent);
    return !info || observe::state_of(*info) == observe::wait_state::child_wait;
}

void follower::name_roles(const std::vector<process>& now) {
    std::erase_if(roles_, [&](const auto& role) {
        return std::none_of(now.begin(), now.end(), [&](const process& p) {
            return p.id.pid == role.first && p.id.start_time == role.second.first;
        });
    });
    if (program_ == nullptr)
        return;
    auto give = [&](const observe::proc_info& p, const char* role) {
        roles_[p.pid] = {p.start_time, role};
    };
    // The first process's children of the program's name, in the order it
    // made them; read from /proc when the first process is not followed (a
    // worker watched by its pid).
    std::vector<observe::proc_info> made;
    const bool anchor_followed = std::any_of(now.begin(), now.end(), [&](const process& p) {
        return p.id.pid == t_.anchor && p.id.start_time == t_.anchor_started;
    });
    if (t_.anchor != 0) {
        if (anchor_followed) {
            for (const auto& p : now)
                if (p.id.pid != 0 && p.id.ppid == t_.anchor)
                    made.push_back(p.id);
        } else if (std::any_of(now.begin(), now.end(), [&](const process& p) {
                       return p.id.pid != 0 && !roles_.contains(p.id.pid);
                   })) {
            for (pid_t child : children_listed(t_.anchor))
                if (auto s = stat_of(child); s && s->ppid == t_.anchor)
                    made.push_back(std::move(*s));
        }
    }
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
        return a.start_time != b.start_time ? a.start_time < b.start_time : a.pid < b.pid;
    });
    for (const auto& c : made) {
        if (c.comm != t_.command || c.start_time < t_.anchor_started ||
            !considered_.insert({c.pid, c.start_time}).second)
            continue;
        if (children_named_ < program_->children.size())
            give(c, program_->children[children_named_++]);
    }
    for (const auto& p : now) {
        if (p.id.pid == 0 || roles_.contains(p.id.pid))
            continue;
        if (anchor_followed && p.id.pid == t_.anchor && program_->first != nullptr)
            give(p.id, program_->first);
        else if (program_->writer_or_reader && p.id.comm == program_->name)
            give(p.id, argument_count(p.id.pid) == writer_argc ? N_("writer") : N_("reader"));
    }
    // The shell of system("date") may become date itself (exec), so
    // this role lasts only while the command name is the shell's.
    std::erase_if(roles_, [](const auto& role) { return role.second.second == date_shell; });
    auto program_made = [&](const process& p) {
        return std::any_of(now.begin(), now.end(), [&](const process& q) {
            return q.id.pid == p.id.ppid && q.id.comm == program_->name;
        });
    };
    if (program_->runs_date)
        for (const auto& p : now)
            if (p.id.pid != 0 && p.id.comm == "sh" && program_made(p))
                give(p.id, date_shell);
}

// ---------------------------------------------------------------- signals of a process

namespace {

std::string signal_name(int sig) {
    if (const char* name = sigabbrev_np(sig))
        return name;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return strf("RTMIN+%d", sig - SIGRTMIN);
    return std::to_string(sig);
}

// The signals the C library keeps for its threads, below SIGRTMIN (32 and 33
// with glibc), are left out: a process inherits them ignored from some
// parents, and they say nothing about the program.
bool the_librarys(int sig) { return sig >= 32 && sig < SIGRTMIN; }

std::string names_in(std::uint64_t set) {
    std::string names;
    for (int sig = 1; sig <= 64; ++sig)
        if (observe::has_signal(set, sig) && !the_librarys(sig))
            names += (names.empty() ? "" : " ") + signal_name(sig);
    return names;
}

}  // namespace

std::string signal_words(pid_t pid) {
    // The five sets from one read of the status file.
    const auto status = small_file(proc_path(pid, "status"));
    if (!status)
        return {};
    auto set = [&](std::string_view name) -> std::optional<std::uint64_t> {
        const std::string key = "\n" + std::string(name) + ":";
        const size_t at = status->find(key);
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtoull(status->c_str() + at + key.size(), nullptr, 16);
    };
    const auto thread_pending = set("SigPnd");
    const auto shared_pending = set("ShdPnd");
    const auto blocked = set("SigBlk");
    const auto ignored = set("SigIgn");
    const auto caught = set("SigCgt");
    if (!thread_pending || !shared_pending || !blocked || !ignored || !caught)
        return {};
    // TRANSLATORS: the four signal sets of a process, each followed by
    // signal names: "pending ALRM; blocked CHLD; ignored INT QUIT; caught ALRM".
    const std::pair<const char*, std::uint64_t> sets[] = {
        {_("pending"), *thread_pending | *shared_pending},
        {_("blocked"), *blocked},
        {_("ignored"), *ignored},
        {_("caught"), *caught},
    };
    std::string words;
    for (const auto& [label, bits] : sets)
        if (const std::string names = names_in(bits); !names.empty())
            words += (words.empty() ? "" : "; ") + std::string(label) + " " + names;
    return words;
}

}  // namespace tour::watching
