// Checks counterrace from outside: the numbers both processes print, the bytes left in "seqno", how both end.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"

using namespace observe;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

constexpr auto run_timeout = 60s;
constexpr auto soon = 10s;

// What "seqno" is before the run.
enum class setup {
    file,         // a regular file holding the start bytes
    missing,      // no "seqno" at all
    directory,    // a directory of that name: it cannot be opened for writing
    unreadable,   // opens, but every read fails (a link to the process's own memory,
                  // read at address 0, which is never mapped)
    fifo,         // a FIFO: a read would wait for a writer that never comes
    null_device,  // a link to /dev/null: reads nothing, swallows every write
    full_device,  // a link to /dev/full: reads zeros, every write fails
};

void prepare(const fs::path& dir, setup how, const std::string& bytes) {
    const fs::path seqno = dir / "seqno";
    switch (how) {
    case setup::file: {
        std::ofstream out(seqno, std::ios::binary);
        out << bytes;
        break;
    }
    case setup::missing:
        break;
    case setup::directory:
        fs::create_directory(seqno);
        break;
    case setup::unreadable:
        fs::create_symlink("/proc/self/mem", seqno);
        break;
    case setup::fifo:
        if (mkfifo(seqno.c_str(), 0666) == -1)
            throw std::runtime_error("mkfifo: "s + std::strerror(errno));
        break;
    case setup::null_device:
        fs::create_symlink("/dev/null", seqno);
        break;
    case setup::full_device:
        fs::create_symlink("/dev/full", seqno);
        break;
    }
}

// "seqno" as it stands after the run, in words for a comparison.
std::string what_is_there(const fs::path& dir) {
    const fs::path seqno = dir / "seqno";
    std::error_code ec;
    const auto st = fs::symlink_status(seqno, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return "missing";
    if (st.type() == fs::file_type::directory)
        return fs::is_empty(seqno) ? "empty directory" : "directory with entries";
    if (st.type() == fs::file_type::symlink)
        return "link to " + fs::read_symlink(seqno).string();
    if (st.type() == fs::file_type::fifo)
        return "fifo";
    std::ifstream in(seqno, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return "file \"" + all.str() + "\"";
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += c == '\n' ? "\\n"s : std::string(1, c);
    return out;
}

struct printed_line {
    pid_t pid;
    int seqno;
};

// One whole run, both processes ended.
struct outcome {
    pid_t first = -1;                 // the process started from outside
    std::vector<pid_t> others;        // its child, if the fork succeeded
    std::map<pid_t, int> status;      // wait status of each process
    std::vector<printed_line> lines;  // in the order they came
    std::vector<std::string> bad_lines;
    std::string output;               // all of standard output, for messages
    std::string errors;
    std::string file;                 // what_is_there after the run

    // How each process ended, in the words of describe_status, sorted.
    std::vector<std::string> endings() const {
        std::vector<std::string> words;
        for (const auto& [pid, st] : status)
            words.push_back(describe_status(st));
        std::sort(words.begin(), words.end());
        return words;
    }
    // Exit codes, or -1 for a process not ended by exit, lowest first.
    std::vector<int> exit_codes() const {
        std::vector<int> codes;
        for (const auto& [pid, st] : status)
            codes.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
        std::sort(codes.begin(), codes.end());
        return codes;
    }
    int lines_of(pid_t pid) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const printed_line& l) { return l.pid == pid; }));
    }
    std::string report() const {
        std::string text = "stdout:\n" + output + "stderr:\n" + errors + "seqno: " + shown(file);
        for (const auto& [pid, st] : status)
            text += "\nprocess " + std::to_string(pid) + " " + describe_status(st);
        return text;
    }
};

// "pid = P, seq# = N", exactly, or nothing.
std::optional<printed_line> parse_line(std::string_view text) {
    auto number = [&](std::string_view prefix, int& into) {
        if (!text.starts_with(prefix))
            return false;
        text.remove_prefix(prefix.size());
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
        if (error != std::errc{} || (text.front() == '0' && end - text.data() > 1))
            return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return true;
    };
    printed_line l{};
    if (number("pid = ", l.pid) && number(", seq# = ", l.seqno) && text.empty())
        return l;
    return std::nullopt;
}

outcome run_counterrace(setup how, const std::string& start,
                        std::function<void()> before_start = {}) {
    temp_dir dir;
    prepare(dir.path(), how, start);
    auto p = program::start("counterrace",
                            {.dir = dir.path(), .before_start = std::move(before_start)});

    outcome out;
    out.first = p.pid();
    // Standard output ends when both processes have gone.
    const bool ended = p.read_to_end(run_timeout);
    out.errors = p.errors_to_end(10s);
    // The first process never waits for its child, so the child may outlive it.
    if (ended)
        out.status = p.wait_all(run_timeout);
    for (const auto& [pid, st] : out.status)
        if (pid != p.pid())
            out.others.push_back(pid);
    for (const line& l : p.lines()) {
        out.output += l.text + '\n';
        if (auto printed = parse_line(l.text))
            out.lines.push_back(*printed);
        else
            out.bad_lines.push_back(l.text);
    }
    out.output += p.partial();
    p.end();
    out.file = what_is_there(dir.path());
    return out;
}

std::vector<int> consecutive(long long first, int count) {
    std::vector<int> numbers;
    for (int k = 0; k < count; ++k)
        numbers.push_back(static_cast<int>(first + k));
    return numbers;
}

struct program_case {
    const char* name;
    setup how;
    std::string start;             // the bytes of "seqno" for setup::file
    std::vector<int> printed;      // the numbers, in the order printed
    int lines_each;                // lines printed by each process
    std::string file_after;        // as what_is_there tells it
    std::vector<int> exit_codes;   // of both processes, lowest first
    std::string errors;
};

const std::string out_of_range = "errore numero fuori intervallo\n";
const std::string no_number = "errore file senza numero\n";
const std::string cannot_open = "errore apertura file\n";
const std::string cannot_read = "errore lettura file\n";
const std::string not_regular = "errore file non regolare\n";
const std::string cannot_write = "errore scrittura file\n";
const std::string cannot_print = "errore scrittura output\n";
const std::string blanks_100(100, ' ');
const std::string blanks_98(98, ' ');

std::string file(const std::string& bytes) { return "file \"" + bytes + "\""; }

const program_case program_cases[] = {
    {"Zero", setup::file, "0\n", consecutive(0, 200), 100, file("200\n"), {0, 0}, ""},
    {"NineNineNine", setup::file, "999\n", consecutive(999, 200), 100, file("1199\n"), {0, 0}, ""},
    {"LeadingZerosAreNotOctal", setup::file, "008\n", consecutive(8, 200), 100, file("208\n"),
     {0, 0}, ""},
    {"MinusFive", setup::file, "-5\n", consecutive(-5, 200), 100, file("195\n"), {0, 0}, ""},
    {"MinusOne", setup::file, "-1\n", consecutive(-1, 200), 100, file("199\n"), {0, 0}, ""},
    {"TailOfALongerOldNumberKept", setup::file, "00041\n", consecutive(41, 200), 100,
     file("241\n1\n"), {0, 0}, ""},
    {"NegativeGrowsShorter", setup::file, "-150\n", consecutive(-150, 200), 100, file("050\n\n"),
     {0, 0}, ""},
    {"EmptyCountsAsZero", setup::file, "", consecutive(0, 200), 100, file("200\n"), {0, 0}, ""},
    {"WhiteSpaceCountsAsZero", setup::file, " \n \n  ", consecutive(0, 200), 100,
     file("200\n  "), {0, 0}, ""},
    {"LeadingBlanksAndLineEnds", setup::file, "  \n 7\n", consecutive(7, 200), 100,
     file("207\n7\n"), {0, 0}, ""},
    {"NumberAfterByte100IsNotSeen", setup::file, blanks_100 + "5\n", consecutive(0, 200), 100,
     file("200\n" + blanks_100.substr(4) + "5\n"), {0, 0}, ""},
    {"NumberCutAtByte100", setup::file, blanks_98 + "1234\n", consecutive(12, 200), 100,
     file("212\n" + blanks_98.substr(4) + "1234\n"), {0, 0}, ""},
    {"UpToTheLargest", setup::file, "2147483447\n", consecutive(INT_MAX - 200LL, 200), 100,
     file("2147483647\n"), {0, 0}, ""},
    {"LastIncrementRefused", setup::file, "2147483448\n", consecutive(INT_MAX - 199LL, 200), 100,
     file("2147483647\n"), {0, 1}, out_of_range},
    {"LargestRefused", setup::file, "2147483647\n", {INT_MAX, INT_MAX}, 1, file("2147483647\n"),
     {1, 1}, out_of_range + out_of_range},
    {"AboveLargestRefused", setup::file, "2147483648\n", {}, 0, file("2147483648\n"), {1, 1},
     out_of_range + out_of_range},
    {"FromTheLowest", setup::file, "-2147483648\n", consecutive(INT_MIN, 200), 100,
     file("-2147483448\n"), {0, 0}, ""},
    {"BelowLowestRefused", setup::file, "-2147483649\n", {}, 0, file("-2147483649\n"), {1, 1},
     out_of_range + out_of_range},
    {"TextRefused", setup::file, "abc\n", {}, 0, file("abc\n"), {1, 1}, no_number + no_number},
    {"SignAloneRefused", setup::file, "-\n7\n", {}, 0, file("-\n7\n"), {1, 1},
     no_number + no_number},
    {"MissingFile", setup::missing, "", {}, 0, "missing", {1, 1}, cannot_open + cannot_open},
    {"DirectoryInstead", setup::directory, "", {}, 0, "empty directory", {1, 1},
     cannot_open + cannot_open},
    {"ReadFails", setup::unreadable, "", {}, 0, "link to /proc/self/mem", {1, 1},
     cannot_read + cannot_read},
    {"FifoRefused", setup::fifo, "", {}, 0, "fifo", {1, 1}, not_regular + not_regular},
    {"DevNullRefused", setup::null_device, "", {}, 0, "link to /dev/null", {1, 1},
     not_regular + not_regular},
    {"DevFullRefused", setup::full_device, "", {}, 0, "link to /dev/full", {1, 1},
     not_regular + not_regular},
};

// Keeps the case's bytes out of the test's name.
void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

class CounterRace : public testing::TestWithParam<program_case> {};

TEST_P(CounterRace, RunsTheCyclesInTurn) {
    const program_case& c = GetParam();
    const outcome out = run_counterrace(c.how, c.start);
    const std::string report = out.report();

    ASSERT_EQ(out.others.size(), 1u) << "expected the first process and one child\n" << report;
    ASSERT_EQ(out.status.size(), 2u) << "both processes should have ended\n" << report;
    EXPECT_EQ(out.exit_codes(), c.exit_codes) << report;
    EXPECT_EQ(out.errors, c.errors) << report;
    EXPECT_EQ(out.file, c.file_after) << report;
    EXPECT_TRUE(out.bad_lines.empty()) << "only \"pid = P, seq# = N\" lines expected\n" << report;

    std::vector<int> printed;
    for (const printed_line& l : out.lines)
        printed.push_back(l.seqno);
    EXPECT_EQ(printed, c.printed) << report;
    EXPECT_EQ(out.lines_of(out.first), c.lines_each) << "lines of the first process\n" << report;
    EXPECT_EQ(out.lines_of(out.others[0]), c.lines_each) << "lines of the child\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterRace, testing::ValuesIn(program_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A lost update shows only now and then, so the run is repeated: every time,
// the file must end exactly 200 higher with every number printed once.
TEST(CounterRaceRepeated, NoUpdateIsLostOverManyRuns) {
    constexpr int runs = 40;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const outcome out = run_counterrace(setup::file, "0\n");
        std::vector<int> printed;
        for (const printed_line& l : out.lines)
            printed.push_back(l.seqno);
        ASSERT_EQ(out.file, file("200\n")) << out.report();
        ASSERT_EQ(printed, consecutive(0, 200)) << out.report();
        ASSERT_EQ(out.exit_codes(), (std::vector<int>{0, 0})) << out.report();
        ASSERT_EQ(out.others.size(), 1u) << out.report();
        ASSERT_EQ(out.lines_of(out.first), 100) << out.report();
        ASSERT_EQ(out.lines_of(out.others[0]), 100) << out.report();
    }
}

// ---------------------------------------------------------------- failing writes

// For before_start, run in the program's process before exec.
void limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}
// Standard output a pipe whose reader has gone.
void output_without_reader() {
    int ends[2];
    if (pipe(ends) == 0) {
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    }
}
void output_full() {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    close(full);
}

// A write inside a cycle that fails, to "seqno" or to standard output.  The
// process holding the token gives it back, so the other one runs its cycle
// too and meets the same failure; then each ends by the signal that the
// write raised, or else with its message and status 1.  A process that kept
// the token would leave the other waiting for it for ever.
struct failing_write_case {
    const char* name;
    std::string start;
    void (*before_start)();
    std::vector<int> printed;           // the numbers that reach the test
    std::string file_after;
    std::vector<std::string> endings;   // sorted
    std::string errors;
};

const std::vector<std::string> both_exited_1 = {"exited 1", "exited 1"};

const failing_write_case failing_write_cases[] = {
    {"FileSizeLimitReached", "0\n", [] { limit_file_size(0); }, {0, 0}, file("0\n"),
     {"killed by SIGXFSZ", "killed by SIGXFSZ"}, ""},
    {"FileSizeLimitReachedWithSigxfszIgnored", "0\n",
     [] {
         limit_file_size(0);
         std::signal(SIGXFSZ, SIG_IGN);
     },
     {0, 0}, file("0\n"), both_exited_1, cannot_write + cannot_write},
    // Three bytes of "001\n" fit: a short write, and no signal.
    {"ShortWrite", "0\n", [] { limit_file_size(3); }, {0, 1}, file("002"), both_exited_1,
     cannot_write + cannot_write},
    {"OutputWithoutReader", "0\n", output_without_reader, {}, file("0\n"),
     {"killed by SIGPIPE", "killed by SIGPIPE"}, ""},
    {"OutputWithoutReaderWithSigpipeIgnored", "0\n",
     [] {
         output_without_reader();
         std::signal(SIGPIPE, SIG_IGN);
     },
     {}, file("0\n"), both_exited_1, cannot_print + cannot_print},
    {"OutputFull", "0\n", output_full, {}, file("0\n"), both_exited_1,
     cannot_print + cannot_print},
};

void PrintTo(const failing_write_case& c, std::ostream* os) { *os << c.name; }

class CounterRaceFailingWrite : public testing::TestWithParam<failing_write_case> {};

TEST_P(CounterRaceFailingWrite, GivesTheTokenBackAndEndsAsTheWriteSays) {
    const failing_write_case& c = GetParam();
    const outcome out = run_counterrace(setup::file, c.start, c.before_start);
    const std::string report = out.report();

    ASSERT_EQ(out.status.size(), 2u) << "both processes should have ended\n" << report;
    EXPECT_EQ(out.endings(), c.endings) << report;
    EXPECT_EQ(out.errors, c.errors) << report;
    EXPECT_EQ(out.file, c.file_after) << report;
    EXPECT_TRUE(out.bad_lines.empty()) << report;
    std::vector<int> printed;
    for (const printed_line& l : out.lines)
        printed.push_back(l.seqno);
    EXPECT_EQ(printed, c.printed) << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterRaceFailingWrite, testing::ValuesIn(failing_write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One process blocked in its printf, holding the token; the other waiting
// for the token in its read of the semaphore's pipe.  (The tests start the
// program with observe's output_already_full, so that the first line printed
// blocks with the token held.)
testing::AssertionResult holder_blocked_in_output(const program& p) {
    auto blocked = [&] {
        int writing = 0;
        int waiting = 0;
        for (const proc_info& member : p.processes()) {
            const wait_state s = state_of(member);
            writing += s == wait_state::pipe_write;
            waiting += s == wait_state::pipe_read;
        }
        return writing == 1 && waiting == 1;
    };
    if (wait_until(blocked, soon))
        return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure()
                   << "expected one process in pipe_write and one in pipe_read; they are";
    for (const proc_info& member : p.processes())
        failure << " " << member.pid << " " << describe(state_of(member));
    return failure;
}

TEST(CounterRaceHolder, OutputReaderGoneWhileTheHolderWaitsToPrintEndsBoth) {
    temp_dir dir;
    prepare(dir.path(), setup::file, "0\n");
    auto p = program::start("counterrace",
                            {.dir = dir.path(), .before_start = output_already_full});
    ASSERT_TRUE(holder_blocked_in_output(p));
    p.close_output();  // as head does once it has its line
    const auto status = p.wait_all(soon);
    std::string report = "stderr: \"" + p.errors() + "\"; still there:";
    for (const proc_info& member : p.processes())
        report += " " + std::to_string(member.pid) + " " + std::string(describe(state_of(member)));
    ASSERT_EQ(status.size(), 2u) << "both processes should have ended\n" << report;
    for (const auto& [pid, st] : status)
        EXPECT_EQ(describe_status(st), "killed by SIGPIPE") << "process " << pid;
    EXPECT_EQ(p.errors_to_end(soon), "");
    EXPECT_EQ(what_is_there(dir.path()), file("0\n"));
}

// What nothing can hold back: a holder killed outright takes the token with
// it, and the other process waits for it for ever, using no CPU.
TEST(CounterRaceHolder, AHolderKilledBySigkillLeavesTheOtherWaiting) {
    temp_dir dir;
    prepare(dir.path(), setup::file, "0\n");
    auto p = program::start("counterrace",
                            {.dir = dir.path(), .before_start = output_already_full});
    ASSERT_TRUE(holder_blocked_in_output(p));
    pid_t holder = -1;
    pid_t other = -1;
    for (const proc_info& member : p.processes())
        (state_of(member) == wait_state::pipe_write ? holder : other) = member.pid;
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return state_of(holder) == wait_state::zombie ||
                                        state_of(holder) == wait_state::gone; },
                           soon));
    auto info = read_proc(other);
    ASSERT_TRUE(info);
    const auto cpu = info->cpu_ticks;
    EXPECT_FALSE(wait_until(
        [&] {
            auto now = read_proc(other);
            return !now || now->cpu_ticks != cpu || state_of(*now) != wait_state::pipe_read;
        },
        500ms))
        << "expected it still waiting for the token; it is " << describe(state_of(other));
}

// A signal whose default action ends the process, sent while the token is
// held, waits until the cycle is over and the token is back.  Sent to the
// holder alone, it ends the holder after that cycle, and the other process
// runs all of its own; sent to the group, as Ctrl-C does, it ends both, each
// right after its current cycle.  (The holder is held in its first printf by
// a full pipe; the pipe is then drained.)
struct signal_case {
    const char* name;
    int sig;
    bool to_group;
    std::vector<int> printed;          // the numbers, in the order printed
    std::vector<std::string> endings;  // sorted
    std::string file_after;
};

std::vector<std::string> holder_killed_other_done(int sig) {
    std::vector<std::string> words = {"exited 0", describe_status(sig)};
    std::sort(words.begin(), words.end());
    return words;
}

const signal_case signal_cases[] = {
    {"Term", SIGTERM, false, consecutive(0, 101), holder_killed_other_done(SIGTERM), file("101\n")},
    {"Int", SIGINT, false, consecutive(0, 101), holder_killed_other_done(SIGINT), file("101\n")},
    {"Hup", SIGHUP, false, consecutive(0, 101), holder_killed_other_done(SIGHUP), file("101\n")},
    {"Quit", SIGQUIT, false, consecutive(0, 101), holder_killed_other_done(SIGQUIT), file("101\n")},
    {"Alrm", SIGALRM, false, consecutive(0, 101), holder_killed_other_done(SIGALRM), file("101\n")},
    {"Usr1", SIGUSR1, false, consecutive(0, 101), holder_killed_other_done(SIGUSR1), file("101\n")},
    {"Realtime", SIGRTMIN, false, consecutive(0, 101), holder_killed_other_done(SIGRTMIN),
     file("101\n")},
    {"IntToTheGroup", SIGINT, true, consecutive(0, 2), {"killed by SIGINT", "killed by SIGINT"},
     file("002\n")},
    {"TermToTheGroup", SIGTERM, true, consecutive(0, 2), {"killed by SIGTERM", "killed by SIGTERM"},
     file("002\n")},
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class CounterRaceSignalToHolder : public testing::TestWithParam<signal_case> {};

TEST_P(CounterRaceSignalToHolder, TakesEffectOnceTheTokenIsBack) {
    const signal_case& c = GetParam();
    temp_dir dir;
    prepare(dir.path(), setup::file, "0\n");
    auto p = program::start("counterrace", {.dir = dir.path(), .before_start = [] {
                                                const rlimit no_core{0, 0};
                                                setrlimit(RLIMIT_CORE, &no_core);
                                                output_already_full();
                                            }});
    ASSERT_TRUE(holder_blocked_in_output(p));
    pid_t holder = -1;
    for (const proc_info& member : p.processes())
        if (state_of(member) == wait_state::pipe_write)
            holder = member.pid;
    if (c.to_group)
        p.signal_group(c.sig);
    else
        ASSERT_EQ(kill(holder, c.sig), 0);
    // Pending, not taken: the holder is still in its write.
    auto pending = [&] {
        return has_signal(signal_set(holder, "SigPnd").value_or(0) |
                              signal_set(holder, "ShdPnd").value_or(0),
                          c.sig);
    };
    wait_until([&] { return pending() || state_of(holder) != wait_state::pipe_write; }, soon);
    ASSERT_EQ(state_of(holder), wait_state::pipe_write)
        << "the holder should still be in its write, the signal pending; it is "
        << describe(state_of(holder));
    ASSERT_TRUE(pending()) << "the signal never became pending at the holder";

    // 100 cycles take well under a second: a process left waiting for a
    // token that never comes shows within these ten.
    const bool ended = p.read_to_end(soon);
    const auto status = p.wait_all(soon);
    outcome out;
    out.status = status;
    out.errors = p.errors_to_end(soon);
    for (const line& l : p.lines()) {
        // The filler of the full pipe comes first, without a line end.
        const std::string text = l.text.substr(std::min(l.text.find_first_not_of('#'),
                                                        l.text.size()));
        out.output += text + '\n';
        if (auto printed = parse_line(text))
            out.lines.push_back(*printed);
        else
            out.bad_lines.push_back(text);
    }
    out.file = what_is_there(dir.path());
    const std::string report = out.report();

    ASSERT_TRUE(ended) << "the output never ended\n" << report;
    ASSERT_EQ(status.size(), 2u) << "both processes should have ended\n" << report;
    EXPECT_EQ(describe_status(status.at(holder)), describe_status(c.sig)) << report;
    EXPECT_EQ(out.endings(), c.endings) << report;
    EXPECT_EQ(out.errors, "") << report;
    EXPECT_EQ(out.file, c.file_after) << report;
    EXPECT_TRUE(out.bad_lines.empty()) << report;
    std::vector<int> printed;
    for (const printed_line& l : out.lines)
        printed.push_back(l.seqno);
    EXPECT_EQ(printed, c.printed) << report;
    ASSERT_FALSE(out.lines.empty()) << report;
    EXPECT_EQ(out.lines.front().pid, holder) << "the holder's line comes first\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterRaceSignalToHolder, testing::ValuesIn(signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fork is not looked at: the first process runs its cycles alone.
TEST(CounterRaceAlone, AFailedForkLeavesOneProcessDoingHundredCycles) {
    if (auto why = process_limit_unavailable())
        GTEST_SKIP() << *why;
    temp_dir dir;
    prepare(dir.path(), setup::file, "7\n");
    auto p = program::start("counterrace",
                            {.dir = dir.path(), .before_start = limit_processes(1)});
    ASSERT_TRUE(p.read_to_end(run_timeout));
    const auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    const std::string errors = p.errors_to_end(10s);

    std::string output;
    std::vector<std::string> expected;
    for (int k = 0; k < 100; ++k)
        expected.push_back("pid = " + std::to_string(p.pid()) + ", seq# = " + std::to_string(7 + k));
    std::vector<std::string> got;
    for (const line& l : p.lines()) {
        got.push_back(l.text);
        output += l.text + '\n';
    }
    EXPECT_EQ(describe_status(*status), "exited 0") << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(got, expected) << output;
    EXPECT_TRUE(group_members(p.pid()).empty()) << "no child expected";
    EXPECT_EQ(what_is_there(dir.path()), file("107\n"));
}

}  // namespace
