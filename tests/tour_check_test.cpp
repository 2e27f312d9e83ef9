// Checks tour --check from outside: the nine programs pass their checks; each faulty listing fails the check that names its fault, with its explanation, in every one of repeated runs pinned to two CPUs; a runaway program is failed and ended, nothing left; the usage errors; and the same faulty listings make the lessons' own claims fail.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;

namespace fs = std::filesystem;

namespace {

// A faulty build: a listing of tests/faulty, or with "lab/" one of the
// tour's fault variants, where the fault is the same.
std::string faulty(std::string_view name) {
    if (name.starts_with("lab/"))
        return (program_path("spawnloop").parent_path() / name).string();
    return std::string(FAULTY_BIN_DIR) + "/" + std::string(name);
}

// tour --check with these arguments, in English, pinned to two CPUs.
program check(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "--check");
    env.insert(env.end(), {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"});
    return program::start("tour", {.args = args, .env = env, .before_start = two_cpus});
}

struct Outcome {
    std::string text;  // all it printed, its white space made single spaces
    std::string shown; // as printed
    std::string status;
    std::string errors;
};

Outcome finish(program& tour, steady::duration timeout) {
    Outcome r;
    const bool ended = tour.read_to_end(timeout);
    r.shown = text_of(tour);
    r.text = flat(r.shown);
    const auto status = tour.wait_exit(ended ? 10s : 0s);
    r.status = status ? describe_status(*status) : "still running";
    r.errors = tour.errors_to_end(2s);
    return r;
}

// ---------------------------------------------------------------- the nine

struct Sound {
    const char* name;
    size_t checks;  // how many it makes
};

void PrintTo(const Sound& s, std::ostream* os) { *os << s.name; }

class SoundProgram : public testing::TestWithParam<Sound> {};

TEST_P(SoundProgram, PassesEveryCheck) {
    const Sound& s = GetParam();
    auto tour = check({s.name, program_path(s.name).string()});
    const Outcome r = finish(tour, 120s);
    EXPECT_EQ(r.status, "exited 0") << r.shown << r.errors;
    EXPECT_EQ(r.text.find("NOT SHOWN"), std::string::npos) << r.shown;
    EXPECT_EQ(count_of(r.text, " ok "), s.checks) << r.shown;
    const std::string all = std::to_string(s.checks);
    EXPECT_NE(r.text.find(all + " of " + all + " checks hold"), std::string::npos) << r.shown;
    EXPECT_EQ(r.errors, "");
}

const Sound sound_programs[] = {
    {"spawnloop", 5},   {"spawnfan", 3},    {"spawntree", 3},
    {"pingpong", 5},    {"counterrace", 4}, {"waker_sleep", 5},
    {"waker_alarm", 6}, {"allarme", 4},     {"fifo_hello", 8},
};

INSTANTIATE_TEST_SUITE_P(Nine, SoundProgram, testing::ValuesIn(sound_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that is no such program at all: every check is counted, the
// ones it never came to as well.
TEST(NoSuchProgram, HasEveryCheckCountedAndNoneHolds) {
    auto tour = check({"pingpong", "/bin/true"});
    const Outcome r = finish(tour, 60s);
    EXPECT_EQ(r.status, "exited 1") << r.shown;
    EXPECT_NE(r.text.find("0 of 5 checks hold"), std::string::npos) << r.shown;
    EXPECT_EQ(r.errors, "");
}

// ---------------------------------------------------------------- the faulty

constexpr int runs = 3;

struct Faulty {
    const char* name;      // the program it is a faulty build of
    const char* listing;   // in tests/faulty; lab/NAME: the tour's variant
    const char* claim;     // the check that names its fault, NOT SHOWN
    const char* points_to; // what that check's failure points to
    const char* fault;     // for a fault check, as the class table names it; else ""
};

void PrintTo(const Faulty& f, std::ostream* os) { *os << f.listing; }

class FaultyProgram : public testing::TestWithParam<Faulty> {};

TEST_P(FaultyProgram, FailsTheCheckThatNamesItsFaultInEveryRun) {
    const Faulty& f = GetParam();
    std::vector<std::string> args = {f.name};
    for (int k = 0; k < runs; ++k)
        args.push_back(faulty(f.listing));
    auto tour = check(args);
    const Outcome r = finish(tour, 200s);
    EXPECT_EQ(r.status, "exited 1") << r.shown << r.errors;
    EXPECT_EQ(count_of(r.text, std::string("NOT SHOWN ") + f.claim), static_cast<size_t>(runs))
        << "\"" << f.claim << "\" NOT SHOWN in every run:\n" << r.shown;
    EXPECT_EQ(count_of(r.text, std::string("-> ") + f.points_to), static_cast<size_t>(runs))
        << "\"" << f.points_to << "\" in every run:\n" << r.shown;
    if (*f.fault != '\0') {
        EXPECT_EQ(count_of(r.text, f.fault), static_cast<size_t>(runs))
            << "the class table names \"" << f.fault << "\" in every row:\n" << r.shown;
    }
    EXPECT_EQ(r.errors, "");
}

const Faulty faulty_programs[] = {
    {"counterrace", "counterrace_token_write",
     "held right after its read of seqno, at three cycles, the other process waits and reads "
     "nothing",
     "the read and the write of one cycle are not under one token: both processes read 0",
     "lost update"},
    {"waker_alarm", "ticker_pause",
     "held right after alarm returns until SIGALRM is pending, then let go: the ticks go on",
     "an alarm that fires before the wait begins is lost", "lost alarm"},
    {"allarme", "allarme_pause",
     "held right after alarm returns until SIGALRM is pending, then let go: the wait ends",
     "an alarm that fires before the wait begins is lost", "lost alarm"},
    {"fifo_hello", "fifo_spin", "at end of file the reader waits without using the CPU",
     "read returns 0 at once, for ever, once no writer is left", "busy loop at end of file"},
    {"fifo_hello", "fifo_close_first",
     "held at end of file while a writer opens, then let go: the writer goes on",
     "the reader closed its spent descriptor before it opened npipe anew",
     "SIGPIPE at the reopen"},
    {"waker_sleep", "waker_sleep_task1_first",
     "on tick 35, due for both, task 0 is woken before task 1",
     "the dispatch step must look at task 0, then at task 1, on every tick",
     "task 1 first on tick 35"},
    {"waker_sleep", "waker_sleep_period6", "task 1 woken on ticks 7, 14, 21, 28, 35",
     "task 1: intervallo 7 and deadline 7", ""},
    {"pingpong", "pingpong_answer_first",
     "held right after its answer (its write into s2), the child has already printed",
     "the child answers (signal s2) before it prints", "answer before its line"},
    {"pingpong", "pingpong_wrong_number", "in exchange k both numbered lines show k",
     "each process prints its own i, then adds 1", ""},
    {"spawnloop", "lab/spawnloop_flush", "24 lines into a pipe, 14 of them distinct",
     "the lines left the buffer before each fork (a fflush, or unbuffered output)",
     "buffers not copied at fork"},
    {"spawnfan", "spawnfan_three", "5 distinct ids: the first process and its 4 children",
     "the loop makes fewer than four children", ""},
    {"spawntree", "spawntree_early",
     "16 processes: one made in iteration k has 3 - k children of its own",
     "processes end, or stop forking, before the loop is over", "processes that end early"},
};

// A case's name: its listing's letters and digits, as GoogleTest wants them.
auto listing_name = [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.listing))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
};

INSTANTIATE_TEST_SUITE_P(Listings, FaultyProgram, testing::ValuesIn(faulty_programs),
                         listing_name);

// ---------------------------------------------------------------- runaway

// Every live process of the faulty listing comm (this build's own, by the
// file it runs: another build's tests may run theirs at the same time),
// started after this test binary.
std::vector<pid_t> processes_named(const std::string& comm) {
    const auto self = read_stat(getpid());
    std::error_code error;
    const fs::path listing = fs::canonical(faulty(comm));
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto p = read_stat(std::stoi(name));
        if (!p || p->comm != comm || p->state == 'Z' || !self || p->start_time < self->start_time)
            continue;
        // One gone meanwhile is no leftover; one of ours can always be read.
        const fs::path runs = fs::read_symlink(entry.path() / "exe", error);
        if (!error && runs == listing)
            found.push_back(p->pid);
    }
    return found;
}

TEST(RunawayProgram, IsFailedAndEndedAndNothingIsLeft) {
    temp_dir tmp;  // the checker's own temporary directories go here
    auto tour = check({"spawntree", faulty("runaway")}, {"TMPDIR=" + tmp.path().string()});
    const Outcome r = finish(tour, 60s);
    EXPECT_EQ(r.status, "exited 1") << r.shown << r.errors;
    EXPECT_NE(r.text.find("NOT SHOWN 16 processes"), std::string::npos) << r.shown;
    EXPECT_NE(r.text.find("0 of 3 checks hold"), std::string::npos) << r.shown;
    // Its processes were bounded, then ended with it.
    const auto procs = r.text.find(" processes: ");
    ASSERT_NE(procs, std::string::npos) << r.shown;
    EXPECT_LE(std::stoi(r.text.substr(r.text.rfind(' ', procs - 1) + 1)), 64) << r.shown;
    EXPECT_TRUE(processes_named("runaway").empty());
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "left in " << tmp.path();
}

TEST(EscapingProgram, IsEndedOutsideItsGroupToo) {
    temp_dir tmp;
    auto tour = check({"spawntree", faulty("escapee")}, {"TMPDIR=" + tmp.path().string()});
    const Outcome r = finish(tour, 60s);
    EXPECT_EQ(r.status, "exited 1") << r.shown << r.errors;
    EXPECT_TRUE(processes_named("escapee").empty());
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "left in " << tmp.path();
}

// ---------------------------------------------------------------- the class

TEST(ClassTable, HasOneRowPerProgramWithTheFaultsFound) {
    auto tour = check({"spawntree", program_path("spawntree").string(), faulty("spawntree_early")});
    const Outcome r = finish(tour, 60s);
    EXPECT_EQ(r.status, "exited 1") << r.shown;
    const auto table = r.shown.find("The class:");
    ASSERT_NE(table, std::string::npos) << r.shown;
    const auto rows = lines_of(r.shown.substr(table));
    ASSERT_EQ(rows.size(), 4U) << r.shown;
    EXPECT_EQ(flat(rows[2]), program_path("spawntree").string() + " 3/3 none");
    EXPECT_EQ(flat(rows[3]), faulty("spawntree_early") + " 0/3 processes that end early");
}

// ---------------------------------------------------------------- the lessons' claims

// The lessons' claims, seen failing: each lesson run on a faulty build of
// its program, put where the tour finds the programs in place of the sound
// one.  The lesson goes on past the fault to state its claims; those about
// what the listing does right still hold.
struct Lesson {
    const char* lesson;
    const char* program;
    const char* listing;
    std::vector<std::string> claims;  // NOT SHOWN, each of them
    std::vector<std::string> hold{};  // ok, each of them
};

void PrintTo(const Lesson& l, std::ostream* os) { *os << l.listing; }

class LessonClaims : public testing::TestWithParam<Lesson> {};

TEST_P(LessonClaims, FailOnAFaultyBuildOfTheirProgram) {
    const Lesson& l = GetParam();
    temp_dir bin;
    for (const auto& entry : fs::directory_iterator(program_path(l.program).parent_path()))
        if (entry.path().filename() != l.program)
            fs::create_symlink(entry.path(), bin.path() / entry.path().filename());
    fs::create_symlink(faulty(l.listing), bin.path() / l.program);
    auto tour = program::start(
        "tour", {.args = {l.lesson},
                 .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1", "SUITE_BIN_DIR=" + bin.path().string()},
                 .before_start = two_cpus});
    const Outcome r = finish(tour, 150s);
    EXPECT_EQ(r.status, "exited 1") << r.shown;
    for (const std::string& claim : l.claims)
        EXPECT_NE(r.text.find("NOT SHOWN " + claim), std::string::npos)
            << "\"" << claim << "\" NOT SHOWN:\n" << r.shown;
    for (const std::string& claim : l.hold)
        EXPECT_NE(r.text.find(" ok " + claim), std::string::npos)
            << "\"" << claim << "\" ok:\n" << r.shown;
}

const Lesson lessons_on_faulty[] = {
    {"spawnloop", "spawnloop", "lab/spawnloop_flush",
     {"24 lines, in 8 buffers of 3",
      "iteration 0's lines came 4 times, iteration 1's twice, iteration 2's once",
      "the copied lines tell each process's parent"}},
    // Its "14 distinct lines" is left out: how the lesson tells the lines
    // apart rests on the tree it caught, which a flushed spawnloop leaves
    // half made or not at all, so that claim comes either way.
    {"spawntree", "spawntree", "spawntree_early",
     {"16 processes, each blocked in the write of its one line",
      "a process made in iteration k has 3 - k children of its own",
      "16 lines with 16 distinct ids, the ids of the tree above",
      "16 lines with 16 distinct ids here too"}},
    {"counterrace", "counterrace", "counterrace_token_write",
     {"one holds the token, blocked writing its line; the other waits on me",
      "the numbers 0 to 199, each once and in order", "seqno holds 200 at the end"}},
    {"pingpong", "pingpong", "pingpong_wrong_number", {"exchange 0: 0 on both numbered lines"}},
    {"pingpong", "pingpong", "pingpong_answer_first",
     {"exchange 0: 0 on both numbered lines, the child's \"ricevuto da padre 0\" first",
      "held right after its signal(s2), the child had printed its \"ricevuto da padre\" "
      "already"},
     {"the parent sleeps; the child is blocked reading s1's pipe"}},
    // Its workers print their pid with no line end and never flush it, as
    // the program's description has it: date's line alone is a run.
    {"waker_sleep", "waker_sleep", "waker_sleep_period6",
     {"two ticks later \"SVEGLIO il processo 1 al tempo 7\""},
     {"each wake-up made one run of its worker"}},
    // Found as the child that catches SIGALRM, the ticker that waits in
    // pause is driven all the same.
    {"waker_alarm", "waker_alarm", "ticker_pause", {"the ticker waits in sigsuspend"},
     {"every wake-up came on its own tick", "the ticker is a zombie that its parent never collects"}},
    {"allarme", "allarme", "allarme_pause", {"it waits in sigsuspend, SIGALRM open only there"}},
    {"fifo_hello", "fifo_hello", "fifo_spin",
     {"at end of file the reader opens npipe again and waits there"}},
    {"fifo_hello", "fifo_hello", "fifo_close_first",
     {"waiting there, it still holds its spent descriptor of npipe"},
     {"at end of file the reader opens npipe again and waits there"}},
    {"spawnfan", "spawnfan", "spawnfan_three", {"5 distinct ids, the 5 processes"},
     {"with no reader left, each of the five ended by SIGPIPE"}},
    {"spawnfan", "spawnfan", "spawnfan_no_sigpipe",
     {"with no reader left, each of the five ended by SIGPIPE"},
     {"5 distinct ids, the 5 processes", "SIGINT to the group ended all five at once"}},
    {"fifo_hello", "fifo_hello", "fifo_writer_no_sigpipe",
     {"with no reader left, the writer's next write ends it by SIGPIPE"},
     {"waiting there, it still holds its spent descriptor of npipe"}},
};

INSTANTIATE_TEST_SUITE_P(Lessons, LessonClaims, testing::ValuesIn(lessons_on_faulty),
                         listing_name);

// ---------------------------------------------------------------- usage

struct Usage {
    const char* name;
    std::vector<std::string> args;  // after --check; "NOT_EXECUTABLE" is such a file
    const char* error;              // the one line on standard error
};

void PrintTo(const Usage& u, std::ostream* os) { *os << u.name; }

class UsageError : public testing::TestWithParam<Usage> {};

TEST_P(UsageError, SaysWhichInOneLineWithStatus2) {
    const Usage& u = GetParam();
    temp_dir dir;
    const fs::path plain = dir.path() / "not_executable";
    std::ofstream(plain) << "int main;\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> args;
    std::string error = u.error;
    for (const std::string& a : u.args)
        args.push_back(a == "NOT_EXECUTABLE" ? plain.string() : a);
    if (auto at = error.find("NOT_EXECUTABLE"); at != std::string::npos)
        error.replace(at, 14, plain.string());
    auto tour = check(args);
    const Outcome r = finish(tour, 10s);
    EXPECT_EQ(r.status, "exited 2");
    EXPECT_EQ(r.errors, "tour: " + error + "\n");
    EXPECT_EQ(r.shown, "");
}

const Usage usage_errors[] = {
    {"UnknownName", {"spawnforest", "/bin/true"},
     "--check: no program named \"spawnforest\" (one of spawnloop, spawnfan, spawntree, "
     "pingpong, counterrace, waker_sleep, waker_alarm, allarme, fifo_hello)"},
    {"NoProgram", {"spawntree"}, "--check NAME needs the path of a program to check"},
    {"MissingProgram", {"spawntree", "/nonexistent/spawntree"},
     "--check: /nonexistent/spawntree: no such file"},
    {"NotExecutable", {"spawntree", "NOT_EXECUTABLE"},
     "--check: NOT_EXECUTABLE is not an executable file"},
    {"ADirectory", {"spawntree", "/"}, "--check: / is not an executable file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, testing::ValuesIn(usage_errors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
