// tour --watch, its choosing part: what the names and pids typed stand for.
// Of several instances of a name, the one nearest the watcher's login is
// chosen, and all are listed with their terminals and ages.
#include <algorithm>
#include <map>
#include <sstream>

#include <unistd.h>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/watch/look.hpp"
#include "tour/watch/reads.hpp"

namespace tour::watching {

namespace {

constexpr size_t comm_length = 15;  // what the kernel keeps of a command's name
constexpr unsigned long long no_session = 4294967295ULL;  // the audit's "unset"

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

}  // namespace tour::watching
