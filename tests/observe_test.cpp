// Checks the observation library itself: output kinds, deadlines, /proc states, clean-up.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <ostream>

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "observe/trace.hpp"

using namespace observe;

TEST(Observe, LinesArriveOnEveryKindOfOutput) {
    struct Case {
        const char* name;
        output out;
        bool terminal;
    };
    const Case cases[] = {
        {"terminal", output::terminal, true},
        {"pipe", output::pipe, false},
        {"file", output::file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = program::run(
            [] {
                std::printf("%s\nsecond\n", isatty(STDOUT_FILENO) ? "tty" : "no tty");
                std::fprintf(stderr, "on stderr");
            },
            {.out = c.out});
        ASSERT_TRUE(p.read_to_end(10s));
        ASSERT_EQ(p.lines().size(), 2u);
        EXPECT_EQ(p.lines()[0].text, c.terminal ? "tty" : "no tty");
        EXPECT_EQ(p.lines()[1].text, "second");
        EXPECT_EQ(p.errors_to_end(10s), "on stderr");
        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), "exited 0");
    }
}

TEST(Observe, ATerminalHasTheGivenSizeAndTakesWhatIsTypedPromptsIncluded) {
    auto p = program::run(
        [] {
            winsize size{};
            ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
            std::printf("%d x %d\nname? ", size.ws_row, size.ws_col);
            std::fflush(stdout);
            char name[64] = "";
            if (std::fgets(name, sizeof name, stdin) != nullptr)
                std::printf("got %s", name);
        },
        {.out = output::terminal, .window = {40, 60}});
    // The prompt has no line end: read_more shows it all the same.
    const auto deadline = steady::now() + 10s;
    while (p.partial() != "name? " && p.read_more(deadline - steady::now())) {
    }
    ASSERT_EQ(p.partial(), "name? ");
    ASSERT_EQ(p.lines().size(), 1u) << "read_more hands out the whole lines";
    ASSERT_TRUE(p.type("ada\n"));
    ASSERT_TRUE(p.read_to_end(10s));
    ASSERT_EQ(p.lines().size(), 2u);
    EXPECT_EQ(p.lines()[0].text, "40 x 60");
    EXPECT_EQ(p.lines()[1].text, "name? got ada");
    EXPECT_FALSE(p.read_more(1s)) << "the output has ended";
    auto pipe = program::run([] {}, {.out = output::pipe});
    EXPECT_FALSE(pipe.type("x")) << "only a terminal takes what is typed";
}

TEST(Observe, OnlyAControllingTerminalTurnsATypedCtrlCIntoSigint) {
    for (const bool controlling : {true, false}) {
        SCOPED_TRACE(controlling ? "controlling terminal" : "terminal only");
        auto p = program::run(
            [] {
                std::printf("ready\n");
                std::fflush(stdout);
                char line[64];
                // End of file (a typed Ctrl-D) when no SIGINT came.
                while (std::fgets(line, sizeof line, stdin) != nullptr) {
                }
            },
            {.out = output::terminal, .controlling_terminal = controlling});
        ASSERT_TRUE(p.line_containing("ready", 10s));
        ASSERT_TRUE(p.type("\x03"));
        if (!controlling) {
            // Without a controlling terminal the Ctrl-C interrupts no one.
            ASSERT_TRUE(p.type("\n\x04"));
        }
        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), controlling ? "killed by SIGINT" : "exited 0");
    }
}

TEST(Observe, AWaitForALineEndsAtItsDeadline) {
    auto p = program::run([] { pause(); });
    const auto before = steady::now();
    EXPECT_FALSE(p.next_line(200ms));
    EXPECT_GE(steady::now() - before, 200ms);
    EXPECT_FALSE(p.output_ended());
}

TEST(Observe, SeesAProcessBlockedInAPipeRead) {
    auto p = program::run([] {
        int fds[2];
        if (pipe(fds) == 0) {
            char c;
            (void)!read(fds[0], &c, 1);
        }
    });
    EXPECT_TRUE(wait_for_state(p.pid(), wait_state::pipe_read, 10s))
        << describe(state_of(p.pid()));
    p.signal(SIGSTOP);
    EXPECT_TRUE(wait_for_state(p.pid(), wait_state::stopped, 10s));
}

TEST(Observe, SeesAProcessBlockedWritingAFullTerminal) {
    auto p = program::run(
        [] {
            const char block[512] = {};
            for (;;)
                (void)!write(STDOUT_FILENO, block, sizeof block);
        },
        {.out = output::terminal});
    EXPECT_TRUE(wait_for_state(p.pid(), wait_state::terminal_io, 10s))
        << describe(state_of(p.pid()));
}

TEST(Observe, EndKillsTheWholeGroupAndRemovesTheDirectory) {
    std::filesystem::path dir;
    std::vector<pid_t> pids;
    {
        auto p = program::run([] {
            for (int k = 0; k < 3; ++k)
                if (fork() == 0)
                    break;
            pause();
        });
        dir = p.dir();
        ASSERT_TRUE(wait_until([&] { return p.live_processes().size() == 4; }, 10s));
        for (const auto& member : p.processes())
            pids.push_back(member.pid);
        EXPECT_TRUE(std::filesystem::exists(dir));
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    for (pid_t pid : pids)
        EXPECT_EQ(state_of(pid), wait_state::gone) << pid;
}

TEST(Observe, TheChildStartsWithDefaultSignalsAndTheGivenEnvironment) {
    std::signal(SIGPIPE, SIG_IGN);
    auto p = program::run(
        [] {
            struct sigaction old {};
            sigaction(SIGPIPE, nullptr, &old);
            const char* value = std::getenv("OBSERVE_PROBE");
            std::printf("%s %s\n", old.sa_handler == SIG_DFL ? "default" : "changed",
                        value != nullptr ? value : "unset");
        },
        {.env = {"OBSERVE_PROBE=42"}});
    std::signal(SIGPIPE, SIG_DFL);
    auto l = p.next_line(10s);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, "default 42");
}

TEST(Observe, TheSanitizerIsLiveInTheSanitizedBuild) {
#if defined(SUITE_SANITIZED)
    // A lane that silently lost its flags would pass every other test.
    const auto program = program_path("waker_sleep");
    FILE* f = std::fopen(program.c_str(), "rb");
    ASSERT_NE(f, nullptr) << program;
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, n);
    std::fclose(f);
    EXPECT_NE(bytes.find("__asan_init"), std::string::npos);
    EXPECT_NE(bytes.find("__ubsan_handle_"), std::string::npos);
#else
    GTEST_SKIP() << "not a sanitized build";
#endif
}

// How the caller of the library dies without cleaning up: killed, as a test
// binary is on its timeout, or by what is typed at the terminal it reads,
// whose foreground process group it leads.
struct CallerEnd {
    const char* name;
    const char* typed;  // nullptr: SIGKILL
    int sig;
};

void PrintTo(const CallerEnd& c, std::ostream* os) { *os << c.name; }

class ObserveCallerEnd : public testing::TestWithParam<CallerEnd> {};

TEST_P(ObserveCallerEnd, LeavesNoProgramAndNoDirectoryBehind) {
    const CallerEnd& c = GetParam();
    // No destructor of the caller runs: only the guardian can clean up.
    auto caller = program::run(
        [] {
            auto started = program::start("waker_sleep");
            std::printf("%d %s\n", started.pid(), started.dir().parent_path().c_str());
            std::fflush(stdout);
            for (;;)
                pause();
        },
        {.out = output::terminal,
         .controlling_terminal = c.typed != nullptr,
         .before_start = [] {
             const rlimit no_core{0, 0};  // a SIGQUIT writes no core file
             setrlimit(RLIMIT_CORE, &no_core);
         }});
    auto first = caller.next_line(10s);
    ASSERT_TRUE(first);
    const pid_t group = static_cast<pid_t>(std::stol(first->text));
    const std::filesystem::path dir = first->text.substr(first->text.find(' ') + 1);
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    ASSERT_TRUE(wait_until([&] { return group_members(group).size() == 3; }, 10s))
        << "waker_sleep should be running with its two workers";
    if (c.typed != nullptr)
        ASSERT_TRUE(caller.type(c.typed));
    else
        caller.signal(SIGKILL);
    const auto status = caller.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), describe_status(c.sig)) << "the caller's end";
    // Their zombies come to this process, which collects them at the end.
    auto alive = [&] {
        auto members = group_members(group);
        std::erase_if(members, [](const proc_info& p) { return state_of(p) == wait_state::zombie; });
        return members.size();
    };
    EXPECT_TRUE(wait_until([&] { return alive() == 0; }, 10s))
        << alive() << " processes of the program are left";
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(dir); }, 10s))
        << dir << " was left behind";
    // What is left of it, zombies and not (a leftover never hangs the test).
    for (const proc_info& p : group_members(group)) {
        if (p.state != 'Z')
            ::kill(p.pid, SIGKILL);
        if (p.ppid == getpid())
            waitpid(p.pid, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObserveCallerEnd,
    testing::Values(CallerEnd{"killed", nullptr, SIGKILL},
                    CallerEnd{"ctrlbackslashatitsterminal", "\x1c", SIGQUIT},
                    CallerEnd{"ctrlcatitsterminal", "\x03", SIGINT}),
    [](const testing::TestParamInfo<CallerEnd>& info) { return info.param.name; });

// Takes a process stopped by stop_before_start and lets it run, traced, until
// its fork number `which` returns in it (the child's pid), and kills it there.
// False when it got no so far in time.
bool kill_at_fork(pid_t pid, int which, steady::duration timeout) {
    tracer t;
    if (!t.seize_stopped(pid, timeout))
        return false;
    int forks = 0;
    if (!t.run_until([&](const syscall_stop& s) {
            return !s.entry && is_fork_call(s.call) && s.result > 0 && ++forks == which;
        }, timeout))
        return false;
    ::kill(pid, SIGKILL);
    return true;
}

// The caller killed the moment each fork of a start returns in it: the one
// of the guardian, the one of the program.  At no moment does the program
// run with nobody to end it.
TEST(Observe, ACallerKilledAsAStartForksLeavesNothing) {
    for (int which : {1, 2}) {
        SCOPED_TRACE("killed at fork " + std::to_string(which));
        temp_dir tmp;
        auto caller = program::run(
            [] {
                stop_before_start();
                // From here the tracer counts this process's forks: the
                // calls that return a child's pid.
                auto started = program::start("waker_sleep");
                for (;;)
                    pause();
            },
            {.env = {"TMPDIR=" + tmp.path().string()}});
        ASSERT_TRUE(kill_at_fork(caller.pid(), which, 10s));
        const auto status = caller.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), describe_status(SIGKILL));
        // Its orphans, guardian and program, come to this process.
        auto left = [&] {
            auto found = strays();
            std::erase_if(found, [](const proc_info& p) { return p.state == 'Z'; });
            std::string text;
            for (const auto& p : found)
                text += std::to_string(p.pid) + " " + p.comm + "\n";
            for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
                text += e.path().filename().string() + "\n";
            return text;
        };
        EXPECT_TRUE(wait_until([&] { return left().empty(); }, 10s)) << left();
        for (const auto& p : children_of(getpid()))
            if (p.pid != caller.pid()) {
                if (p.state != 'Z')
                    ::kill(p.pid, SIGKILL);
                if (p.comm != "observe-guard" || p.state == 'Z')
                    waitpid(p.pid, nullptr, 0);
            }
    }
}
