// Checks the tour from outside: its command line, whole lessons with their figures, colour, and that a stop leaves nothing behind.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;
namespace fs = std::filesystem;

namespace {

// The nine programs' lessons, each fault lesson after the lesson it belongs to.
const std::vector<std::string> teaching_order = {
    "spawnloop",   "flushed_spawnloop", "spawnfan",   "spawntree",     "pingpong",
    "counterrace", "lost_update",       "waker_sleep", "waker_alarm",  "lost_alarm",
    "merged_alarms", "allarme",         "fifo_hello",
};

// What run_tour brings back. status is a wait status for describe_status, not a bare exit code,
// and stays -1 when the tour did not end in time.
struct finished {
    std::string out;
    std::string err;
    int status = -1;
};

// The tour speaks the language the environment asks for; these tests read
// its English, whatever the environment they run in.
options in_english(options opts) {
    // The four language names go first and the caller's entries follow in their own order, so a
    // test's TMPDIR or SUITE_BIN_DIR is kept beside them. opts came by value: the caller's list is
    // not touched.
    std::vector<std::string> env = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    env.insert(env.end(), opts.env.begin(), opts.env.end());
    opts.env = std::move(env);
    return opts;
}

// Runs the tour to its end.
finished run_tour(options opts, std::chrono::seconds timeout = 60s) {
    // Reads the output to its end, then the errors, and only then waits for the exit, each step
    // with a timeout of its own. The checks are EXPECT and not ASSERT because gtest's ASSERT
    // returns without a value, which a function returning finished cannot do; a tour that hangs
    // thus fails the test and still yields what it printed.
    auto tour = program::start("tour", in_english(std::move(opts)));
    finished f;
    EXPECT_TRUE(tour.read_to_end(timeout)) << "the tour did not end within the timeout:\n"
                                           << text_of(tour);
    f.err = tour.errors_to_end(5s);
    auto status = tour.wait_exit(10s);
    EXPECT_TRUE(status) << "the tour's output ended but the tour did not";
    f.status = status.value_or(-1);
    f.out = text_of(tour);
    return f;
}

// Only the text is flattened, not the words: they must be written with single spaces and no line
// ends, or they cannot match.
bool says(const std::string& text, const std::string& words) {
    return flat(text).find(words) != std::string::npos;
}

// Throws if the directory itself is gone, so the temp_dir must outlive the check.
bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

std::string listing(const fs::path& dir) {
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names += entry.path().string() + "\n";
    return names;
}

// The lesson's program: the tour's child that leads a process group of its
// own, once it is there.
std::optional<proc_info> lesson_leader(pid_t tour, std::string_view name) {
    // Polls for up to 20 s and returns nothing if no child fits by then; callers must test the
    // result before they use its pid.
    std::optional<proc_info> found;
    wait_until(
        [&] {
            // Both conditions are needed: the command name shows that the child is past its exec,
            // and pgid equal to pid that it already leads its group. Without the second,
            // group_members of its pid could come back empty or incomplete.
            for (const auto& child : children_of(tour))
                if (child.comm == name && child.pgid == child.pid)
                    found = child;
            return found.has_value();
        },
        20s);
    return found;
}

}  // namespace

// ---------------------------------------------------------------- the command line

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    // The exit code, as exited() takes it, not a wait status.
    int status;
    bool usage_on_stdout;  // --help
    bool usage_on_stderr;  // a mistake
    // Read only when usage_on_stderr is set, so the help rows leave it empty.
    const char* complaint;  // on stderr before the usage
};

// gtest finds this by the type's namespace and prints the row's name in failures; without it the
// struct would be shown as raw bytes.
void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

class TourCommandLine : public testing::TestWithParam<CommandLine> {};

// Compares the exit status in every case; the two flags then choose which stream must hold the
// usage and which must stay empty.
TEST_P(TourCommandLine, AnswersAsItShould) {
    const CommandLine& c = GetParam();
    auto f = run_tour({.args = c.args});
    EXPECT_EQ(describe_status(f.status), exited(c.status)) << f.out << f.err;
    if (c.usage_on_stdout) {
        EXPECT_NE(f.out.find("Usage: tour"), std::string::npos) << f.out;
        EXPECT_EQ(f.err, "");
    }
    if (c.usage_on_stderr) {
        EXPECT_EQ(f.out, "") << "a wrong command line runs no lesson";
        EXPECT_NE(f.err.find("Usage: tour"), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(c.complaint), std::string::npos) << f.err;
    }
}

// gtest wants the names unique and made of letters and digits, hence "unknownlongoption" in one
// word. The row with spawnloop before nosuch expects an empty stdout: a good name in front must
// not start its lesson before the bad one is noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TourCommandLine,
    testing::Values(CommandLine{"help", {"--help"}, 0, true, false, ""},
                    CommandLine{"shorthelp", {"-h"}, 0, true, false, ""},
                    CommandLine{"unknownname", {"nosuch"}, 2, false, true, "no lesson named"},
                    CommandLine{"unknownamongknown", {"spawnloop", "nosuch"}, 2, false, true,
                                "\"nosuch\""},
                    CommandLine{"unknownlongoption", {"--bogus"}, 2, false, true,
                                "unknown option --bogus"},
                    CommandLine{"unknownshortoption", {"-x"}, 2, false, true,
                                "unknown option -x"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return info.param.name; });

TEST(Tour, ListNamesEveryLessonInTeachingOrderWithOneLineEach) {
    auto f = run_tour({.args = {"--list"}});
    EXPECT_EQ(describe_status(f.status), exited(0));
    EXPECT_EQ(f.err, "");
    std::vector<std::string> names;
    std::string line;
    // Splits by hand so that a line counts only once its newline has come: a last line without one
    // is not pushed, and the comparison with teaching_order then fails.
    for (char c : f.out) {
        if (c != '\n') {
            line += c;
            continue;
        }
        EXPECT_NE(line.find(' '), std::string::npos) << "a name and a line: \"" << line << "\"";
        // With "spawnloop", nine characters and a space, at least eleven more are needed to pass
        // 20.
        EXPECT_GT(line.size(), 20u) << "a line on what it shows: \"" << line << "\"";
        names.push_back(line.substr(0, line.find(' ')));
        line.clear();
    }
    // Comparing whole vectors catches a missing, repeated, added or misplaced name at once.
    EXPECT_EQ(names, teaching_order) << f.out;
}

TEST(Tour, ALessonWhoseProgramIsNotBuiltIsSkippedNotFailed) {
    // Nothing is in this directory, so the lesson's program cannot be found there. A skipped
    // lesson still gives status 0, unlike the 1 for a claim not shown and the 2 for a wrong
    // command line.
    temp_dir empty_bin;
    auto f = run_tour({.args = {"spawnloop"}, .env = {"SUITE_BIN_DIR=" + empty_bin.path().string()}});
    EXPECT_EQ(describe_status(f.status), exited(0)) << f.out;
    EXPECT_TRUE(says(f.out, "spawnloop is not built yet")) << f.out;
    EXPECT_TRUE(says(f.out, "1 skipped")) << f.out;
}

TEST(Tour, ALessonThatDoesNotShowWhatItSaysSaysSoAndTheTourEndsWithStatusOne) {
    // A spawnloop that forks nothing: one line on a terminal, none into a pipe.
    temp_dir bin;
    const fs::path fake = bin.path() / "spawnloop";
    {
        // The stream lives only in this block: it must be flushed and closed before the tour runs
        // the script, as Linux refuses to execute a file that is open for writing.
        std::ofstream script(fake);
        // The closing "exit 0" matters: into a pipe the -t test fails, and without it the script
        // would end with status 1.
        script << "#!/bin/sh\n[ -t 1 ] && echo \"sono il processo padre $$\"\nexit 0\n";
    }
    // A file made by ofstream has no execute permission, so it is given here.
    fs::permissions(fake, fs::perms::owner_all);
    auto f = run_tour({.args = {"spawnloop"}, .env = {"SUITE_BIN_DIR=" + bin.path().string()}});
    EXPECT_EQ(describe_status(f.status), exited(1)) << f.out;
    EXPECT_TRUE(says(f.out, "NOT SHOWN 14 lines")) << f.out;
    // The space after "line" keeps "1 lines" from matching; it is found only because more text
    // follows, since flat drops white space at the very end.
    EXPECT_TRUE(says(f.out, "came: 1 line ")) << f.out;
    EXPECT_TRUE(says(f.out, "NOT SHOWN 8 processes")) << f.out;
    EXPECT_TRUE(says(f.out, "0 of 1 lesson shown as claimed; not as claimed: spawnloop")) << f.out;
}

// ---------------------------------------------------------------- whole lessons

TEST(Tour, SpawnloopShowsTheTerminalFiguresAlsoWhenTheTourWritesIntoAPipe) {
    temp_dir tmp;
    auto f = run_tour({.args = {"spawnloop"},
                       .out = output::pipe,
                       .env = {"TMPDIR=" + tmp.path().string()}});
    EXPECT_EQ(describe_status(f.status), exited(0)) << f.out;
    EXPECT_EQ(f.out.find("NOT SHOWN"), std::string::npos) << f.out;
    // The run on the lesson's own terminal: 14 lines, each with its time.
    const auto on_terminal = f.out.find("On a terminal of its own:");
    ASSERT_NE(on_terminal, std::string::npos) << f.out;
    // The search starts at the first heading so that the two positions are in order, and both are
    // asserted because substr would throw on npos.
    const auto into_pipe = f.out.find("Into a pipe:", on_terminal);
    ASSERT_NE(into_pipe, std::string::npos) << f.out;
    // Cut out before counting, so that program lines shown for the run into the pipe are not added
    // to the terminal's 14.
    const std::string terminal_part = f.out.substr(on_terminal, into_pipe - on_terminal);
    size_t program_lines = 0;
    // The two leading spaces are part of the match: the same words after a single space in running
    // text do not count.
    for (size_t at = terminal_part.find("  sono il processo "); at != std::string::npos;
         at = terminal_part.find("  sono il processo ", at + 1))
        ++program_lines;
    EXPECT_EQ(program_lines, 14u) << terminal_part;
    // Of the 24 lines into the pipe only 14 are distinct, so 10 are repeats of lines already
    // there.
    EXPECT_TRUE(says(f.out, "Measured: 14 lines on a terminal against 24 into a pipe, 14 distinct"))
        << f.out;
    EXPECT_NE(f.out.find("blocked writing a full pipe"), std::string::npos)
        << "the tree of the held processes, with their wait state:\n"
        << f.out;
    EXPECT_TRUE(says(f.out, "1 of 1 lesson shown as claimed")) << f.out;
    EXPECT_EQ(f.out.find("\033["), std::string::npos) << "no colour into a pipe";
    EXPECT_TRUE(empty_dir(tmp.path())) << "left behind:\n" << listing(tmp.path());
}

TEST(Tour, SpawntreeShowsSixteenLinesAndItsTree) {
    auto f = run_tour({.args = {"spawntree"}, .out = output::file});
    EXPECT_EQ(describe_status(f.status), exited(0)) << f.out;
    EXPECT_TRUE(says(f.out, "Measured: 16 lines with 16 distinct ids into a pipe, 16 with 16 on a "
                            "terminal"))
        << f.out;
    EXPECT_NE(f.out.find("spawntree, the first process"), std::string::npos) << f.out;
}

struct Colour {
    const char* name;
    output out;
    std::vector<std::string> env;
    // Whether at least one ESC [ must be in the output; when false, none may be.
    bool coloured;
};

void PrintTo(const Colour& c, std::ostream* os) { *os << c.name; }

class TourColour : public testing::TestWithParam<Colour> {};

// Colour, and any other control sequence, only on a terminal that is not
// dumb, and without a NO_COLOR that says something.
TEST_P(TourColour, OnlyOnATerminalAndWithoutNoColor) {
    const Colour& c = GetParam();
    auto f = run_tour({.args = {"spawntree"}, .out = c.out, .env = c.env});
    EXPECT_EQ(describe_status(f.status), exited(0)) << f.out;
    // Compares two booleans, so it fails both when colour is missing and when it is there unasked.
    EXPECT_EQ(f.out.find("\033[") != std::string::npos, c.coloured) << f.out;
}

// The first row is the coloured base. Each uncoloured row differs from it in one thing only, the
// output, TERM or NO_COLOR, so a failure points at its cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, TourColour,
    testing::Values(Colour{"terminal", output::terminal, {"NO_COLOR", "TERM=xterm"}, true},
                    Colour{"terminalnocolor", output::terminal, {"NO_COLOR=1", "TERM=xterm"}, false},
                    // Set but empty, NO_COLOR asks for nothing.
                    Colour{"terminalnocolorempty", output::terminal, {"NO_COLOR=", "TERM=xterm"},
                           true},
                    Colour{"terminaldumb", output::terminal, {"NO_COLOR", "TERM=dumb"}, false},
                    Colour{"pipe", output::pipe, {"NO_COLOR", "TERM=xterm"}, false},
                    Colour{"file", output::file, {"NO_COLOR", "TERM=xterm"}, false}),
    [](const testing::TestParamInfo<Colour>& info) { return info.param.name; });

// Every lesson, as make tour runs them: each shows what it claims.
TEST(Tour, EveryLessonShowsWhatItClaims) {
    temp_dir tmp;
    // No lesson is named, so all of them run, with twice the usual time to finish.
    auto f = run_tour({.out = output::pipe, .env = {"TMPDIR=" + tmp.path().string()}}, 120s);
    EXPECT_EQ(describe_status(f.status), exited(0)) << f.out;
    EXPECT_EQ(f.out.find("NOT SHOWN"), std::string::npos) << f.out;
    EXPECT_TRUE(says(f.out, "13 of 13 lessons shown as claimed")) << f.out;
    // Checks that each name has its heading, not the number before "/13"; the order is checked by
    // the --list test. A new lesson changes teaching_order, this "/13" and the "13 of 13" above.
    for (const std::string& name : teaching_order)
        EXPECT_NE(f.out.find("/13  " + name + ":"), std::string::npos) << name << "\n" << f.out;
    EXPECT_TRUE(empty_dir(tmp.path())) << "left behind:\n" << listing(tmp.path());
}

// ---------------------------------------------------------------- stopping

struct Stop {
    const char* name;
    const char* lesson;
    const char* midway;  // a line of the tour while the lesson's program runs
    int sig;
    // 128 plus the signal's number, as a shell reports it: SIGINT is 2, so 130. The tour is
    // expected to exit with this code itself, not to be killed by the signal.
    int status;
};

void PrintTo(const Stop& c, std::ostream* os) { *os << c.name; }

class TourStop : public testing::TestWithParam<Stop> {};

// Waits until the lesson is surely under way, notes its processes, stops the tour, then looks for
// remains by group, by pid, among strays and in TMPDIR.
TEST_P(TourStop, EndsTheLessonsProcessesAndRemovesItsFiles) {
    const Stop& c = GetParam();
    temp_dir tmp;
    auto tour = program::start(
        "tour", in_english({.args = {c.lesson}, .env = {"TMPDIR=" + tmp.path().string()}}));
    ASSERT_TRUE(tour.line_containing(c.midway, 30s)) << text_of(tour);
    auto leader = lesson_leader(tour.pid(), c.lesson);
    ASSERT_TRUE(leader) << "no " << c.lesson << " among the tour's children";
    // Taken before the signal, since afterwards there is no way to learn which pids belonged to
    // the lesson.
    const auto members = group_members(leader->pid);
    // With this and the next check the test cannot pass emptily: there must be a process besides
    // the leader, and files, for the tour to clear away.
    ASSERT_GE(members.size(), 2u);
    ASSERT_FALSE(empty_dir(tmp.path())) << "the lesson runs in a directory under TMPDIR";

    tour.signal(c.sig);
    auto status = tour.wait_exit(20s);
    ASSERT_TRUE(status) << "the tour did not end:\n" << text_of(tour);
    EXPECT_EQ(describe_status(*status), exited(c.status));
    // The farewell may still be unread when the exit is seen, so the rest of the output is read
    // before it is searched.
    tour.read_to_end(5s);
    // sigabbrev_np gives the name without its prefix, "INT" for SIGINT, so "SIG" is put in front.
    EXPECT_TRUE(says(text_of(tour), std::string("stopped by SIG") + sigabbrev_np(c.sig)))
        << text_of(tour);
    // The tour has been reaped: anything of the lesson still there, zombies
    // included, would now be a child of this test or of its group.
    EXPECT_EQ(names(group_members(leader->pid)), "");
    // Looked up by pid as well, which would also find a process that had moved to another group.
    for (const auto& m : members)
        EXPECT_FALSE(read_proc(m.pid)) << "process " << m.pid << " is still there";
    EXPECT_EQ(names(group_members(tour.pid())), "");
    EXPECT_EQ(names(strays()), "");
    EXPECT_TRUE(empty_dir(tmp.path())) << "left behind:\n" << listing(tmp.path());
}

// The statuses are 128 + 2 for SIGINT, 128 + 1 for SIGHUP and 128 + 15 for SIGTERM.
INSTANTIATE_TEST_SUITE_P(
    Cases, TourStop,
    testing::Values(
        Stop{"pingpongbyinterrupt", "pingpong", "Ten seconds of silence", SIGINT, 130},
        Stop{"pingpongbyhangup", "pingpong", "Ten seconds of silence", SIGHUP, 129},
        Stop{"wakersleepbyterm", "waker_sleep", "Ticks 1 to 4 wake nobody", SIGTERM, 143}),
    [](const testing::TestParamInfo<Stop>& info) { return info.param.name; });

TEST(Tour, AReaderOfItsOutputThatGoesAwayStopsItCleanly) {
    temp_dir tmp;
    auto tour = program::start("tour", in_english({.args = {"waker_alarm"},
                                                   .env = {"TMPDIR=" + tmp.path().string()}}));
    ASSERT_TRUE(tour.line_containing("On a terminal of its own", 30s)) << text_of(tour);
    // The leader must be found while the lesson still runs: its pid is the key to the group check
    // after the tour has ended.
    auto leader = lesson_leader(tour.pid(), "waker_alarm");
    ASSERT_TRUE(leader);
    // From here the tour's writes have no reader. No closing words can be checked, only the status
    // and what is left.
    tour.close_output();
    auto status = tour.wait_exit(20s);
    ASSERT_TRUE(status) << "the tour did not end";
    // 128 + 13 = 141 as an exit code: the tour must outlive the broken pipe long enough to clean
    // up, where a plain death by SIGPIPE would fail here.
    EXPECT_EQ(describe_status(*status), exited(128 + SIGPIPE));
    EXPECT_EQ(names(group_members(leader->pid)), "");
    EXPECT_EQ(names(group_members(tour.pid())), "");
    EXPECT_EQ(names(strays()), "");
    EXPECT_TRUE(empty_dir(tmp.path())) << "left behind:\n" << listing(tmp.path());
}
