// tour --watch: the process tree of a program run by hand, live.
//
// Every look reads /proc afresh: the processes of the followed group, each
// with its wait state (from observe) and its signal sets.  A look keeps no
// state of its own but the roles it has handed out, which go by the order in
// which a program's first process made its children, and the processes it
// followed last time, so that an orphan of the program stays in the tree.
#include "tour/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tour/i18n.hpp"
#include "tour/text.hpp"

namespace tour {

namespace {

namespace fs = std::filesystem;
using observe::steady;
using namespace std::chrono_literals;

constexpr auto look_period = 200ms;
// Zombies alone in the tree for this long belong to a parent that does not
// collect them (one that is stopped, or that never waits): the watching ends.
constexpr auto zombie_patience = 5s;
constexpr size_t widest_row = 79;   // every row fits 80 columns
constexpr size_t state_room = 20;   // the wait state's column is never narrower
constexpr size_t comm_length = 15;  // what the kernel keeps of a command's name
constexpr int writer_argc = 2;      // fifo_hello with one argument writes

// ---------------------------------------------------------------- text

constexpr const char* bold = "1";
constexpr const char* dim = "2";
constexpr const char* yellow = "33";

// ---------------------------------------------------------------- /proc

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number n{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

bool is_zombie(char state) { return state == 'Z' || state == 'X'; }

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

// One process at one look.
struct process {
    observe::proc_info id;
    observe::proc_info info;  // with what it is blocked in
};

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

struct target {
    pid_t root = 0;
    unsigned long long started = 0;
    std::string command;  // the root's command name
    pid_t pgid = 0;
    // The root leads its group, or the leader has ended: the group is the
    // program's.  Otherwise it is a script's, and only the root's
    // descendants are the program's.
    bool whole_group = false;
    std::string leader;  // the leader's command, when the group is a script's
    // The program's first process, where the roles start; 0 when it has ended.
    pid_t anchor = 0;
    unsigned long long anchor_started = 0;
    bool by_name = false;
    int instances = 0;  // by name: how many of the caller's are running
};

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

// Follows the target from look to look.
class follower {
public:
    explicit follower(const target& t) : t_(t), program_(known(t.command)) {}

    // The processes followed now, in the order they were made.
    std::vector<process> look() {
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

    size_t seen() const { return seen_.size(); }

    // The role of a process of the last look, or its command name.
    std::string name_of(const process& p) const {
        auto r = roles_.find(p.id.pid);
        if (r != roles_.end() && r->second.first == p.id.start_time)
            return gettext(r->second.second);
        return p.id.comm;
    }

private:
    void name_roles(const std::vector<process>& group) {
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

    static constexpr const char* date_shell = N_("sh -c date");

    const target& t_;
    const known_program* program_;
    std::set<std::pair<pid_t, unsigned long long>> followed_;  // at the last look
    std::set<std::pair<pid_t, unsigned long long>> seen_;
    // pid -> (start, untranslated role)
    std::map<pid_t, std::pair<unsigned long long, const char*>> roles_;
    size_t children_named_ = 0;
};

// ---------------------------------------------------------------- signals of a process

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

// "pending ALRM; blocked CHLD; caught ALRM", or nothing.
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

// ---------------------------------------------------------------- the tree

struct row {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string name;         // under its parent's branch
    std::string state;        // in words
    std::string signals;      // in words, maybe none
    std::string signals_lead; // the branches that pass the signals' line
    bool zombie = false;
};

std::vector<row> tree_rows(const std::vector<process>& procs, const follower& f) {
    auto inside = [&](pid_t pid) {
        return std::any_of(procs.begin(), procs.end(),
                           [pid](const process& p) { return p.id.pid == pid; });
    };
    std::map<pid_t, std::vector<const process*>> children;
    std::vector<const process*> roots;
    for (const auto& p : procs) {
        if (p.id.ppid != p.id.pid && inside(p.id.ppid))
            children[p.id.ppid].push_back(&p);
        else
            roots.push_back(&p);
    }
    std::vector<row> rows;
    auto walk = [&](auto& self, const process* p, const std::string& lead,
                    const std::string& rest) -> void {
        row r;
        r.pid = p->id.pid;
        r.ppid = p->id.ppid;
        r.name = lead + f.name_of(*p);
        const auto state = observe::state_of(p->info);
        r.state = wait_words(state);
        r.zombie = state == observe::wait_state::zombie;
        if (!r.zombie)
            r.signals = signal_words(p->id.pid);
        const auto& kids = children[p->id.pid];
        r.signals_lead = rest + (kids.empty() ? "   " : "|  ");
        rows.push_back(std::move(r));
        for (size_t k = 0; k < kids.size(); ++k) {
            const bool last = k + 1 == kids.size();
            self(self, kids[k], rest + (last ? "`- " : "|- "), rest + (last ? "   " : "|  "));
        }
    };
    for (const process* r : roots)
        walk(walk, r, "", "");
    return rows;
}

// The table, every line at most width columns.
std::vector<std::string> table(const std::vector<row>& rows, size_t width, bool colour) {
    // TRANSLATORS: the headings of the process tree's columns.
    const std::string pid_title = _("PID");
    const std::string parent_title = _("PARENT");
    const std::string process_title = _("PROCESS");
    const std::string state_title = _("WAIT STATE");
    size_t pid_width = columns(pid_title);
    size_t parent_width = columns(parent_title);
    size_t name_width = columns(process_title);
    for (const auto& r : rows) {
        pid_width = std::max(pid_width, std::to_string(r.pid).size());
        parent_width = std::max(parent_width, std::to_string(r.ppid).size());
        name_width = std::max(name_width, columns(r.name));
    }
    const size_t before_name = pid_width + 2 + parent_width + 2;
    const size_t name_room = width > before_name + 2 + state_room
                                 ? width - before_name - 2 - state_room
                                 : columns(process_title);
    name_width = std::min(name_width, std::max(name_room, columns(process_title)));

    std::vector<std::string> lines;
    const std::string head = right(pid_title, pid_width) + "  " +
                             right(parent_title, parent_width) + "  " +
                             fit(process_title, name_width) + "  " + state_title;
    lines.push_back(paint(cut(without_trailing_spaces(head), width), dim, colour));
    for (const auto& r : rows) {
        const std::string front = right(std::to_string(r.pid), pid_width) + "  " +
                                  right(std::to_string(r.ppid), parent_width) + "  " +
                                  fit(r.name, name_width) + "  ";
        const std::string line = cut(front + r.state, width);
        if (colour && r.zombie && line.size() > front.size())
            lines.push_back(line.substr(0, front.size()) +
                            paint(line.substr(front.size()), yellow, true));
        else
            lines.push_back(line);
        if (!r.signals.empty()) {
            const std::string lead = std::string(before_name, ' ') + r.signals_lead;
            const size_t room = width > columns(lead) ? width - columns(lead) : 0;
            lines.push_back(lead + paint(cut(r.signals, room), dim, colour));
        }
    }
    return lines;
}

// ---------------------------------------------------------------- the terminal

volatile std::sig_atomic_t stop_signal = 0;   // the signal that ends the watching
volatile std::sig_atomic_t suspend_asked = 0;  // Ctrl-Z

void on_signal(int sig) {
    if (sig == SIGTSTP)
        suspend_asked = 1;
    else
        stop_signal = sig;
}

// No SA_RESTART: a write blocked on a held terminal (Ctrl-S) gives way.
struct sigaction catching_action() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    return action;
}

// The watching's own signal actions, the caller's back at the end.
class signal_actions {
public:
    explicit signal_actions(bool terminal) {
        const struct sigaction catching = catching_action();
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            set(sig, catching);
        if (terminal)
            set(SIGTSTP, catching);
        // A reader of our output that goes away shows as a failed write.
        struct sigaction ignoring {};
        ignoring.sa_handler = SIG_IGN;
        sigemptyset(&ignoring.sa_mask);
        set(SIGPIPE, ignoring);
    }
    signal_actions(const signal_actions&) = delete;
    signal_actions& operator=(const signal_actions&) = delete;
    ~signal_actions() {
        for (const auto& [sig, old] : saved_)
            sigaction(sig, &old, nullptr);
    }

private:
    void set(int sig, const struct sigaction& action) {
        struct sigaction old {};
        if (sigaction(sig, &action, &old) == 0)
            saved_.emplace_back(sig, old);
    }
    std::vector<std::pair<int, struct sigaction>> saved_;
};

// Writes all of text.  False when the output has gone (a closed pipe); a
// stop signal cuts a write short when give_way says so.
bool put(std::string_view text, bool give_way = true) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == -1 && errno == EINTR) {
            if (give_way && stop_signal != 0)
                return true;
            continue;
        }
        return false;
    }
    return true;
}

constexpr std::string_view enter_screen = "\033[?1049h\033[?25l";  // alternate screen, no cursor
constexpr std::string_view leave_screen = "\033[0m\033[?25h\033[?1049l";
constexpr std::string_view home = "\033[H";
constexpr std::string_view clear_line_end = "\033[K";
constexpr std::string_view clear_screen_end = "\033[J";

// The terminal's alternate screen while the watching draws: what was on the
// screen before comes back at the end, with the cursor.
class screen {
public:
    explicit screen(bool terminal) : terminal_(terminal) { enter(); }
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;
    ~screen() { leave(); }

    void enter() {
        if (terminal_ && !inside_)
            inside_ = put(enter_screen);
    }
    void leave() {
        if (inside_)
            put(leave_screen, false);
        inside_ = false;
    }

    // Rows and columns; 24 by 80 when the terminal does not say.
    std::pair<size_t, size_t> size() const {
        winsize w{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_row > 0 && w.ws_col > 0)
            return {w.ws_row, w.ws_col};
        return {24, 80};
    }

private:
    bool terminal_;
    bool inside_ = false;
};

void pause_for(steady::duration d) {
    // A caught signal ends the sleep early.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    const timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&span, nullptr);
}

std::string heading(const target& t) {
    const int root = static_cast<int>(t.root);
    const int group = static_cast<int>(t.pgid);
    std::string text;
    if (t.by_name)
        text = t.whole_group
                   ? strf(_("watching %s, pid %d, and its process group %d"), t.command.c_str(),
                            root, group)
                   : strf(_("watching %s, pid %d, and its descendants; its process group %d "
                              "is led by %s"),
                            t.command.c_str(), root, group, t.leader.c_str());
    else
        text = t.whole_group
                   ? strf(_("watching pid %d (%s) and its process group %d"), root,
                            t.command.c_str(), group)
                   : strf(_("watching pid %d (%s) and its descendants; its process group %d "
                              "is led by %s"),
                            root, t.command.c_str(), group, t.leader.c_str());
    if (t.by_name)
        text += strf(ngettext(" (the only one of yours)", " (the newest of %d of yours)",
                                static_cast<unsigned long>(t.instances)),
                       t.instances);
    return text;
}

}  // namespace

int watch(std::string_view name_or_pid, bool colour) {
    std::fflush(stdout);  // what the caller printed comes first
    stop_signal = 0;
    suspend_asked = 0;
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    signal_actions actions(terminal);

    std::string why_not;
    const auto chosen = choose(name_or_pid, why_not);
    if (!chosen) {
        std::fprintf(stderr, "tour: %s\n", why_not.c_str());
        return 1;
    }
    const target& t = *chosen;
    follower f(t);
    const auto start = steady::now();
    const std::string title = heading(t);

    enum class end { gone, zombies, stopped, output_gone };
    end why = end::gone;
    // Since when the tree has held zombies only; the epoch while it has not.
    steady::time_point only_zombies_since{};
    std::string shown;  // the last snapshot's table, into a pipe
    size_t last_width = widest_row;  // of the last drawing, for the closing sentence
    {
        screen s(terminal);
        std::string opening;
        for (const auto& l : filled_lines(title, widest_row))
            opening += l + "\n";
        opening += "\n";
        if (!terminal && !put(opening))
            return 128 + SIGPIPE;
        for (;;) {
            if (stop_signal != 0) {
                why = end::stopped;
                break;
            }
            if (suspend_asked != 0) {
                // Stopped with the screen as it was, drawn again on SIGCONT.
                suspend_asked = 0;
                s.leave();
                signal(SIGTSTP, SIG_DFL);
                raise(SIGTSTP);
                const struct sigaction again = catching_action();
                sigaction(SIGTSTP, &again, nullptr);
                s.enter();
            }
            const auto procs = f.look();
            if (procs.empty())
                break;
            const bool zombies_only = std::all_of(procs.begin(), procs.end(), [](const auto& p) {
                return is_zombie(p.id.state);
            });
            if (!zombies_only)
                only_zombies_since = {};
            else if (only_zombies_since == steady::time_point{})
                only_zombies_since = steady::now();
            else if (steady::now() - only_zombies_since >= zombie_patience) {
                why = end::zombies;
                break;
            }

            const auto rows = tree_rows(procs, f);
            const double at = seconds(steady::now() - start);
            bool written = true;
            if (terminal) {
                const auto [height, across] = s.size();
                const size_t width = std::min(widest_row, across - 1);
                last_width = width;
                std::vector<std::string> lines;
                for (auto& l : filled_lines(title, width))
                    lines.push_back(paint(l, bold, colour));
                lines.push_back(cut(strf(_("%.1f s; Ctrl-C stops the watching, not %s"), at,
                                           t.command.c_str()),
                                    width));
                lines.emplace_back();
                for (auto& l : table(rows, width, colour))
                    lines.push_back(std::move(l));
                // One line fewer than the screen: the last line end must not scroll it.
                if (height >= 3 && lines.size() > height - 1) {
                    const size_t hidden = lines.size() - (height - 2);
                    lines.resize(height - 2);
                    const std::string note =
                        strf(ngettext("(%zu more line: a taller terminal shows it)",
                                        "(%zu more lines: a taller terminal shows them)", hidden),
                               hidden);
                    lines.push_back(cut(note, width));
                }
                std::string frame(home);
                for (const auto& l : lines)
                    frame += l + std::string(clear_line_end) + "\n";
                frame += clear_screen_end;
                written = put(frame);
            } else {
                std::string body;
                for (const auto& l : table(rows, widest_row, colour))
                    body += l + "\n";
                // Each snapshot ends with an empty line.
                if (body != shown) {
                    shown = body;
                    written = put(strf(_("at %.1f s:"), at) + "\n" + body + "\n");
                }
            }
            if (!written) {
                why = end::output_gone;
                break;
            }
            pause_for(look_period);
        }
    }  // the screen as it was before, and the cursor back

    const double watched = seconds(steady::now() - start);
    const int root = static_cast<int>(t.root);
    std::string last;
    int status = 0;
    switch (why) {
    case end::gone: {
        const size_t seen = f.seen();
        last = strf(ngettext("%s (pid %d) has gone; %zu process seen in %.1f s of watching.",
                               "%s (pid %d) and all its processes have gone; %zu seen in %.1f s "
                               "of watching.",
                               seen),
                      t.command.c_str(), root, seen, watched);
        break;
    }
    case end::zombies:
        last = strf(_("%s (pid %d): only zombies are left, which their parent does not "
                        "collect; the watching ends after %.1f s."),
                      t.command.c_str(), root, watched);
        break;
    case end::stopped: {
        const char* name = sigabbrev_np(stop_signal);
        last = strf(_("stopped watching %s (pid %d) on SIG%s; its processes go on as they "
                        "were."),
                      t.command.c_str(), root, name != nullptr ? name : "?");
        status = 128 + stop_signal;
        break;
    }
    case end::output_gone:
        return 128 + SIGPIPE;
    }
    std::string text;
    for (const auto& l : filled_lines(last, last_width))
        text += l + "\n";
    if (!put(text, false))
        return status != 0 ? status : 128 + SIGPIPE;
    return status;
}

}  // namespace tour
