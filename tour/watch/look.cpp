// tour --watch, its looking part.
//
// Every look reads /proc afresh: the processes of the followed group, each
// with its wait state (from observe) and its signal sets.  A look keeps no
// state of its own but the roles it has handed out, which go by the order in
// which a program's first process made its children, and the processes it
// followed last time, so that an orphan of the program stays in the tree.
#include "tour/watch/look.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"

namespace tour::watching {

namespace {

namespace fs = std::filesystem;

constexpr size_t comm_length = 15;  // what the kernel keeps of a command's name
constexpr int writer_argc = 2;      // fifo_hello with one argument writes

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

std::vector<observe::proc_info> every_process() {
    std::vector<observe::proc_info> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec))
        if (auto pid = number<pid_t>(entry.path().filename().string()))
            if (auto s = observe::read_stat(*pid))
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

// The group's processes now, zombies included, in the order they were made.
// The watcher itself is not one of them, also when it shares the group.
std::vector<process> group_now(pid_t pgid) {
    std::vector<process> found;
    const pid_t self = getpid();
    for (observe::proc_info& s : every_process()) {
        if (s.pgid != pgid || s.pid == self)
            continue;
        auto info = observe::read_proc(s.pid);
        if (info && info->pgid == pgid)
            found.push_back({std::move(s), std::move(*info)});
    }
    std::sort(found.begin(), found.end(), creation_order);
    return found;
}

// ---------------------------------------------------------------- what to watch

std::optional<observe::proc_info> leader_of(pid_t pgid) {
    auto leader = observe::read_stat(pgid);
    if (leader && leader->pgid == pgid)
        return leader;
    return std::nullopt;  // ended, or its pid now someone else's
}

std::optional<target> by_pid(pid_t pid, std::string& why_not) {
    auto s = pid > 0 ? observe::read_stat(pid) : std::nullopt;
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

// The caller's newest instance of the command.  The processes of one
// instance are those of one group when the group is the program's own (its
// leader has the name, or has ended), else those below one process of the
// name whose parent has another.
std::optional<target> by_name(std::string_view typed, std::string& why_not) {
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
    const instance* newest = nullptr;
    int running = 0;
    for (const auto& [k, in] : instances) {
        if (!in.alive || in.root == nullptr)
            continue;
        ++running;
        if (newest == nullptr || in.root->start_time > newest->root->start_time ||
            (in.root->start_time == newest->root->start_time && in.root->pid > newest->root->pid))
            newest = &in;
    }
    if (newest == nullptr) {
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
        return std::nullopt;
    }
    const observe::proc_info& r = *newest->root;
    target t;
    t.root = r.pid;
    t.started = r.start_time;
    t.command = r.comm;
    t.pgid = r.pgid;
    t.whole_group = newest->whole_group;
    if (!t.whole_group)
        t.leader = all.at(r.pgid).comm;
    // With its leader gone a group has lost the process the roles start from.
    if (!newest->whole_group || r.pid == r.pgid) {
        t.anchor = r.pid;
        t.anchor_started = r.start_time;
    }
    t.by_name = true;
    t.instances = running;
    return t;
}

}  // namespace

std::optional<target> choose(std::string_view name_or_pid, std::string& why_not) {
    if (!name_or_pid.empty() && std::all_of(name_or_pid.begin(), name_or_pid.end(),
                                            [](char c) { return c >= '0' && c <= '9'; })) {
        auto pid = number<pid_t>(name_or_pid);
        return by_pid(pid.value_or(0), why_not);
    }
    return by_name(name_or_pid, why_not);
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

const known_program* known(std::string_view command) {
    for (const auto& k : known_programs())
        if (k.name == command)
            return &k;
    return nullptr;
}

constexpr const char* date_shell = N_("sh -c date");

}  // namespace

follower::follower(const target& t) : t_(t), program_(known(t.command)) {}

std::vector<process> follower::look() {
    auto group = group_now(t_.pgid);
    name_roles(group);
    std::vector<process> kept;
    if (t_.whole_group) {
        kept = std::move(group);
    } else {
        std::set<pid_t> in_group;
        for (const auto& p : group)
            in_group.insert(p.id.pid);
        std::set<pid_t> now;
        auto follows = [&](const process& p) {
            const auto me = std::make_pair(p.id.pid, p.id.start_time);
            return (p.id.pid == t_.root && p.id.start_time == t_.started) ||
                   now.contains(p.id.ppid) || followed_.contains(me) ||
                   // Made by the program and orphaned between two looks.
                   (p.id.comm == t_.command && p.id.start_time >= t_.started &&
                    !in_group.contains(p.id.ppid));
        };
        // A parent is older than its child, but ticks are coarse and pids wrap.
        for (bool more = true; more;) {
            more = false;
            for (const auto& p : group)
                if (!now.contains(p.id.pid) && follows(p)) {
                    now.insert(p.id.pid);
                    more = true;
                }
        }
        for (auto& p : group)
            if (now.contains(p.id.pid))
                kept.push_back(std::move(p));
    }
    followed_.clear();
    for (const auto& p : kept) {
        followed_.insert({p.id.pid, p.id.start_time});
        seen_.insert({p.id.pid, p.id.start_time});
    }
    return kept;
}

std::string follower::name_of(const process& p) const {
    auto r = roles_.find(p.id.pid);
    if (r != roles_.end() && r->second.first == p.id.start_time)
        return gettext(r->second.second);
    return p.id.comm;
}

void follower::name_roles(const std::vector<process>& group) {
    std::erase_if(roles_, [&](const auto& role) {
        return std::none_of(group.begin(), group.end(), [&](const process& p) {
            return p.id.pid == role.first && p.id.start_time == role.second.first;
        });
    });
    if (program_ == nullptr)
        return;
    auto has_role = [&](const process& p) { return roles_.contains(p.id.pid); };
    auto give = [&](const process& p, const char* role) {
        roles_[p.id.pid] = {p.id.start_time, role};
    };
    // No anchor: the first process had ended before the watching began.
    auto is_anchor = [&](const process& p) {
        return t_.anchor != 0 && p.id.pid == t_.anchor && p.id.start_time == t_.anchor_started;
    };
    auto made_by_anchor = [&](const process& p) {
        return t_.anchor != 0 && p.id.ppid == t_.anchor && p.id.comm == t_.command &&
               p.id.start_time >= t_.anchor_started;
    };
    for (const auto& p : group) {
        if (has_role(p))
            continue;
        if (is_anchor(p) && program_->first != nullptr)
            give(p, program_->first);
        else if (made_by_anchor(p) && children_named_ < program_->children.size())
            give(p, program_->children[children_named_++]);
        else if (program_->writer_or_reader && p.id.comm == program_->name)
            give(p, argument_count(p.id.pid) == writer_argc ? N_("writer") : N_("reader"));
    }
    // The shell of system("date") may become date itself (exec), so
    // this role lasts only while the command name is the shell's.
    std::erase_if(roles_, [](const auto& role) { return role.second.second == date_shell; });
    auto program_made = [&](const process& p) {
        return std::any_of(group.begin(), group.end(), [&](const process& q) {
            return q.id.pid == p.id.ppid && q.id.comm == program_->name;
        });
    };
    if (program_->runs_date)
        for (const auto& p : group)
            if (p.id.comm == "sh" && program_made(p))
                give(p, date_shell);
}

// ---------------------------------------------------------------- signals of a process

namespace {

std::string signal_name(int sig) {
    if (const char* name = sigabbrev_np(sig))
        return name;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return strf("RTMIN+%d", sig - SIGRTMIN);
    return std::to_string(sig);  // kept by the C library for its threads
}

std::string names_in(std::uint64_t set) {
    std::string names;
    for (int sig = 1; sig <= 64; ++sig)
        if (observe::has_signal(set, sig))
            names += (names.empty() ? "" : " ") + signal_name(sig);
    return names;
}

}  // namespace

std::string signal_words(pid_t pid) {
    const auto thread_pending = observe::signal_set(pid, "SigPnd");
    const auto shared_pending = observe::signal_set(pid, "ShdPnd");
    const auto blocked = observe::signal_set(pid, "SigBlk");
    const auto caught = observe::signal_set(pid, "SigCgt");
    if (!thread_pending || !shared_pending || !blocked || !caught)
        return {};
    // TRANSLATORS: the three signal sets of a process, each followed by
    // signal names: "pending ALRM; blocked CHLD; caught ALRM".
    const std::pair<const char*, std::uint64_t> sets[] = {
        {_("pending"), *thread_pending | *shared_pending},
        {_("blocked"), *blocked},
        {_("caught"), *caught},
    };
    std::string words;
    for (const auto& [label, set] : sets)
        if (set != 0)
            words += (words.empty() ? "" : "; ") + std::string(label) + " " + names_in(set);
    return words;
}

}  // namespace tour::watching
