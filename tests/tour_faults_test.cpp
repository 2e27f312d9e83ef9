// Checks the tour's fault lessons and the tour's own faults from outside: each fault lesson shows its fault in every run and the sound program none; every ending signal, a descriptor limit and a stop at the end leave nothing; claims that could not fail now can.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include "observe/observe.hpp"
#include "observe/trace.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;

namespace {

constexpr int runs = 5;

struct Fault {
    const char* name;
    const char* lesson;
    bool pinned;
    // Claims the lesson must mark "ok" in every run: the fault, then the
    // sound program beside it.
    std::vector<std::string> claims;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class TourFault : public testing::TestWithParam<Fault> {};

TEST_P(TourFault, ShowsTheFaultInEveryRunAndTheSoundProgramNone) {
    const Fault& f = GetParam();
    std::vector<std::string> args(runs, f.lesson);
    auto tour = program::start("tour", {.args = args,
                                        .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"},
                                        .before_start = f.pinned ? two_cpus
                                                                 : std::function<void()>{}});
    ASSERT_TRUE(tour.read_to_end(200s)) << "the tour did not end:\n" << text_of(tour);
    const auto status = tour.wait_exit(10s);
    ASSERT_TRUE(status);
    const std::string out = flat(text_of(tour));
    EXPECT_EQ(describe_status(*status), "exited 0") << text_of(tour);
    EXPECT_EQ(out.find("NOT SHOWN"), std::string::npos) << text_of(tour);
    EXPECT_NE(out.find(std::to_string(runs) + " of " + std::to_string(runs) +
                       " lessons shown as claimed"),
              std::string::npos)
        << text_of(tour);
    for (const std::string& claim : f.claims)
        EXPECT_EQ(count_of(out, "ok " + claim), static_cast<size_t>(runs))
            << "\"" << claim << "\" in every run:\n"
            << text_of(tour);
    EXPECT_EQ(tour.errors_to_end(5s), "");
}

const std::vector<std::string> lost_update = {
    "200 lines, 100 from each of the two processes",
    "two lines show the same number: both processes read",
    "with the token: 200 lines, no number read twice, and seqno ends at 200",
};
const std::vector<std::string> lost_alarm = {
    "the ticker is stopped before its pause; its alarm has fired, and SIGALRM is pending, "
    "not blocked",
    "it goes on: the handler runs at once, before pause has begun",
    "then no tick for 2.5 s: it waits in pause for an alarm that nobody armed",
    "held at the same moment, its alarm has fired too; SIGALRM is pending and blocked",
    "it goes on: sigsuspend opens SIGALRM, the tick comes at once, and the ticks go on",
};
const std::vector<std::string> merged_alarms = {
    "SIGALRM is pending: one bit",
    "3 SIGALRMs sent while it was stopped gave one tick",
    "3 SIGALRMs, 3 ticks",
};
const std::vector<std::string> flushed_spawnloop = {
    "14 lines into a pipe, as on a terminal: 7 parent lines, 7 child lines",
    "8 distinct ids",
    "24 lines: the copies fork made of the buffer",
};

INSTANTIATE_TEST_SUITE_P(
    Cases, TourFault,
    testing::Values(Fault{"lostupdatetwocpus", "lost_update", true, lost_update},
                    Fault{"lostupdateallcpus", "lost_update", false, lost_update},
                    Fault{"lostalarmtwocpus", "lost_alarm", true, lost_alarm},
                    Fault{"mergedalarmstwocpus", "merged_alarms", true, merged_alarms},
                    Fault{"mergedalarmsallcpus", "merged_alarms", false, merged_alarms},
                    Fault{"flushedspawnlooptwocpus", "flushed_spawnloop", true,
                          flushed_spawnloop}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The updates lost, as each run's closing line counts them: never none.
TEST(TourFaults, EveryRunWithoutTheTokenLosesUpdates) {
    std::vector<std::string> args(runs, "lost_update");
    auto tour = program::start("tour", {.args = args,
                                        .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"},
                                        .before_start = two_cpus});
    ASSERT_TRUE(tour.read_to_end(120s)) << text_of(tour);
    const std::string out = flat(text_of(tour));
    const std::string prefix = "ok seqno ends at ";
    int seen = 0;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const int ended = std::atoi(out.c_str() + at + prefix.size());
        EXPECT_GT(ended, 0) << out.substr(at, 60);
        EXPECT_LT(ended, 200) << out.substr(at, 60);
        ++seen;
    }
    EXPECT_EQ(seen, runs) << text_of(tour);
}

// A line of the diff the tour prints: "    - 102  sem::wait(me);".
bool diff_line(const std::string& out, char mark, const std::string& code) {
    for (const auto& l : lines_of(out)) {
        const size_t first = l.find_first_not_of(' ');
        if (first == std::string::npos || l[first] != mark || first + 1 >= l.size())
            continue;
        const size_t number = l.find_first_not_of(' ', first + 1);
        const size_t after = l.find_first_not_of("0123456789", number);
        if (number != std::string::npos && after != number && after != std::string::npos &&
            l.compare(after, 2, "  ") == 0 && l.compare(after + 2, code.size(), code) == 0)
            return true;
    }
    return false;
}

// What the tour shows of a variant: the program's lines it leaves out, from
// the real source, and the lines it adds.
TEST(TourFaults, ShowsTheLinesInWhichEachVariantDiffers) {
    struct Shown {
        char mark;
        const char* code;
    };
    struct Case {
        const char* lesson;
        std::vector<Shown> shown;
    };
    const Case cases[] = {
        {"lost_update", {{'-', "sem::wait(me);"}, {'+', "usleep(widened);"},
                         {'-', "sem::signal(me);"}}},
        {"lost_alarm", {{'-', "sigprocmask(SIG_BLOCK, &alarm_only, &waiting);"},
                        {'-', "sigsuspend(&waiting);"}, {'+', "pause();"}}},
        {"flushed_spawnloop", {{'+', "std::fflush(stdout);"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lesson);
        auto tour = program::start("tour", {.args = {c.lesson},
                                            .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"}});
        ASSERT_TRUE(tour.read_to_end(60s)) << text_of(tour);
        const std::string out = text_of(tour);
        for (const Shown& s : c.shown)
            EXPECT_TRUE(diff_line(out, s.mark, s.code)) << s.mark << " " << s.code << "\n" << out;
        EXPECT_NE(flat(out).find("ok each line marked \"-\" in the variant stands"),
                  std::string::npos)
            << out;
    }
}

// ---------------------------------------------------------------- the tour's own faults

namespace fs = std::filesystem;

const std::vector<std::string> in_english = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"};

options tour_options(std::vector<std::string> args, const fs::path& tmp,
                     std::vector<std::string> more_env = {}) {
    std::vector<std::string> env = in_english;
    env.push_back("TMPDIR=" + tmp.string());
    env.insert(env.end(), more_env.begin(), more_env.end());
    return {.args = std::move(args), .env = std::move(env), .before_start = [] {
                const rlimit no_core{0, 0};  // a SIGQUIT writes no core file
                setrlimit(RLIMIT_CORE, &no_core);
            }};
}

std::string listing(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        text += e.path().filename().string() + "\n";
    return text;
}

// Every process the tour started for its lessons, found from outside: the
// tour's children but its guardians, and their process groups.
std::vector<proc_info> lesson_processes(pid_t tour) {
    std::vector<proc_info> found;
    for (const auto& child : children_of(tour)) {
        if (child.comm == "observe-guard")
            continue;
        for (const auto& m : group_members(child.pid))
            found.push_back(m);
    }
    return found;
}

// Waits until none of those processes is left but as a zombie, nor any other
// child of this process but its guardians (the tour's orphans come here),
// collects the zombies, and says what is left: processes and the tour's
// temporary directories.  Ends whatever it finds, so that a
// leftover never outlives the test.
std::string left_behind(const std::vector<proc_info>& procs, const fs::path& tmp) {
    auto alive = [&] {
        std::string text;
        for (const auto& p : procs)
            if (auto now = read_stat(p.pid);
                now && now->start_time == p.start_time && now->state != 'Z')
                text += std::to_string(p.pid) + " " + now->comm + " (" + now->state + ")\n";
        return text;
    };
    auto live_strays = [] {
        auto found = strays();
        std::erase_if(found, [](const proc_info& p) { return p.state == 'Z'; });
        return found;
    };
    wait_until([&] { return alive().empty() && live_strays().empty() && listing(tmp).empty(); },
               10s);
    std::string text = alive() + names(live_strays()) + listing(tmp);
    for (const auto& p : procs)
        if (auto now = read_stat(p.pid); now && now->start_time == p.start_time) {
            if (now->state != 'Z')
                ::kill(p.pid, SIGKILL);
            if (now->ppid == getpid())
                waitpid(p.pid, nullptr, 0);
        }
    for (const auto& p : strays()) {
        ::kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
    }
    return text;
}

// How a stop reaches the tour while a lesson runs.
struct Ending {
    const char* name;
    int sig;
    bool typed;  // at the tour's controlling terminal, else by kill
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class TourEnding : public testing::TestWithParam<Ending> {};

TEST_P(TourEnding, LeavesNoProcessAndNoDirectory) {
    const Ending& e = GetParam();
    temp_dir tmp;
    options opts = tour_options({"pingpong"}, tmp.path());
    if (e.typed) {
        opts.out = output::terminal;
        opts.controlling_terminal = true;
    }
    auto tour = program::start("tour", std::move(opts));
    std::vector<proc_info> procs;
    ASSERT_TRUE(wait_until(
        [&] {
            procs = lesson_processes(tour.pid());
            return procs.size() >= 2 && !listing(tmp.path()).empty();
        },
        30s))
        << "pingpong's two processes never ran:\n"
        << text_of(tour);
    if (e.typed)
        ASSERT_TRUE(tour.type(e.sig == SIGQUIT ? "\x1c" : "\x03"));
    else
        tour.signal(e.sig);
    const auto status = tour.wait_exit(20s);
    ASSERT_TRUE(status) << "the tour did not end:\n" << text_of(tour);
    tour.read_to_end(5s);
    EXPECT_EQ(describe_status(*status), e.sig == SIGKILL ? describe_status(SIGKILL)
                                                         : exited(128 + e.sig))
        << text_of(tour);
    EXPECT_EQ(left_behind(procs, tmp.path()), "") << text_of(tour);
}

const Ending endings[] = {
    {"ctrlbackslash", SIGQUIT, true}, {"ctrlc", SIGINT, true},
    {"hup", SIGHUP, false},           {"int", SIGINT, false},
    {"quit", SIGQUIT, false},         {"ill", SIGILL, false},
    {"trap", SIGTRAP, false},         {"abrt", SIGABRT, false},
    {"bus", SIGBUS, false},           {"fpe", SIGFPE, false},
    {"usr1", SIGUSR1, false},         {"segv", SIGSEGV, false},
    {"usr2", SIGUSR2, false},         {"alrm", SIGALRM, false},
    {"term", SIGTERM, false},         {"stkflt", SIGSTKFLT, false},
    {"xcpu", SIGXCPU, false},         {"xfsz", SIGXFSZ, false},
    {"vtalrm", SIGVTALRM, false},     {"prof", SIGPROF, false},
    {"io", SIGIO, false},             {"pwr", SIGPWR, false},
    {"sys", SIGSYS, false},           {"rtmin", SIGRTMIN, false},
    {"rtmax", SIGRTMAX, false},
    // The one that cannot be caught: the guardians clean up.
    {"kill", SIGKILL, false},
};

INSTANTIATE_TEST_SUITE_P(Signals, TourEnding, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// Too few descriptors for a lesson's program: the lesson fails at once, and
// nothing of it is left.
TEST(TourFaults, ADescriptorLimitFailsTheLessonAtOnceAndLeavesNothing) {
#if defined(SUITE_SANITIZED)
    // The tour's throw of the error meets UBSan's check of its vptr, which
    // tells readable memory by writing it into a pipe of its own: with no
    // descriptor left it reports a fault that is not there.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    temp_dir tmp;
    options opts = tour_options({"fifo_hello"}, tmp.path());
    opts.before_start = [] {
        const rlimit few{8, 8};
        setrlimit(RLIMIT_NOFILE, &few);
    };
    auto tour = program::start("tour", std::move(opts));
    std::vector<proc_info> procs;
    // Every lesson's program it started, looked at while the tour runs.
    const auto deadline = steady::now() + 8s;
    while (!tour.output_ended() && steady::now() < deadline) {
        for (const auto& p : lesson_processes(tour.pid()))
            if (std::none_of(procs.begin(), procs.end(),
                             [&](const proc_info& q) { return q.pid == p.pid; }))
                procs.push_back(p);
        tour.read_more(5ms);
    }
    ASSERT_TRUE(tour.read_to_end(deadline - steady::now()))
        << "the tour was still running after 8 s:\n" << text_of(tour);
    const auto status = tour.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), exited(1)) << text_of(tour);
    EXPECT_NE(flat(text_of(tour)).find("NOT SHOWN the lesson failed: pipe2: Too many open files"),
              std::string::npos)
        << text_of(tour);
    EXPECT_EQ(names(procs), "") << "started before it failed";
    EXPECT_EQ(left_behind(procs, tmp.path()), "") << text_of(tour);
}

// Holds the tour, traced from its start, at the write of the summary, and
// sends it SIGTERM there: the signal arrives while the summary is written.
// Says whether it got so far; the tour then goes on untraced.
bool stop_at_the_summary(program& tour, int sig, steady::duration timeout) {
    const pid_t pid = tour.pid();
    const auto deadline = steady::now() + timeout;
    tracer t;
    if (!t.seize_stopped(pid, timeout))
        return false;
    const auto summary = [&](const syscall_stop& s) {
        tour.read_more(0ms);  // its output never fills the pipe
        if (!s.entry || s.call != SYS_write || s.args[0] != 1)
            return false;
        std::string text(std::min<size_t>(s.args[2], 4096), '\0');
        iovec ours{text.data(), text.size()};
        iovec theirs{reinterpret_cast<void*>(s.args[1]), text.size()};
        return process_vm_readv(pid, &ours, 1, &theirs, 1, 0) > 0 &&
               flat(text).find("shown as claimed") != std::string::npos;
    };
    if (!t.run_until(summary, deadline - steady::now()))
        return false;
    ::kill(pid, sig);
    t.resume(pid);
    // The summary is written; the signal waits for the tour.
    const auto written = [&](const syscall_stop& s) {
        tour.read_more(0ms);
        return !s.entry;
    };
    if (!t.run_until(written, deadline - steady::now()))
        return false;
    t.release(pid);
    return true;
}

TEST(TourFaults, AStopWhileTheSummaryIsWrittenEndsWith128PlusTheSignal) {
    temp_dir tmp;
    options opts = tour_options({"counterrace"}, tmp.path());
    opts.before_start = stop_before_start;
    auto tour = program::start("tour", std::move(opts));
    ASSERT_TRUE(stop_at_the_summary(tour, SIGTERM, 30s))
        << "the tour was never held at its summary:\n" << text_of(tour);
    const auto status = tour.wait_exit(20s);
    ASSERT_TRUE(status) << "the tour did not end:\n" << text_of(tour);
    tour.read_to_end(5s);
    const std::string out = flat(text_of(tour));
    EXPECT_NE(out.find("1 of 1 lesson shown as claimed"), std::string::npos) << text_of(tour);
    EXPECT_EQ(describe_status(*status), exited(128 + SIGTERM)) << text_of(tour);
    EXPECT_NE(out.find("tour: stopped by SIGTERM."), std::string::npos) << text_of(tour);
    EXPECT_EQ(left_behind({}, tmp.path()), "");
}

// A directory of programs for SUITE_BIN_DIR: each a shell script, the rest
// of the suite's programs beside them as they were built.
class fake_bin {
public:
    fake_bin() {
        for (const char* real : {"counterrace", "fifo_hello", "pingpong", "waker_sleep"})
            fs::create_symlink(program_path(real), dir_.path() / real);
        fs::create_directory(dir_.path() / "lab");
    }
    // Puts a script, or another program, in place of name.
    void script(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / name;
        fs::remove(path);
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }
    void link(const std::string& name, const std::string& real) {
        fs::remove(dir_.path() / name);
        fs::create_symlink(program_path(real), dir_.path() / name);
    }
    std::string env() const { return "SUITE_BIN_DIR=" + dir_.path().string(); }

private:
    temp_dir dir_;
};

std::string run_to_end(program& tour) {
    EXPECT_TRUE(tour.read_to_end(60s)) << "the tour did not end:\n" << text_of(tour);
    tour.wait_exit(10s);
    return text_of(tour);
}

// A fifo_hello that makes npipe 0755 rather than 0777: under the usual umask
// 022 both come out rwxr-xr-x, so the lesson runs its writer under another.
TEST(TourFaults, TheFifoModeClaimTellsA0755FifoFromA0777One) {
    fake_bin bin;
    bin.script("fifo_hello",
               "#!/bin/sh\n"
               "[ -p npipe ] || mkfifo -m \"$(printf %o $((0755 & ~0$(umask))))\" npipe\n"
               "if [ $# -eq 1 ]; then exec cat /dev/zero > npipe; else exec cat npipe > /dev/null; fi\n");
    temp_dir tmp;
    options opts = tour_options({"fifo_hello"}, tmp.path(), {bin.env()});
    opts.before_start = [] { umask(022); };
    auto tour = program::start("tour", std::move(opts));
    const std::string out = flat(run_to_end(tour));
    EXPECT_NE(out.find("NOT SHOWN npipe is a FIFO: prwxr-xr-x, 0777 less the umask 002 came: "
                       "mode 755"),
              std::string::npos)
        << out;
    EXPECT_EQ(left_behind({}, tmp.path()), "");
}

// lost_update fed a "variant" that loses nothing (counterrace itself): its
// claims fail, and say what came, with no stand-in figure.
TEST(TourFaults, LostUpdateWithAVariantThatLosesNothingShowsNoStandInValue) {
    fake_bin bin;
    bin.link("lab/counterrace_nolock", "counterrace");
    temp_dir tmp;
    auto tour = program::start("tour", tour_options({"lost_update"}, tmp.path(), {bin.env()}));
    const std::string out = flat(run_to_end(tour));
    EXPECT_NE(out.find("NOT SHOWN seqno ends short of 200: updates are lost came: seqno ends at "
                       "200"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("NOT SHOWN two lines show the same number: both processes read it, and "
                       "both wrote the next came: no number was read by both processes"),
              std::string::npos)
        << out;
    for (const char* stand_in : {"read -1", "wrote 0", "short of 200: 0"})
        EXPECT_EQ(out.find(stand_in), std::string::npos) << stand_in << "\n" << out;
    EXPECT_EQ(left_behind({}, tmp.path()), "");
}

// A program whose silence lasts too long: a claim of "about N seconds of
// silence" bounds it from above as well as from below.
struct Silence {
    const char* name;
    const char* lesson;
    const char* script;  // the program, made slow
    const char* claim;   // NOT SHOWN, then this, then what came
};

void PrintTo(const Silence& c, std::ostream* os) { *os << c.name; }

class TourSilence : public testing::TestWithParam<Silence> {};

TEST_P(TourSilence, TooLongASilenceIsNotShown) {
    const Silence& c = GetParam();
    fake_bin bin;
    bin.script(c.lesson, c.script);
    temp_dir tmp;
    auto tour = program::start("tour", tour_options({c.lesson}, tmp.path(), {bin.env()}));
    const std::string out = flat(run_to_end(tour));
    EXPECT_NE(out.find(std::string("NOT SHOWN ") + c.claim + " came: "), std::string::npos)
        << out;
    EXPECT_EQ(left_behind({}, tmp.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TourSilence,
    testing::Values(
        Silence{"wakersleeptickfiveateight", "waker_sleep",
                "#!/bin/sh\nsleep 8\necho 'SVEGLIO il processo 0 al tempo 5'\n",
                "about five seconds of silence, then \"SVEGLIO il processo 0 al tempo 5\""},
        Silence{"pingpongparentattwelve", "pingpong",
                "#!/bin/sh\necho 'sono il figlio'\nsleep 12.5\necho 'sono il padre'\n",
                "nothing more for about ten seconds, then the parent's \"sono il padre\""}),
    [](const testing::TestParamInfo<Silence>& info) { return info.param.name; });

// The tour held while waker_sleep's tick 5 and tick 7 come: their lines
// wait unread, and the tour reads both at once when it goes on.
struct Hold {
    const char* name;
    bool at_terminal;  // Ctrl-S and Ctrl-Q typed; else kill -STOP and -CONT
};

void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

class TourHeld : public testing::TestWithParam<Hold> {};

// Bytes a process has written, from /proc/PID/io.
long long bytes_written(pid_t pid) {
    const auto io = proc_file(pid, "io");
    const auto at = io ? io->find("wchar: ") : std::string::npos;
    return at == std::string::npos ? -1 : std::atoll(io->c_str() + at + 7);
}

TEST_P(TourHeld, SaysItWasHeldRatherThanTimeTheLinesWhenItReadThem) {
    const Hold& h = GetParam();
    temp_dir tmp;
    options opts = tour_options({"waker_sleep"}, tmp.path());
    if (h.at_terminal)
        opts.out = output::terminal;
    auto tour = program::start("tour", std::move(opts));
    ASSERT_TRUE(tour.line_containing("Ticks 1 to 4 wake nobody", 30s)) << text_of(tour);
    std::vector<proc_info> workers;
    for (const auto& p : lesson_processes(tour.pid()))
        if (p.ppid != tour.pid())
            workers.push_back(p);
    ASSERT_EQ(workers.size(), 2u) << names(lesson_processes(tour.pid()));
    if (h.at_terminal)
        ASSERT_TRUE(tour.type("\x13"));
    else
        tour.signal(SIGSTOP);
    // Both workers have printed their line: ticks 5 and 7 have come.
    EXPECT_TRUE(wait_until(
        [&] { return bytes_written(workers[0].pid) > 0 && bytes_written(workers[1].pid) > 0; },
        20s))
        << "the workers never printed";
    if (h.at_terminal)
        ASSERT_TRUE(tour.type("\x11"));
    else
        tour.signal(SIGCONT);
    const std::string out = flat(run_to_end(tour));
    for (const char* claim :
         {"about five seconds of silence, then \"SVEGLIO il processo 0 al tempo 5\"",
          "two ticks later \"SVEGLIO il processo 1 al tempo 7\""})
        EXPECT_NE(out.find(std::string("not timed ") + claim +
                           " the tour itself was stopped (Ctrl-Z) or its output held"),
                  std::string::npos)
            << claim << "\n"
            << out;
    EXPECT_EQ(out.find("NOT SHOWN"), std::string::npos) << out;
    const auto status = tour.wait_exit(0s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), exited(0)) << out;
    EXPECT_NE(out.find("1 of 1 lesson shown as claimed; 2 claims on times not checked: the tour "
                       "itself was held"),
              std::string::npos)
        << out;
    EXPECT_EQ(left_behind({}, tmp.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TourHeld,
                         testing::Values(Hold{"stopped", false}, Hold{"outputheld", true}),
                         [](const testing::TestParamInfo<Hold>& info) { return info.param.name; });

}  // namespace
