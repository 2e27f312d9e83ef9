// tour --watch: the process tree of a program run by hand, live.
//
// This part draws what each look finds (look.cpp): the tree as a table, on
// the terminal's alternate screen or as snapshots into a pipe, until the
// program has gone or the watching is stopped.
#include "tour/watch/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/watch/look.hpp"

namespace tour {

namespace {

using namespace watching;
using observe::steady;
using namespace std::chrono_literals;

constexpr auto look_period = 200ms;
// Between two looks, the children of the processes that make short-lived
// ones are read this often.
constexpr auto glance_period = 50ms;
// Zombies alone in the tree for this long belong to a parent that does not
// collect them (one that is stopped, or that never waits): the watching ends.
constexpr auto zombie_patience = 5s;
constexpr size_t widest_row = 79;   // every row fits 80 columns
constexpr size_t state_room = 20;   // the wait state's column is never narrower

// ---------------------------------------------------------------- text

constexpr const char* bold = "1";
constexpr const char* dim = "2";
constexpr const char* yellow = "33";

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
        if (p.id.ppid != p.id.pid && p.id.ppid != 0 && inside(p.id.ppid))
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
        if (p->gone)
            r.state = p->id.pid == 0 ? _("came and went between two looks")
                                     : _("seen between two looks, gone");
        else if (r.zombie && f.collected_soon(*p, procs))
            r.state = _("a zombie, about to be collected");
        if (!r.zombie && !p->gone)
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
        const std::string front = right(r.pid != 0 ? std::to_string(r.pid) : "?", pid_width) + "  " +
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
int write_failure = 0;                          // errno of a write that failed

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

// Every signal whose default action ends the process without a core (Ctrl-C,
// Ctrl-\ among them, for Ctrl-\ would leave the alternate screen and a
// hidden cursor): caught, so that the terminal is put back and the reason
// said.  One the caller ignores (nohup) stays ignored.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR};

// The watching's own signal actions, the caller's back at the end.
class signal_actions {
public:
    explicit signal_actions(bool terminal) {
        const struct sigaction catching = catching_action();
        for (int sig : ending_signals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                set(sig, catching);
        }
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

// Writes all of text.  False when the output has gone (a closed pipe) or
// cannot take it (a full disk), with the reason in write_failure; a stop
// signal cuts a write short when give_way says so.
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
        write_failure = n == -1 ? errno : EIO;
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

std::string heading(const target& t, const std::set<pid_t>& watched) {
    const int root = static_cast<int>(t.root);
    const int group = static_cast<int>(t.pgid);
    const bool leader_gone = t.whole_group && t.root != t.pgid && !t.by_name;
    std::string text;
    if (t.by_name)
        text = t.whole_group
                   ? strf(_("watching %s, pid %d, and its process group %d"), t.command.c_str(),
                            root, group)
                   : strf(_("watching %s, pid %d, and its descendants; its process group %d "
                              "is led by %s"),
                            t.command.c_str(), root, group, t.leader.c_str());
    else if (leader_gone)
        text = strf(_("watching pid %d (%s) and its process group %d, whose leader has ended"),
                    root, t.command.c_str(), group);
    else
        text = t.whole_group
                   ? strf(_("watching pid %d (%s) and its process group %d"), root,
                            t.command.c_str(), group)
                   : strf(_("watching pid %d (%s) and its descendants; its process group %d "
                              "is led by %s"),
                            root, t.command.c_str(), group, t.leader.c_str());
    if (t.by_name) {
        const auto n = static_cast<unsigned long>(t.candidates.size());
        const int count = static_cast<int>(n);
        const bool all_watched =
            std::all_of(t.candidates.begin(), t.candidates.end(),
                        [&](const candidate& c) { return watched.contains(c.pid); });
        if (n == 1)
            text += _(" (the only one of yours)");
        else if (all_watched)
            text += strf(ngettext(" (one of %d of yours, all watched)",
                                  " (one of %d of yours, all watched)", n),
                         count);
        else if (t.of_this_login)
            text += strf(ngettext(" (of %d of yours, the newest of this login)",
                                  " (of %d of yours, the newest of this login)", n),
                         count);
        else
            text += strf(ngettext(" (the newest of %d of yours)", " (the newest of %d of yours)",
                                  n),
                         count);
    }
    return text;
}

// The caller's instances, one line each: "pid 4242 on pts/3, started 12.0 s ago".
std::vector<std::string> candidate_lines(const target& t, const std::set<pid_t>& watched) {
    std::vector<std::string> lines;
    for (const auto& c : t.candidates) {
        const std::string where =
            c.terminal.empty() ? std::string(_("on no terminal"))
                               : strf(_("on %s"), c.terminal.c_str());
        std::string line = strf(_("  pid %d %s, started %.1f s ago"), static_cast<int>(c.pid),
                                where.c_str(), c.age);
        if (watched.contains(c.pid))
            line += _(" (watched)");
        lines.push_back(std::move(line));
    }
    return lines;
}

// Above each table when there are several: "fifo_hello (writer), pid 12, group 12".
std::string group_title(const follower& f, const std::vector<process>& procs) {
    const target& t = f.watched();
    std::string name = t.command;
    for (const auto& p : procs)
        if (p.id.pid == t.root && p.id.start_time == t.started && f.name_of(p) != t.command)
            name += " (" + f.name_of(p) + ")";
    return strf(_("-- %s, pid %d, process group %d"), name.c_str(), static_cast<int>(t.root),
                static_cast<int>(t.pgid));
}

}  // namespace

int watch(const std::vector<std::string>& typed, bool colour) {
    std::fflush(stdout);  // what the caller printed comes first
    stop_signal = 0;
    suspend_asked = 0;
    write_failure = 0;
    const bool terminal = cursor_moves();
    signal_actions actions(terminal);

    const choice chosen = choose(typed);
    if (chosen.targets.empty()) {
        std::fprintf(stderr, "tour: %s\n", chosen.why_not.c_str());
        return chosen.status;
    }
    const std::vector<target>& targets = chosen.targets;
    std::vector<follower> followers;
    followers.reserve(targets.size());
    std::set<pid_t> watched;
    for (const auto& t : targets) {
        followers.emplace_back(t);
        watched.insert(t.root);
    }
    const bool several = targets.size() > 1;
    const auto start = steady::now();
    std::string title;
    std::vector<std::string> listed;
    std::set<std::string> listed_names;
    for (const auto& t : targets) {
        title += (title.empty() ? "" : "\n") + heading(t, watched);
        if (t.candidates.size() > 1 && listed_names.insert(t.command).second)
            for (auto& l : candidate_lines(t, watched))
                listed.push_back(std::move(l));
    }
    auto opening_lines = [&](size_t width) {
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t nl; from <= title.size(); from = nl + 1) {
            nl = title.find('\n', from);
            if (nl == std::string::npos)
                nl = title.size();
            for (auto& l : filled_lines(title.substr(from, nl - from), width))
                lines.push_back(std::move(l));
        }
        for (const auto& l : listed)
            lines.push_back(cut(l, width));
        return lines;
    };

    enum class end { gone, zombies, stopped, output_gone };
    end why = end::gone;
    // Since when the tree has held zombies only; the epoch while it has not.
    steady::time_point only_zombies_since{};
    std::string shown;  // the last snapshot's tables, into a pipe
    size_t last_width = widest_row;  // of the last drawing, for the closing sentence
    {
        screen s(terminal);
        std::string opening;
        for (const auto& l : opening_lines(widest_row))
            opening += l + "\n";
        opening += "\n";
        if (!terminal && !put(opening))
            why = end::output_gone;
        while (why != end::output_gone) {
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
            std::vector<std::vector<process>> looks;
            bool any = false;
            bool zombies_only = true;
            for (auto& f : followers) {
                looks.push_back(f.look());
                for (const auto& p : looks.back()) {
                    if (p.gone)
                        continue;
                    any = true;
                    zombies_only = zombies_only && is_zombie(p.id.state);
                }
            }
            if (!any)
                break;
            if (!zombies_only)
                only_zombies_since = {};
            else if (only_zombies_since == steady::time_point{})
                only_zombies_since = steady::now();
            else if (steady::now() - only_zombies_since >= zombie_patience) {
                why = end::zombies;
                break;
            }

            auto tables = [&](size_t width) {
                std::vector<std::string> lines;
                for (size_t k = 0; k < followers.size(); ++k) {
                    if (several)
                        lines.push_back(cut(group_title(followers[k], looks[k]), width));
                    if (looks[k].empty()) {
                        lines.push_back(cut(_("   (all its processes have gone)"), width));
                        continue;
                    }
                    for (auto& l : table(tree_rows(looks[k], followers[k]), width, colour))
                        lines.push_back(std::move(l));
                }
                return lines;
            };
            const double at = seconds(steady::now() - start);
            bool written = true;
            if (terminal) {
                const auto [height, across] = s.size();
                const size_t width = std::min(widest_row, across - 1);
                last_width = width;
                std::vector<std::string> lines;
                for (auto& l : opening_lines(width))
                    lines.push_back(paint(l, bold, colour));
                lines.push_back(cut(strf(_("%.1f s; Ctrl-C stops the watching, not %s"), at,
                                           targets.front().command.c_str()),
                                    width));
                lines.emplace_back();
                for (auto& l : tables(width))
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
                for (const auto& l : tables(widest_row))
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
            // Glances until the next look, each short enough to catch most
            // of the children of system() while they live.
            const auto next_look = steady::now() + look_period;
            while (stop_signal == 0 && suspend_asked == 0 && steady::now() < next_look) {
                pause_for(std::min<steady::duration>(glance_period, next_look - steady::now()));
                for (auto& f : followers)
                    f.glance();
            }
        }
    }  // the screen as it was before, and the cursor back

    if (why == end::output_gone) {
        // A reader that went away wants no more words; a full disk is said.
        if (write_failure == EPIPE)
            return 128 + SIGPIPE;
        std::fprintf(stderr, "tour: %s\n",
                     strf(_("cannot write the view to standard output: %s"),
                          std::strerror(write_failure))
                         .c_str());
        return 1;
    }
    const double watched_for = seconds(steady::now() - start);
    const target& t = targets.front();
    const int root = static_cast<int>(t.root);
    std::string last;
    int status = 0;
    size_t seen = 0;
    for (const auto& f : followers)
        seen += f.seen();
    switch (why) {
    case end::gone:
        last = several
                   ? strf(ngettext("all %zu watched group has gone; %zu processes seen in %.1f s "
                                   "of watching.",
                                   "all %zu watched groups have gone; %zu processes seen in "
                                   "%.1f s of watching.",
                                   targets.size()),
                          targets.size(), seen, watched_for)
                   : strf(ngettext("%s (pid %d) has gone; %zu process seen in %.1f s of watching.",
                                   "%s (pid %d) and all its processes have gone; %zu seen in "
                                   "%.1f s of watching.",
                                   seen),
                          t.command.c_str(), root, seen, watched_for);
        break;
    case end::zombies:
        last = several ? strf(_("only zombies are left, which their parents do not collect; the "
                                "watching ends after %.1f s."),
                              watched_for)
                       : strf(_("%s (pid %d): only zombies are left, which their parent does "
                                "not collect; the watching ends after %.1f s."),
                              t.command.c_str(), root, watched_for);
        break;
    case end::stopped: {
        const char* name = sigabbrev_np(stop_signal);
        last = several ? strf(_("stopped watching on SIG%s; the processes go on as they were."),
                              name != nullptr ? name : "?")
                       : strf(_("stopped watching %s (pid %d) on SIG%s; its processes go on as "
                                "they were."),
                              t.command.c_str(), root, name != nullptr ? name : "?");
        status = 128 + stop_signal;
        break;
    }
    case end::output_gone:
        break;
    }
    std::string text;
    for (const auto& l : filled_lines(last, last_width))
        text += l + "\n";
    if (!put(text, false)) {
        if (write_failure == EPIPE)
            return status != 0 ? status : 128 + SIGPIPE;
        std::fprintf(stderr, "tour: %s\n",
                     strf(_("cannot write the view to standard output: %s"),
                          std::strerror(write_failure))
                         .c_str());
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace tour
