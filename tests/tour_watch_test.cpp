// Checks tour --watch from outside: the instance it picks, the tree it shows (roles, signals, processes that come and go, zombies), how it ends, and what it leaves.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;
namespace fs = std::filesystem;

namespace {

// For anything that comes within a look or two, on a loaded machine too.
constexpr auto soon = 10s;
// The watcher waits this long for zombies that nobody collects, then some.
constexpr auto zombie_wait = 5s + soon;
constexpr size_t widest = 80;

constexpr std::string_view zombie_words = "a zombie nobody collects";

// ---------------------------------------------------------------- what the watcher printed

// The text without its terminal control sequences (ESC [ ... letter).
std::string without_controls(std::string_view text) {
    std::string plain;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\033' && k + 1 < text.size() && text[k + 1] == '[') {
            k += 2;
            while (k < text.size() && !(text[k] >= '@' && text[k] <= '~'))
                ++k;
            continue;
        }
        plain += text[k];
    }
    return plain;
}

// The lines wider than width, once the control sequences are gone.
std::string lines_wider_than(std::string_view text, size_t width) {
    std::string wide;
    std::istringstream lines(without_controls(text));
    for (std::string line; std::getline(lines, line);)
        if (line.size() > width)
            wide += "[" + std::to_string(line.size()) + "] " + line + "\n";
    return wide;
}

// The sentence the watcher ended with: on a terminal what follows the
// screen's restoring, into a pipe the lines after the last empty one.
std::string closing(const program& p) {
    const std::string raw = text_of(p);
    const std::string_view restored = "\033[?1049l";
    if (const size_t at = raw.rfind(restored); at != std::string::npos)
        return flat(raw.substr(at + restored.size()));
    std::string text;
    for (const auto& l : p.lines()) {
        if (l.text.empty())
            text.clear();
        else
            text += l.text + "\n";
    }
    return flat(text);
}

struct shown_process {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // role or command, without the tree's branches
    std::string state;
    std::string signals;
};

struct snapshot {
    std::string heading;  // "at 1.2 s:"
    std::vector<shown_process> rows;
    std::string text;

    const shown_process* row(pid_t pid) const {
        for (const auto& r : rows)
            if (r.pid == pid)
                return &r;
        return nullptr;
    }
};

std::string trim(std::string_view s, std::string_view drop = " ") {
    const size_t first = s.find_first_not_of(drop);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

// tour_watch into a pipe: an opening sentence and an empty line, then one
// snapshot per change, each "at N s:", the column titles, a row per process
// (its signals on a line of their own below it) and an empty line; last the
// closing sentence.
class watcher {
public:
    explicit watcher(const std::string& target, options opts = {}) {
        opts.args = {target};
        opts.env.push_back("LANGUAGE=");  // the texts the test compares are English
        opts.env.push_back("LANG=C.UTF-8");
        opts.env.push_back("LC_ALL");
        p_.emplace(program::start("tour_watch", std::move(opts)));
    }

    program& p() { return *p_; }

    // The opening sentence, its lines joined.
    std::optional<std::string> opening() {
        std::string text;
        while (auto l = p_->next_line(soon)) {
            if (l->text.empty())
                return flat(text);
            text += l->text + "\n";
        }
        return std::nullopt;
    }

    // The next snapshot; none when none came in time or the watcher ended.
    std::optional<snapshot> next(steady::duration timeout = soon) {
        const auto deadline = steady::now() + timeout;
        snapshot s;
        std::optional<line> l;
        while ((l = p_->next_line(deadline - steady::now())) && !l->text.starts_with("at "))
            ;
        if (!l)
            return std::nullopt;
        s.heading = l->text;
        s.text = l->text + "\n";
        auto title = p_->next_line(deadline - steady::now());
        if (!title)
            return std::nullopt;
        s.text += title->text + "\n";
        const size_t name_at = title->text.find("PROCESS");
        const size_t state_at = title->text.find("WAIT STATE");
        if (name_at == std::string::npos || state_at == std::string::npos)
            return std::nullopt;
        while ((l = p_->next_line(deadline - steady::now())) && !l->text.empty()) {
            s.text += l->text + "\n";
            const std::string& t = l->text;
            const bool signals_line = t.find_first_not_of(' ') >= name_at;
            if (signals_line) {
                if (!s.rows.empty())
                    s.rows.back().signals = trim(t, " |");
                continue;
            }
            shown_process r;
            // A child that came and went unseen has "?" for its pid.
            std::istringstream ids(t.substr(0, name_at));
            std::string pid;
            std::string parent;
            ids >> pid >> parent;
            r.pid = pid == "?" ? 0 : std::atoi(pid.c_str());
            r.parent = std::atoi(parent.c_str());
            r.name = trim(t.substr(name_at, std::min(state_at, t.size()) - name_at), " |`-");
            r.state = state_at < t.size() ? trim(t.substr(state_at)) : "";
            s.rows.push_back(r);
        }
        if (!l)
            return std::nullopt;
        return s;
    }

    // The first snapshot from now on for which wanted holds.
    std::optional<snapshot> until(const std::function<bool(const snapshot&)>& wanted,
                                  steady::duration timeout = soon) {
        const auto deadline = steady::now() + timeout;
        while (auto s = next(deadline - steady::now()))
            if (wanted(*s))
                return s;
        return std::nullopt;
    }

    // Reads to the end; the wait status.
    std::optional<int> finish(steady::duration timeout = soon) {
        p_->read_to_end(timeout);
        return p_->wait_exit(timeout);
    }

    std::string text() const { return text_of(*p_); }

private:
    std::optional<program> p_;
};

// How the watcher names the signals a process catches.  Under the
// sanitizers their runtime in the suite's programs catches SIGBUS, SIGFPE
// and SIGSEGV as well.
std::string caught(std::set<int> sigs) {
#ifdef SUITE_SANITIZED
    sigs.insert({SIGBUS, SIGFPE, SIGSEGV});
#endif
    if (sigs.empty())
        return "";
    std::string words = "caught";
    for (int sig : sigs)
        words += std::string(" ") + sigabbrev_np(sig);
    return words;
}

std::string status_words(const std::optional<int>& status) {
    return status ? describe_status(*status) : "still running";
}

// ---------------------------------------------------------------- programs

bool settle(const program& p, const std::function<bool(const std::vector<proc_info>&)>& wanted) {
    return wait_until([&] { return wanted(p.processes()); }, soon);
}

const proc_info* find(const std::vector<proc_info>& procs, pid_t pid) {
    for (const auto& p : procs)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

wait_state state_in(const std::vector<proc_info>& procs, pid_t pid) {
    const auto* p = find(procs, pid);
    return p != nullptr ? state_of(*p) : wait_state::gone;
}

// pingpong between exchanges: the parent sleeping, its child reading s1.
bool pingpong_waits(const std::vector<proc_info>& procs, pid_t parent) {
    return procs.size() == 2 && state_in(procs, parent) == wait_state::sleeping &&
           std::any_of(procs.begin(), procs.end(), [&](const proc_info& p) {
               return p.ppid == parent && state_of(p) == wait_state::pipe_read;
           });
}

pid_t child_of(const program& p) {
    for (const auto& m : p.processes())
        if (m.pid != p.pid())
            return m.pid;
    return -1;
}

// A copy of one of the suite's programs under a name no other test uses, so
// that a watcher looking for it by name cannot find another test's.
class renamed {
public:
    renamed(std::string_view program, std::string_view prefix)
        : name_(std::string(prefix) + std::to_string(getpid())), path_(dir_.path() / name_) {
        fs::copy_file(program_path(program), path_);
        // Another user may run it too.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    const std::string& name() const { return name_; }
    const fs::path& path() const { return path_; }

    // Runs it, as the leader of its own group.
    program start(std::function<void()> before = {}) const {
        const std::string path = path_.string();
        const std::string name = name_;
        return program::run(
            [path, name] {
                execl(path.c_str(), name.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            },
            {.before_start = std::move(before)});
    }

private:
    temp_dir dir_;
    std::string name_;
    fs::path path_;
};

class TourWatch : public testing::Test {
protected:
    // Everything the test started has gone, the watcher with it.
    void TearDown() override { EXPECT_EQ(names(strays()), "") << "left behind"; }
};

}  // namespace

// ---------------------------------------------------------------- nothing to watch

// The highest pid the kernel hands out here, and one past it.
long long highest_pid() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    long long limit = 4194304;
    in >> limit;
    return limit - 1;
}

struct nothing_case {
    const char* name;
    std::string target;
    int status;
    std::string said;
};

const nothing_case nothing_cases[] = {
    {"NoProgramOfThatName", "no_such_prog_w", 1,
     "tour: no no_such_prog_w of yours is running: start it first, on another terminal\n"},
    // The highest pid there can be: hardly ever in use.
    {"NoProcessOfThatPid", std::to_string(highest_pid()), 1,
     "tour: no process " + std::to_string(highest_pid()) + " is running\n"},
    {"PastTheHighestPid", "99999999999", 2,
     "tour: 99999999999 is no pid: pids here go from 1 to " + std::to_string(highest_pid()) +
         "\n"},
    {"PidZero", "0", 2,
     "tour: 0 is no pid: pids here go from 1 to " + std::to_string(highest_pid()) + "\n"},
    {"Empty", "", 2, "tour: \"\" is neither a program's name nor a pid\n"},
    {"DirectoryOnly", "build/bin/", 2,
     "tour: \"build/bin/\" is neither a program's name nor a pid\n"},
};

void PrintTo(const nothing_case& c, std::ostream* out) { *out << c.name; }

class TourWatchNothing : public testing::TestWithParam<nothing_case> {};

TEST_P(TourWatchNothing, SaysWhatWasTypedInOneLine) {
    const nothing_case& c = GetParam();
    watcher w(c.target);
    const auto status = w.finish();
    ASSERT_TRUE(status) << "the watcher did not end";
    EXPECT_EQ(describe_status(*status), exited(c.status));
    EXPECT_EQ(w.p().errors_to_end(soon), c.said);
    EXPECT_EQ(w.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TourWatchNothing, testing::ValuesIn(nothing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- which instance

TEST_F(TourWatch, ByNameFollowsTheCallersNewestInstanceAndItsGroup) {
    const renamed copy("pingpong", "wpp");
    auto older = copy.start();
    ASSERT_TRUE(
        settle(older, [&](const auto& procs) { return pingpong_waits(procs, older.pid()); }))
        << names(older.processes());
    auto newer = copy.start();
    ASSERT_TRUE(
        settle(newer, [&](const auto& procs) { return pingpong_waits(procs, newer.pid()); }))
        << names(newer.processes());
    // Newer still, but another user's: not the caller's to watch.
    std::optional<program> strangers;
    if (geteuid() == 0) {
        const uid_t user = 200000 + static_cast<uid_t>(getpid() % 100000);
        strangers.emplace(copy.start([user] {
            if (setgid(user) != 0 || setuid(user) != 0)
                _exit(126);
        }));
        ASSERT_TRUE(settle(*strangers, [&](const auto& procs) {
            return pingpong_waits(procs, strangers->pid());
        })) << names(strangers->processes());
    }

    watcher w(copy.name());
    const auto opening = w.opening();
    ASSERT_TRUE(opening) << w.text();
    // Both are listed, the watched one first.
    const std::string heading = "watching " + copy.name() + ", pid " +
                                std::to_string(newer.pid()) + ", and its process group " +
                                std::to_string(newer.pid()) + " (the newest of 2 of yours) ";
    EXPECT_TRUE(opening->starts_with(heading + "pid " + std::to_string(newer.pid()) +
                                     " on no terminal, started "))
        << *opening;
    EXPECT_NE(opening->find(" s ago (watched) pid " + std::to_string(older.pid()) +
                            " on no terminal, started "),
              std::string::npos)
        << *opening;
    const auto first = w.next();
    ASSERT_TRUE(first) << w.text();
    ASSERT_EQ(first->rows.size(), 2u) << first->text;
    const auto* parent = first->row(newer.pid());
    const auto* child = first->row(child_of(newer));
    ASSERT_TRUE(parent != nullptr && child != nullptr) << first->text;
    // A command the tour has no lesson for goes by its name.
    EXPECT_EQ(parent->name, copy.name());
    EXPECT_EQ(parent->parent, getpid());
    EXPECT_EQ(parent->state, "sleeping");
    EXPECT_EQ(child->parent, newer.pid());
    EXPECT_EQ(child->state, "blocked reading a pipe");

    newer.signal_group(SIGKILL);
    EXPECT_FALSE(newer.wait_all(soon).empty());
    const auto status = w.finish();
    EXPECT_EQ(status_words(status), exited(0)) << w.text();
    EXPECT_TRUE(closing(w.p()).starts_with(copy.name() + " (pid " + std::to_string(newer.pid()) +
                                           ") and all its processes have gone; 2 seen in "))
        << w.text();
    // The older one was never the watcher's business.
    EXPECT_EQ(older.live_processes().size(), 2u);
    EXPECT_EQ(lines_wider_than(w.text(), widest), "");
}

TEST_F(TourWatch, ByNameInAScriptsGroupFollowsOnlyTheProgramAndItsDescendants) {
    const renamed copy("pingpong", "wsc");
    // The shell leads the group and runs the program as its child, as a
    // shell script does: ";:" keeps the shell from becoming the program.
    const std::string line = copy.path().string() + "; :";
    auto script = program::run([line] {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
    pid_t first = -1;
    ASSERT_TRUE(settle(script, [&](const auto& procs) {
        first = -1;
        for (const auto& p : procs)
            if (p.comm == copy.name() && p.ppid == script.pid())
                first = p.pid;
        return procs.size() == 3 && first > 0 && state_in(procs, first) == wait_state::sleeping;
    })) << names(script.processes());

    watcher w(copy.name());
    const auto opening = w.opening();
    ASSERT_TRUE(opening) << w.text();
    EXPECT_EQ(*opening, "watching " + copy.name() + ", pid " + std::to_string(first) +
                            ", and its descendants; its process group " +
                            std::to_string(script.pid()) + " is led by sh (the only one of yours)");
    const auto shown = w.next();
    ASSERT_TRUE(shown) << w.text();
    EXPECT_EQ(shown->rows.size(), 2u) << shown->text;
    EXPECT_EQ(shown->row(script.pid()), nullptr) << "the shell is not the program's:\n"
                                                 << shown->text;
    ASSERT_NE(shown->row(first), nullptr) << shown->text;
    EXPECT_EQ(shown->row(first)->parent, script.pid());

    script.signal_group(SIGKILL);
    EXPECT_FALSE(script.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
    EXPECT_TRUE(closing(w.p()).find("and all its processes have gone") != std::string::npos)
        << w.text();
}

// ---------------------------------------------------------------- what the tree shows

TEST_F(TourWatch, IntoAPipeNamesTheRolesAndFollowsAZombieToTheEnd) {
    auto prog = program::start("waker_alarm", {.out = output::terminal});
    pid_t ticker = -1;
    std::vector<pid_t> workers;
    ASSERT_TRUE(settle(prog, [&](const auto& procs) {
        ticker = -1;
        workers.clear();
        for (const auto& p : procs)
            if (p.ppid == prog.pid() && state_of(p) == wait_state::sigsuspend)
                ticker = p.pid;
            else if (p.ppid == prog.pid() && state_of(p) == wait_state::pipe_read)
                workers.push_back(p.pid);
        return procs.size() == 4 && state_in(procs, prog.pid()) == wait_state::pipe_read &&
               ticker > 0 && workers.size() == 2;
    })) << names(prog.processes());

    watcher w(std::to_string(prog.pid()));
    const auto opening = w.opening();
    ASSERT_TRUE(opening) << w.text();
    EXPECT_EQ(*opening, "watching pid " + std::to_string(prog.pid()) +
                            " (waker_alarm) and its process group " +
                            std::to_string(prog.pid()));
    const auto first = w.next();
    ASSERT_TRUE(first) << w.text();
    const auto* dispatcher = first->row(prog.pid());
    const auto* ticker_row = first->row(ticker);
    ASSERT_TRUE(dispatcher != nullptr && ticker_row != nullptr) << first->text;
    EXPECT_EQ(dispatcher->name, "dispatcher");
    EXPECT_EQ(dispatcher->parent, getpid());
    EXPECT_EQ(dispatcher->state, "blocked reading a pipe");
    EXPECT_EQ(ticker_row->name, "ticker");
    EXPECT_EQ(ticker_row->parent, prog.pid());
    EXPECT_EQ(ticker_row->state, "waiting in sigsuspend for a signal");
    EXPECT_EQ(ticker_row->signals, caught({SIGALRM})) << first->text;
    std::set<std::string> worker_names;
    for (pid_t k : workers) {
        const auto* r = first->row(k);
        ASSERT_NE(r, nullptr) << first->text;
        worker_names.insert(r->name);
        EXPECT_EQ(r->state, "blocked reading a pipe");
        EXPECT_EQ(r->signals, caught({})) << first->text;
    }
    EXPECT_EQ(worker_names, (std::set<std::string>{"worker 0", "worker 1"})) << first->text;

    // Worker 0 is the one that task 0 wakes, on tick 5: tick from outside
    // up to the fifth tick, then the next worker to say its pid is worker 0.
    // The dispatcher may take a tick some time after its "tick" line, so the
    // ticks are counted by their lines, not by the dispatcher's messages:
    // then no sixth tick is sent, and task 1, due on tick 7, is woken only by
    // the ticker's own alarms, two seconds later.
    constexpr int task0_tick = 5;
    pid_t woken = -1;
    int ticks = 0;
    bool task0_woken = false;
    const auto deadline = steady::now() + 4 * soon;
    while (woken < 0 && steady::now() < deadline) {
        if (ticks < task0_tick)
            ::kill(ticker, SIGALRM);
        // One signal at a time: wait for its tick before the next.  The
        // ticker's own alarms bring a line a second for ever: the deadline,
        // not the lines, ends this loop.
        while (steady::now() < deadline) {
            auto l = prog.next_line(std::min<steady::duration>(soon, deadline - steady::now()));
            if (!l)
                break;
            if (l->text.starts_with("SVEGLIO il processo 0"))
                task0_woken = true;
            const auto at = l->text.find("Sono il processo ");
            if (task0_woken && at != std::string::npos) {
                woken = std::atoi(l->text.c_str() + at + std::strlen("Sono il processo "));
                break;
            }
            if (l->text.find("tick") != std::string::npos && ++ticks < task0_tick)
                break;
        }
    }
    ASSERT_NE(std::find(workers.begin(), workers.end(), woken), workers.end())
        << "no worker said its pid; the terminal showed:\n"
        << text_of(prog);
    EXPECT_EQ(first->row(woken)->name, "worker 0") << first->text;
    const pid_t other = workers[0] == woken ? workers[1] : workers[0];

    // Killed, worker 1 stays a zombie: the dispatcher never collects a child.
    ASSERT_EQ(::kill(other, SIGKILL), 0);
    ASSERT_TRUE(wait_for_state(other, wait_state::zombie, soon));
    const auto zombie = w.until([&](const snapshot& s) {
        return s.row(other) != nullptr && s.row(other)->state == zombie_words;
    });
    ASSERT_TRUE(zombie) << w.text();
    EXPECT_EQ(zombie->row(other)->name, "worker 1");
    EXPECT_EQ(zombie->row(other)->signals, "");
    ASSERT_NE(zombie->row(prog.pid()), nullptr) << zombie->text;

    // The group ends and is collected: the watcher ends with it.
    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
    EXPECT_TRUE(closing(w.p()).starts_with("waker_alarm (pid " + std::to_string(prog.pid()) +
                                           ") and all its processes have gone;"))
        << w.text();
    EXPECT_EQ(lines_wider_than(w.text(), widest), "");
    EXPECT_EQ(w.text().find('\033'), std::string::npos) << "control codes into a pipe";
}

TEST_F(TourWatch, IntoAPipeShowsPendingSignalsAndProcessesThatComeAndGo) {
    // Output already full: the date that the handler runs blocks in its write
    // and stays to be seen.
    auto prog = program::start("allarme", {.before_start = output_already_full});
    const pid_t a = prog.pid();
    ASSERT_TRUE(wait_for_state(a, wait_state::sigsuspend, soon)) << describe(state_of(a));

    watcher w(std::to_string(a));
    ASSERT_TRUE(w.opening()) << w.text();
    const auto first = w.next();
    ASSERT_TRUE(first) << w.text();
    ASSERT_EQ(first->rows.size(), 1u) << first->text;
    EXPECT_EQ(first->rows[0].name, "allarme");
    EXPECT_EQ(first->rows[0].state, "waiting in sigsuspend for a signal");
    EXPECT_EQ(first->rows[0].signals, caught({SIGALRM}));

    // Stopped, a SIGALRM stays pending.
    ASSERT_EQ(::kill(a, SIGSTOP), 0);
    ASSERT_TRUE(wait_for_state(a, wait_state::stopped, soon));
    ASSERT_EQ(::kill(a, SIGALRM), 0);
    const auto held = w.until([&](const snapshot& s) {
        return s.row(a) != nullptr && s.row(a)->state == "stopped" &&
               s.row(a)->signals.find("pending ALRM") != std::string::npos;
    });
    ASSERT_TRUE(held) << w.text();
    EXPECT_EQ(held->row(a)->signals, "pending ALRM; " + caught({SIGALRM}));

    // Continued, the handler runs date through a shell: new processes.
    ASSERT_EQ(::kill(a, SIGCONT), 0);
    const auto busy = w.until([&](const snapshot& s) {
        return s.rows.size() >= 2 &&
               std::any_of(s.rows.begin(), s.rows.end(), [](const shown_process& r) {
                   return r.name == "date" && r.state == "blocked writing a full pipe";
               });
    });
    ASSERT_TRUE(busy) << w.text();
    ASSERT_NE(busy->row(a), nullptr) << busy->text;
    EXPECT_EQ(busy->row(a)->state, "waiting for its child");
    // system() ignores SIGINT and SIGQUIT, and blocks SIGCHLD, while it waits;
    // the handler blocks SIGALRM.
    EXPECT_EQ(busy->row(a)->signals, "blocked ALRM CHLD; ignored INT QUIT; " + caught({SIGALRM}))
        << busy->text;
    for (const auto& r : busy->rows) {
        if (r.pid != a) {
            EXPECT_TRUE(r.name == "date" || r.name == "sh -c date") << busy->text;
        }
    }

    // The pipe's reader goes: date dies of SIGPIPE, allarme waits again.
    prog.close_output();
    const auto alone = w.until([&](const snapshot& s) {
        return s.rows.size() == 1 && s.row(a) != nullptr &&
               s.row(a)->state == "waiting in sigsuspend for a signal";
    });
    ASSERT_TRUE(alone) << w.text();

    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
    EXPECT_TRUE(closing(w.p()).starts_with("allarme (pid " + std::to_string(a) +
                                           ") and all its processes have gone;"))
        << w.text();
    EXPECT_EQ(lines_wider_than(w.text(), widest), "");
}

TEST_F(TourWatch, ZombiesThatNobodyCollectsEndTheWatchingAfterAWhile) {
    auto prog = program::start("pingpong");
    ASSERT_TRUE(settle(prog, [&](const auto& procs) { return pingpong_waits(procs, prog.pid()); }))
        << names(prog.processes());
    watcher w(std::to_string(prog.pid()));
    ASSERT_TRUE(w.next()) << w.text();

    // Killed and not collected: this test is the parent of both now.  The
    // child, adopted, is first taken to be about to be collected.
    prog.signal_group(SIGKILL);
    const auto adopted = w.until([&](const snapshot& s) {
        return s.rows.size() == 2 && s.rows[1].state == "a zombie, about to be collected";
    });
    ASSERT_TRUE(adopted) << w.text();
    EXPECT_EQ(adopted->rows[0].state, zombie_words) << "its own parent, this test, waits for no child";
    const auto zombies = w.until([](const snapshot& s) {
        return s.rows.size() == 2 && std::all_of(s.rows.begin(), s.rows.end(), [](const auto& r) {
                   return r.state == zombie_words;
               });
    });
    ASSERT_TRUE(zombies) << w.text();
    EXPECT_EQ(status_words(w.finish(zombie_wait)), exited(0)) << w.text();
    EXPECT_EQ(closing(w.p()).substr(0, closing(w.p()).rfind(" after ")),
              "pingpong (pid " + std::to_string(prog.pid()) +
                  "): only zombies are left, which their parent does not collect; the "
                  "watching ends")
        << w.text();
    EXPECT_EQ(prog.processes().size(), 2u) << "the watcher collects nobody's children";
    prog.end();
}

TEST_F(TourWatch, OnAShortTerminalDrawsWhatFitsAndSaysHowMuchDoesNot) {
    // Five processes, each held in a write to the full pipe.
    auto prog = program::start("spawnfan", {.before_start = output_already_full});
    ASSERT_TRUE(settle(prog, [](const auto& procs) {
        return procs.size() == 5 && std::all_of(procs.begin(), procs.end(), [](const auto& p) {
                   return state_of(p) == wait_state::pipe_write;
               });
    })) << names(prog.processes());
    constexpr unsigned short rows = 8;
    watcher w(std::to_string(prog.pid()),
              {.out = output::terminal, .window = {rows, 80}});
    // The heading, the time, an empty line, the titles and five processes
    // (and their signals, caught by the sanitizers' runtime) are too many
    // for the screen's seven lines and a line end: six are drawn, and the
    // seventh says how many are not.
    const int lines = 4 + 5 * (caught({}).empty() ? 1 : 2);
    const std::string hidden = std::to_string(lines - (rows - 2));
    const auto more = w.p().line_containing("more lines", soon);
    ASSERT_TRUE(more) << w.text();
    EXPECT_EQ(without_controls(more->text),
              "(" + hidden + " more lines: a taller terminal shows them)");

    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
    // Every frame, from the cursor's going home to the clearing of the rest,
    // ends its last line above the screen's bottom: the screen never scrolls.
    const std::string text = w.text();
    int frames = 0;
    for (size_t at = text.find("\033[H"); at != std::string::npos;
         at = text.find("\033[H", at + 1)) {
        const size_t end = text.find("\033[J", at);
        ASSERT_NE(end, std::string::npos) << text;
        const std::string frame = text.substr(at, end - at);
        EXPECT_LE(std::count(frame.begin(), frame.end(), '\n'), rows - 1) << frame;
        ++frames;
    }
    EXPECT_GT(frames, 0) << text;
}

TEST_F(TourWatch, ByPidOfAProcessThatLeadsNoGroupShowsItAndItsDescendantsOnly) {
    auto prog = program::start("pingpong");
    ASSERT_TRUE(settle(prog, [&](const auto& procs) { return pingpong_waits(procs, prog.pid()); }))
        << names(prog.processes());
    const pid_t child = child_of(prog);
    watcher w(std::to_string(child));
    const auto opening = w.opening();
    ASSERT_TRUE(opening) << w.text();
    EXPECT_EQ(*opening, "watching pid " + std::to_string(child) +
                            " (pingpong) and its descendants; its process group " +
                            std::to_string(prog.pid()) + " is led by pingpong");
    const auto shown = w.next();
    ASSERT_TRUE(shown) << w.text();
    // As the heading says: the child alone, its parent not in the tree.
    ASSERT_EQ(shown->rows.size(), 1u) << shown->text;
    EXPECT_EQ(shown->rows[0].pid, child);
    EXPECT_EQ(shown->rows[0].name, "child") << "its role, known from its parent";
    EXPECT_EQ(shown->rows[0].parent, prog.pid());
    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
}

// Two of the caller's instances: the older started from the watcher's own
// shell, the newer from elsewhere.  The one nearer the watcher's login is
// watched, and both are listed.
TEST_F(TourWatch, OfSeveralInstancesPrefersTheOneOfTheWatchersOwnLogin) {
    const renamed copy("pingpong", "wln");
    const temp_dir dir;
    const fs::path go = dir.path() / "go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0) << std::strerror(errno);
    // The shell starts the program, waits for the word, then becomes the
    // watcher, which then leads the group.
    const std::string line = "'" + copy.path().string() + "' & read word < '" + go.string() +
                             "'; exec '" + program_path("tour_watch").string() + "' " +
                             copy.name();
    auto shell = program::run(
        [line] {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        },
        {.env = {"LANGUAGE=", "LANG=C.UTF-8", "LC_ALL"}});
    pid_t near = -1;
    ASSERT_TRUE(settle(shell, [&](const auto& procs) {
        for (const auto& p : procs)
            if (p.comm == copy.name() && p.ppid == shell.pid())
                near = p.pid;
        return near > 0 && pingpong_waits(
                               [&] {
                                   std::vector<proc_info> mine;
                                   for (const auto& p : procs)
                                       if (p.pid == near || p.ppid == near)
                                           mine.push_back(p);
                                   return mine;
                               }(),
                               near);
    })) << names(shell.processes());
    auto far = copy.start();
    ASSERT_TRUE(settle(far, [&](const auto& procs) { return pingpong_waits(procs, far.pid()); }))
        << names(far.processes());
    {
        std::ofstream word(go);
        word << "go" << std::endl;
    }
    // The opening, up to its empty line (after what pingpong printed there).
    std::string opening;
    auto l = shell.line_containing("watching ", soon);
    for (; l && !l->text.empty(); l = shell.next_line(soon))
        opening += l->text + "\n";
    EXPECT_TRUE(flat(opening).starts_with(
        "watching " + copy.name() + ", pid " + std::to_string(near) +
        ", and its descendants; its process group " + std::to_string(shell.pid()) +
        " is led by tour_watch (of 2 of yours, the newest of this login) pid " + std::to_string(near) +
        " on no terminal, started "))
        << opening << shell.errors();
    EXPECT_NE(opening.find("(watched)\n  pid " + std::to_string(far.pid()) +
                           " on no terminal, started "),
              std::string::npos)
        << opening;
    EXPECT_TRUE(opening.ends_with(" s ago\n")) << "the other is not watched:\n" << opening;
    far.end();
    shell.end();
}

TEST_F(TourWatch, SeveralPidsEachUnderATitleOfItsOwn) {
    auto one = program::start("pingpong");
    auto two = program::start("pingpong");
    for (auto* p : {&one, &two})
        ASSERT_TRUE(settle(*p, [&](const auto& procs) { return pingpong_waits(procs, p->pid()); }))
            << names(p->processes());
    program w = program::start("tour_watch",
                               {.args = {std::to_string(one.pid()), std::to_string(two.pid())},
                                .env = {"LANGUAGE=", "LANG=C.UTF-8", "LC_ALL"}});
    for (auto* p : {&one, &two}) {
        const auto title = w.line_containing("-- pingpong (parent), pid " +
                                                 std::to_string(p->pid()) + ", process group",
                                             soon);
        ASSERT_TRUE(title) << text_of(w);
        // The titles and the rows of its group under it.
        const auto head = w.next_line(soon);
        ASSERT_TRUE(head && head->text.find("PROCESS") != std::string::npos) << text_of(w);
        const auto parent = w.next_line(soon);
        ASSERT_TRUE(parent) << text_of(w);
        EXPECT_TRUE(trim(parent->text).starts_with(std::to_string(p->pid()) + " "))
            << parent->text;
    }
    one.signal_group(SIGKILL);
    two.signal_group(SIGKILL);
    EXPECT_FALSE(one.wait_all(soon).empty());
    EXPECT_FALSE(two.wait_all(soon).empty());
    ASSERT_TRUE(w.read_to_end(soon));
    EXPECT_EQ(status_words(w.wait_exit(soon)), exited(0)) << text_of(w);
    EXPECT_TRUE(closing(w).starts_with("all 2 watched groups have gone;")) << text_of(w);
}

// fifo_hello's writer and reader are two groups: by name, both are followed,
// each labelled.
TEST_F(TourWatch, FifoHelloByNameFollowsTheWriterAndTheReader) {
    const temp_dir dir;
    auto reader = program::start("fifo_hello", {.dir = dir.path()});
    auto writer = program::start("fifo_hello", {.args = {"x"}, .dir = dir.path()});
    // Both past their exec (a process not yet there is no fifo_hello to be
    // found) and past their open: they have met.
    auto met = [](const program& p) {
        const auto stat = read_stat(p.pid());
        return stat && stat->comm == "fifo_hello" && state_of(p.pid()) != wait_state::fifo_open &&
               state_of(p.pid()) != wait_state::gone;
    };
    ASSERT_TRUE(wait_until([&] { return met(reader) && met(writer); }, soon));
    watcher w("fifo_hello");
    const auto opening = w.opening();
    ASSERT_TRUE(opening) << w.text();
    EXPECT_NE(opening->find("watching fifo_hello, pid " + std::to_string(reader.pid())),
              std::string::npos)
        << *opening;
    EXPECT_NE(opening->find("watching fifo_hello, pid " + std::to_string(writer.pid())),
              std::string::npos)
        << *opening;
    // Others' fifo_hello (another test's, started elsewhere) may be listed,
    // but only these two are watched.
    for (const auto* end : {&reader, &writer}) {
        const size_t listed = opening->find("pid " + std::to_string(end->pid()) + " on ");
        ASSERT_NE(listed, std::string::npos) << *opening;
        EXPECT_EQ(opening->find(" (watched)", listed), opening->find(" s ago", listed) + 6)
            << *opening;
    }
    // One snapshot: a title and a table for each, and no more.
    ASSERT_TRUE(w.p().line_containing("at ", soon)) << w.text();
    std::string shown;
    for (auto l = w.p().next_line(soon); l && !l->text.empty(); l = w.p().next_line(soon))
        shown += l->text + "\n";
    for (const auto& [end, role] : {std::pair{&reader, "reader"}, std::pair{&writer, "writer"}}) {
        const std::string title = "-- fifo_hello (" + std::string(role) + "), pid " +
                                  std::to_string(end->pid()) + ", process group " +
                                  std::to_string(end->pid()) + "\n";
        const size_t at = shown.find(title);
        ASSERT_NE(at, std::string::npos) << shown;
        EXPECT_NE(shown.find(std::to_string(end->pid()) + " ", at + title.size()),
                  std::string::npos)
            << shown;
    }
    size_t titles = 0;
    for (size_t at = shown.find("-- fifo_hello"); at != std::string::npos;
         at = shown.find("-- fifo_hello", at + 1))
        ++titles;
    EXPECT_EQ(titles, 2u) << shown;
    writer.end();
    reader.end();
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
}

// A shell of system("date") lives a few milliseconds: it shows all the same,
// seen or known to have come and gone.
TEST_F(TourWatch, AChildThatLivesShorterThanALookShowsAtLeastOnce) {
    auto prog = program::start("allarme");
    const pid_t a = prog.pid();
    ASSERT_TRUE(wait_for_state(a, wait_state::sigsuspend, soon)) << describe(state_of(a));
    watcher w(std::to_string(a));
    ASSERT_TRUE(w.next()) << w.text();
    ASSERT_EQ(::kill(a, SIGALRM), 0);
    const auto shown = w.until([&](const snapshot& s) {
        return std::any_of(s.rows.begin(), s.rows.end(), [&](const shown_process& r) {
            return (r.name == "sh -c date" || r.name == "date") && r.parent == a;
        });
    });
    ASSERT_TRUE(shown) << w.text();
    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
}

TEST_F(TourWatch, OnADumbTerminalPrintsSnapshotsWithoutControls) {
    auto prog = program::start("pingpong");
    ASSERT_TRUE(settle(prog, [&](const auto& procs) { return pingpong_waits(procs, prog.pid()); }))
        << names(prog.processes());
    watcher w(std::to_string(prog.pid()),
              {.out = output::terminal, .window = {24, 80}, .env = {"TERM=dumb"}});
    ASSERT_TRUE(w.next()) << w.text();
    prog.signal_group(SIGKILL);
    EXPECT_FALSE(prog.wait_all(soon).empty());
    EXPECT_EQ(status_words(w.finish()), exited(0)) << w.text();
    EXPECT_EQ(w.text().find('\033'), std::string::npos) << w.text();
}

TEST_F(TourWatch, IntoAFullDiskSaysSoAndExits1) {
    auto prog = program::start("pingpong");
    ASSERT_TRUE(settle(prog, [&](const auto& procs) { return pingpong_waits(procs, prog.pid()); }))
        << names(prog.processes());
    watcher w(std::to_string(prog.pid()), {.before_start = [] {
                  const int full = open("/dev/full", O_WRONLY);
                  if (full == -1 || dup2(full, STDOUT_FILENO) == -1)
                      _exit(126);
              }});
    EXPECT_EQ(status_words(w.finish()), exited(1));
    EXPECT_EQ(w.p().errors_to_end(soon),
              "tour: cannot write the view to standard output: No space left on device\n");
    EXPECT_TRUE(pingpong_waits(prog.processes(), prog.pid())) << names(prog.processes());
}

// ---------------------------------------------------------------- how it ends

struct ending_case {
    const char* name;
    output out;
    unsigned short columns;  // of the terminal, 0 for none
    int sig;                 // sent to the watcher; 0: the program ends instead
    int status;
};

const ending_case ending_cases[] = {
    {"TerminalOf60ColumnsProgramEnds", output::terminal, 60, 0, 0},
    {"TerminalCtrlC", output::terminal, 80, SIGINT, 130},
    {"TerminalSighup", output::terminal, 80, SIGHUP, 129},
    {"TerminalCtrlBackslash", output::terminal, 80, SIGQUIT, 131},
    {"PipeSigterm", output::pipe, 0, SIGTERM, 143},
};

void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }

class TourWatchEnding : public TourWatch, public testing::WithParamInterface<ending_case> {};

TEST_P(TourWatchEnding, LeavesTheTerminalAsItWasAndTheProgramUntouched) {
    const ending_case& c = GetParam();
    auto prog = program::start("pingpong");
    ASSERT_TRUE(settle(prog, [&](const auto& procs) { return pingpong_waits(procs, prog.pid()); }))
        << names(prog.processes());
    const unsigned short across = c.columns;
    watcher w(std::to_string(prog.pid()),
              {.out = c.out, .window = {24, across}});
    // The tree is drawn: the child's row.
    ASSERT_TRUE(w.p().line_containing("blocked reading a pipe", soon)) << w.text();
    // And drawn again, on a terminal.
    if (c.out == output::terminal) {
        ASSERT_TRUE(w.p().line_containing("blocked reading a pipe", soon)) << w.text();
    }

    if (c.sig != 0) {
        w.p().signal(c.sig);
    } else {
        prog.signal_group(SIGKILL);
        EXPECT_FALSE(prog.wait_all(soon).empty());
    }
    const auto status = w.finish();
    EXPECT_EQ(status_words(status), exited(c.status)) << w.text();
    const std::string text = w.text();
    if (c.out == output::terminal) {
        // The alternate screen, the cursor hidden, then frames drawn from the
        // top left; at the end the cursor and the screen as they were.
        const size_t entered = text.find("\033[?1049h\033[?25l");
        const size_t homed = text.find("\033[H");
        const size_t redrawn = text.rfind("\033[H");
        const size_t left = text.rfind("\033[0m\033[?25h\033[?1049l");
        ASSERT_NE(entered, std::string::npos) << text;
        ASSERT_NE(left, std::string::npos) << text;
        EXPECT_LT(entered, homed);
        EXPECT_LT(homed, redrawn) << "drawn once only";
        EXPECT_LT(redrawn, left);
        EXPECT_NE(text.find("\033[J", redrawn), std::string::npos) << text;
        EXPECT_EQ(text.find('\033', left + std::strlen("\033[0m\033[?25h\033[?1049l")),
                  std::string::npos)
            << "written after the terminal was restored";
        EXPECT_EQ(lines_wider_than(text, c.columns), "");
    } else {
        EXPECT_EQ(text.find('\033'), std::string::npos) << text;
        EXPECT_EQ(lines_wider_than(text, widest), "");
    }
    const std::string said = closing(w.p());
    if (c.sig != 0) {
        EXPECT_EQ(said, "stopped watching pingpong (pid " + std::to_string(prog.pid()) +
                            ") on SIG" + sigabbrev_np(c.sig) +
                            "; its processes go on as they were.")
            << text;
        EXPECT_TRUE(pingpong_waits(prog.processes(), prog.pid()))
            << "the program should go on untouched:\n"
            << names(prog.processes());
    } else {
        EXPECT_TRUE(said.starts_with("pingpong (pid " + std::to_string(prog.pid()) +
                                     ") and all its processes have gone;"))
            << text;
    }
    EXPECT_EQ(w.p().processes().size(), 0u) << "the watcher's group outlived it";
}

INSTANTIATE_TEST_SUITE_P(Cases, TourWatchEnding, testing::ValuesIn(ending_cases),
                         [](const auto& info) { return std::string(info.param.name); });
