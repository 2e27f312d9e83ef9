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
#include "tour/watch/reads.hpp"

namespace tour::watching {

namespace {

constexpr int writer_argc = 2;      // fifo_hello with one argument writes
// The whole of /proc is read at the first look and then once in this many.
constexpr int full_scan_every = 50;
// A process that collected a child is glanced at for this many looks more.
constexpr int maker_looks = 50;
// A zombie adopted by pid 1 or a subreaper is collected at once; still there
// after this many looks, it is not.
constexpr int adopted_zombie_looks = 5;

}  // namespace

bool is_zombie(char state) { return state == 'Z' || state == 'X'; }

namespace {

int argument_count(pid_t pid) {
    auto line = observe::proc_file(pid, "cmdline");
    return line ? static_cast<int>(std::count(line->begin(), line->end(), '\0')) : 0;
}

bool creation_order(const process& a, const process& b) {
    return a.id.start_time != b.id.start_time ? a.id.start_time < b.id.start_time : a.id.pid < b.id.pid;
}

}  // namespace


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
