// Checks allarme from outside: the wait in sigsuspend, line order, alarms by hand, stop, its ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"
#include "tests/fake_date.hpp"

using namespace observe;
using program_text::transcript;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view comincio = "comincio attesa";
constexpr std::string_view voila = "voila'";
constexpr std::string_view finito = "finito attesa";
// Stands for the line date prints, whatever the time.
constexpr std::string_view a_date = "<date>";

constexpr auto soon = 10s;  // bound for what should come at once

// date in the C locale and in UTC: its line is known by " UTC ".
options alarm_options(output out = output::terminal) {
    return {.out = out, .env = {"LC_ALL=C", "TZ=UTC"}};
}

bool is_date(std::string_view text) { return text.find(" UTC ") != std::string_view::npos; }

// Reads the next lines and checks them, a_date matching any date line.
testing::AssertionResult next_lines_are(program& p, std::initializer_list<std::string_view> wanted,
                                        steady::duration timeout = soon) {
    for (std::string_view want : wanted) {
        auto got = p.next_line(timeout);
        if (!got)
            return testing::AssertionFailure()
                   << "expected \"" << want << "\", no line came; so far:\n" << transcript(p);
        const bool match = want == a_date ? is_date(got->text) : got->text == want;
        if (!match)
            return testing::AssertionFailure() << "expected \"" << want << "\", came \""
                                               << got->text << "\"; so far:\n" << transcript(p);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult waits_in_sigsuspend(program& p) {
    if (wait_for_state(p.pid(), wait_state::sigsuspend, soon))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected it waiting in sigsuspend, it is "
                                       << describe(state_of(p.pid())) << "; so far:\n"
                                       << transcript(p);
}

// Pending for the thread or for the whole process.
bool alarm_pending(pid_t pid) {
    return has_signal(signal_set(pid, "SigPnd").value_or(0) | signal_set(pid, "ShdPnd").value_or(0),
                      SIGALRM);
}

// One cycle on a terminal, its wait ended by a SIGALRM sent by hand.
testing::AssertionResult cycle_by_hand(program& p, bool with_date = true) {
    if (auto waiting = waits_in_sigsuspend(p); !waiting)
        return waiting;
    p.signal(SIGALRM);
    if (with_date)
        return next_lines_are(p, {a_date, voila, finito, comincio});
    return next_lines_are(p, {voila, finito, comincio});
}

// The moment the alarm armed at the start of the current wait comes, since
// the program started: the process is stopped at once, so that it cannot take
// the SIGALRM, and /proc shows the signal pending from the moment it comes.
// Then it goes on.  std::nullopt when no alarm came within 15 s.
std::optional<steady::duration> alarm_moment(program& p) {
    p.signal(SIGSTOP);
    if (!wait_for_state(p.pid(), wait_state::stopped, soon))
        return std::nullopt;
    const bool came = wait_until([&] { return alarm_pending(p.pid()); }, 15s, 1ms);
    const auto at = steady::now() - p.started();
    p.signal(SIGCONT);
    if (!came)
        return std::nullopt;
    return at;
}

// The alarm is alarm(5): it comes five seconds after the call, which lies
// between the two moments given (since the start), and not later than the
// second plus what looking at /proc under load may add.
testing::AssertionResult five_seconds_after(steady::duration came, steady::duration not_before,
                                            steady::duration not_after) {
    constexpr auto slack = 500ms;
    if (came >= not_before + 5s - 20ms && came <= not_after + 5s + slack)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the alarm came " << (came / 1ms) << " ms after the start; alarm(5) was called "
           << "between " << (not_before / 1ms) << " and " << (not_after / 1ms) << " ms";
}

}  // namespace

TEST(Allarme, TheFirstWaitStartsAtOnceAndItsAlarmComesFiveSecondsLater) {
    auto p = program::start("allarme", alarm_options());
    auto first = p.next_line(soon);
    ASSERT_TRUE(first) << transcript(p);
    EXPECT_EQ(first->text, comincio);
    EXPECT_LT(first->at, 3s) << "the first line should come at once";
    ASSERT_TRUE(waits_in_sigsuspend(p));

    const auto came = alarm_moment(p);
    ASSERT_TRUE(came) << "no alarm within 15 s; so far:\n" << transcript(p);
    EXPECT_TRUE(five_seconds_after(*came, 0s, first->at));
    EXPECT_TRUE(next_lines_are(p, {a_date, voila, finito, comincio}));
    EXPECT_TRUE(waits_in_sigsuspend(p));
}

TEST(Allarme, ASigalrmSentByHandActsAsTheAlarm) {
    auto p = program::start("allarme", alarm_options());
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto sent = steady::now();
        ASSERT_TRUE(cycle_by_hand(p));
        // Far less than the five seconds of the program's own alarm.
        EXPECT_LT(steady::now() - sent, 4s) << transcript(p);
    }
}

TEST(Allarme, AfterASigalrmByHandTheNextWaitLastsFiveSecondsFromThen) {
    auto p = program::start("allarme", alarm_options());
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    ASSERT_TRUE(waits_in_sigsuspend(p));
    // Half-way into the first wait: nothing may come meanwhile.
    EXPECT_FALSE(p.next_line(2500ms)) << transcript(p);
    const auto sent = steady::now() - p.started();
    ASSERT_TRUE(cycle_by_hand(p));
    const auto restarted = p.lines().back().at;

    // The first alarm, due about 2.5 s after the restart, was replaced.
    const auto came = alarm_moment(p);
    ASSERT_TRUE(came) << "no alarm within 15 s; so far:\n" << transcript(p);
    EXPECT_TRUE(five_seconds_after(*came, sent, restarted));
    EXPECT_TRUE(next_lines_are(p, {a_date, voila, finito, comincio}));
}

TEST(Allarme, AnAlarmThatComesDuringTheHandlerEndsTheNextWaitAtOnce) {
    // A date of our own that prints a line and then waits at a gate, so the
    // second SIGALRM surely arrives while catcher is still inside system().
    temp_dir tools;
    const fs::path gate = tools.path() / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    {
        std::ofstream script(tools.path() / "date");
        script << "#!/bin/sh\necho 'fake date'\nread word < '" << gate.string() << "'\n";
    }
    fs::permissions(tools.path() / "date", fs::perms::owner_all);
    auto open_gate = [&] {
        // Once the shell waits in its open of the gate, one line lets it go.
        int fd = -1;
        const bool opened = wait_until(
            [&] {
                fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd != -1;
            },
            soon);
        if (opened) {
            EXPECT_EQ(::write(fd, "go\n", 3), 3);
            ::close(fd);
        }
        return opened;
    };

    auto p = program::start(
        "allarme", {.out = output::terminal, .env = {"PATH=" + tools.path().string()}});
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    ASSERT_TRUE(waits_in_sigsuspend(p));
    p.signal(SIGALRM);
    ASSERT_TRUE(next_lines_are(p, {"fake date"}));
    p.signal(SIGALRM);
    ASSERT_TRUE(wait_until([&] { return alarm_pending(p.pid()); }, soon))
        << "the second SIGALRM should wait, blocked, while the handler runs";
    ASSERT_TRUE(open_gate()) << "the fake date never reached its gate";
    // The handler ends whole, then main's lines, then the pending alarm ends
    // the new wait at once.
    ASSERT_TRUE(next_lines_are(p, {voila, finito, comincio, "fake date"}));
    ASSERT_TRUE(open_gate()) << "the fake date never reached its gate";
    EXPECT_TRUE(next_lines_are(p, {voila, finito, comincio}));
    EXPECT_TRUE(waits_in_sigsuspend(p));
    EXPECT_FALSE(alarm_pending(p.pid()));
}

TEST(Allarme, ASignalIgnoredByDefaultDoesNotEndTheWait) {
    auto p = program::start("allarme", alarm_options());
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    ASSERT_TRUE(waits_in_sigsuspend(p));
    p.signal(SIGWINCH);
    p.signal(SIGCHLD);
    // Had either ended the wait, "finito attesa" would come before the date.
    EXPECT_TRUE(cycle_by_hand(p));
}

TEST(Allarme, AnEndingSignalEndsItAtOnceWithNoFinitoAttesa) {
    struct Case {
        const char* name;
        int sig;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = program::start("allarme", alarm_options());
        ASSERT_TRUE(next_lines_are(p, {comincio}));
        ASSERT_TRUE(waits_in_sigsuspend(p));
        const auto sent = steady::now();
        p.signal(c.sig);
        auto status = p.wait_exit(soon);
        ASSERT_TRUE(status) << "still running after " << c.name;
        EXPECT_LT(steady::now() - sent, 3s) << "it should end at once";
        EXPECT_EQ(describe_status(*status), std::string("killed by ") + c.name);
        ASSERT_TRUE(p.read_to_end(soon));
        EXPECT_EQ(p.lines().size(), 1u) << "only the first line was expected:\n" << transcript(p);
    }
}

TEST(Allarme, AStopAcrossTheAlarmRunsTheHandlerOnContinue) {
    auto p = program::start("allarme", alarm_options());
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    ASSERT_TRUE(waits_in_sigsuspend(p));
    p.signal(SIGSTOP);
    ASSERT_TRUE(wait_for_state(p.pid(), wait_state::stopped, soon));
    // The alarm keeps counting while the process is stopped.
    ASSERT_TRUE(wait_until([&] { return alarm_pending(p.pid()); }, 15s))
        << "the alarm never came while it was stopped";
    EXPECT_EQ(state_of(p.pid()), wait_state::stopped);
    const auto continued = steady::now();
    p.signal(SIGCONT);
    ASSERT_TRUE(next_lines_are(p, {a_date}));
    EXPECT_LT(steady::now() - continued, 4s) << "the handler should run on continue";
    EXPECT_TRUE(next_lines_are(p, {voila, finito, comincio}));
}

TEST(Allarme, IntoAFileAShortRunEndedByASignalLeavesOnlyTheDates) {
    auto p = program::start("allarme", alarm_options(output::file));
    constexpr int cycles = 2;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Its own lines stay in its buffer: the wait is what shows a cycle.
        ASSERT_TRUE(waits_in_sigsuspend(p));
        p.signal(SIGALRM);
        ASSERT_TRUE(next_lines_are(p, {a_date}));
    }
    ASSERT_TRUE(waits_in_sigsuspend(p));
    p.signal(SIGINT);
    auto status = p.wait_exit(soon);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "killed by SIGINT");
    ASSERT_TRUE(p.read_to_end(soon));
    EXPECT_EQ(p.lines().size(), static_cast<size_t>(cycles)) << transcript(p);
    for (const line& l : p.lines())
        EXPECT_TRUE(is_date(l.text)) << "only date lines were expected:\n" << transcript(p);
    EXPECT_EQ(p.partial(), "");
}

TEST(Allarme, WithoutDateTheShellComplainsOnStderrAndTheCyclesGoOn) {
    temp_dir nothing;
    auto p = program::start(
        "allarme", {.out = output::terminal, .env = {"PATH=" + nothing.path().string()}});
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    constexpr int cycles = 2;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(cycle_by_hand(p, false));
    }
    int complaints = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            std::istringstream rows(p.errors());
            complaints = 0;
            for (std::string row; std::getline(rows, row);)
                complaints += row.find("date") != std::string::npos;
            return complaints == cycles;
        },
        soon))
        << "expected " << cycles << " complaints about date on stderr, came:\n" << p.errors();
    EXPECT_TRUE(waits_in_sigsuspend(p));
}

// While catcher waits in system() for date, system() has SIGINT and SIGQUIT
// ignored in the program: the signal must still end it, whether it came from
// the terminal to the whole group or to date alone.
struct signal_in_date {
    const char* name;
    int sig;
    bool to_the_group;  // as the terminal's key sends it; otherwise to date alone
};

void PrintTo(const signal_in_date& c, std::ostream* out) { *out << c.name; }

class ASignalWhileDateRuns : public testing::TestWithParam<signal_in_date> {};

TEST_P(ASignalWhileDateRuns, EndsTheProgramByThatSignal) {
    const signal_in_date c = GetParam();
    const std::string signal_name = c.sig == SIGINT ? "SIGINT" : "SIGQUIT";
    temp_dir tools;
    const std::string path = fake_date::slow_first_on_path(tools);
    auto p = program::start("allarme", {.out = output::terminal,
                                        .env = {path},
                                        .before_start = fake_date::no_core_files});
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    ASSERT_TRUE(waits_in_sigsuspend(p));
    p.signal(SIGALRM);
    fake_date::in_date date;
    ASSERT_TRUE(fake_date::waits_in_date(p, "allarme", c.sig, date));
    ASSERT_EQ(date.caller, p.pid()) << "the handler runs date in the program itself";

    if (c.to_the_group)
        p.signal_group(c.sig);
    else
        ::kill(date.date, c.sig);
    const auto ended = p.wait_all(soon);
    ASSERT_FALSE(ended.empty()) << "a process is still there:\n" << fake_date::processes_text(p);
    // date was its shell's to collect, and the shell the program's; the
    // program is ours.
    ASSERT_TRUE(ended.contains(p.pid()));
    EXPECT_EQ(describe_status(ended.at(p.pid())), "killed by " + signal_name);
    ASSERT_TRUE(p.read_to_end(soon));
    for (const line& l : p.lines())
        EXPECT_NE(l.text, voila) << "the handler went on after date:\n" << transcript(p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ASignalWhileDateRuns,
    testing::Values(signal_in_date{"InterruptToTheGroup", SIGINT, true},
                    signal_in_date{"QuitToTheGroup", SIGQUIT, true},
                    // The shell then outlives date and reports it as status 130.
                    signal_in_date{"InterruptToDateAlone", SIGINT, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Allarme, StartedWithTheInterruptIgnoredADateThatReportsOneLeavesTheCyclesGoing) {
    // As a script's background job starts, with SIGINT ignored: the program
    // keeps the action it inherited, so a date reporting an interrupt (exit
    // status 128 + SIGINT, as a shell gives it) ends nothing.
    temp_dir tools;
    const std::string path = fake_date::first_on_path(tools, "echo 'fake date'\nexit 130\n");
    auto p = program::start("allarme", {.out = output::terminal,
                                        .env = {path},
                                        .before_start = [] { std::signal(SIGINT, SIG_IGN); }});
    ASSERT_TRUE(next_lines_are(p, {comincio}));
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(waits_in_sigsuspend(p));
        p.signal(SIGALRM);
        ASSERT_TRUE(next_lines_are(p, {"fake date", voila, finito, comincio}));
    }
    EXPECT_TRUE(waits_in_sigsuspend(p));
}
