// Checks waker_sleep from outside: first wake-ups, the output, stops, kills, Ctrl-C.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"
#include "tests/fake_date.hpp"

using namespace observe;
using program_text::transcript;
namespace fs = std::filesystem;

namespace {

constexpr auto first_wake_ups = 15s;  // ticks 5 and 7, with room for a loaded machine

// The worker's text and, straight after it, the line that date printed.
std::optional<pid_t> worker_line(const std::string& text) {
    static const std::regex shape("^Sono il processo ([0-9]+)(.+)$");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(m[1]));
}

// The two workers: the dispatcher's children, blocked waiting for a token.
std::vector<pid_t> idle_workers(const program& p) {
    std::vector<pid_t> found;
    for (const auto& c : children_of(p.pid()))
        if (state_of(c) == wait_state::pipe_read)
            found.push_back(c.pid);
    return found;
}

}  // namespace

TEST(WakerSleep, WakesTask0OnTick5AndTask1OnTick7OnATerminal) {
    auto p = program::start("waker_sleep", {.out = output::terminal});
    ASSERT_TRUE(wait_until([&] { return idle_workers(p).size() == 2; }, 10s))
        << "both workers should wait in a pipe read before their first token";
    const auto workers = idle_workers(p);

    auto first = p.next_line(first_wake_ups);
    ASSERT_TRUE(first) << transcript(p);
    EXPECT_EQ(first->text, "SVEGLIO il processo 0 al tempo 5");
    // Ticks 1 to 4 print nothing: the first line comes with the fifth second.
    EXPECT_GE(first->at, 4s) << transcript(p);

    auto text0 = p.next_line(10s);
    ASSERT_TRUE(text0) << transcript(p);
    auto pid0 = worker_line(text0->text);
    ASSERT_TRUE(pid0) << "the worker's text should stand right before its date: " << text0->text;
    EXPECT_NE(std::find(workers.begin(), workers.end(), *pid0), workers.end())
        << *pid0 << " is not a worker of this run";

    auto second = p.next_line(10s);
    ASSERT_TRUE(second) << transcript(p);
    EXPECT_EQ(second->text, "SVEGLIO il processo 1 al tempo 7");
    EXPECT_GE(second->at - first->at, 1s) << transcript(p);

    auto text1 = p.next_line(10s);
    ASSERT_TRUE(text1) << transcript(p);
    auto pid1 = worker_line(text1->text);
    ASSERT_TRUE(pid1) << text1->text;
    EXPECT_NE(*pid1, *pid0) << "task 1 has a worker of its own";
    EXPECT_NE(std::find(workers.begin(), workers.end(), *pid1), workers.end());

    // Back to their reads once date has run.  The ticks between wake-ups
    // print nothing: the next line is the wake-up of tick 10.
    EXPECT_TRUE(wait_until([&] { return idle_workers(p).size() == 2; }, 10s));
    auto third = p.next_line(10s);
    ASSERT_TRUE(third) << transcript(p);
    EXPECT_EQ(third->text, "SVEGLIO il processo 0 al tempo 10") << transcript(p);
    EXPECT_EQ(p.errors(), "");
}

TEST(WakerSleep, TheWorkersTextStandsBeforeItsDateAlsoInAFile) {
    auto p = program::start("waker_sleep", {.out = output::file});
    auto text = p.line_containing("Sono il processo", first_wake_ups);
    ASSERT_TRUE(text) << transcript(p);
    EXPECT_TRUE(worker_line(text->text)) << text->text;
    // The dispatcher's messages keep the default buffering: in a file they
    // wait in its buffer, so none of them is there yet.
    for (const line& l : p.lines())
        EXPECT_EQ(l.text.find("SVEGLIO"), std::string::npos) << transcript(p);
}

TEST(WakerSleep, AKilledWorkerDoesNotStopTheDispatcher) {
    auto p = program::start("waker_sleep", {.out = output::terminal});
    ASSERT_TRUE(wait_until([&] { return idle_workers(p).size() == 2; }, 10s));
    const auto workers = idle_workers(p);
    // Worker 0 is made first, so it has the lower pid unless pids wrapped.
    const pid_t worker0 = std::min(workers[0], workers[1]);
    const pid_t worker1 = std::max(workers[0], workers[1]);
    ASSERT_EQ(kill(worker0, SIGKILL), 0);

    auto wake0 = p.next_line(first_wake_ups);
    ASSERT_TRUE(wake0) << transcript(p);
    EXPECT_EQ(wake0->text, "SVEGLIO il processo 0 al tempo 5");
    auto wake1 = p.next_line(10s);
    ASSERT_TRUE(wake1) << transcript(p);
    EXPECT_EQ(wake1->text, "SVEGLIO il processo 1 al tempo 7") << "nobody ran for task 0";
    auto text1 = p.next_line(10s);
    ASSERT_TRUE(text1) << transcript(p);
    EXPECT_EQ(worker_line(text1->text), std::optional<pid_t>(worker1)) << text1->text;
    EXPECT_EQ(state_of(worker0), wait_state::zombie) << "nobody collects the dead worker";
    EXPECT_EQ(p.errors(), "");
}

TEST(WakerSleep, AStoppedDispatcherDelaysTheScheduleWithNoBurstAfterwards) {
    auto p = program::start("waker_sleep", {.out = output::terminal});
    auto tick5 = p.line_containing("SVEGLIO il processo 0 al tempo 5", first_wake_ups);
    ASSERT_TRUE(tick5) << transcript(p);

    constexpr auto held = 3s;
    p.signal(SIGSTOP);
    ASSERT_TRUE(wait_for_state(p.pid(), wait_state::stopped, 10s));
    const auto stopped_at = steady::now();
    // The stop itself is what is measured here, not a way to order events.
    std::this_thread::sleep_for(held);
    p.signal(SIGCONT);
    const auto held_for = steady::now() - stopped_at;

    auto tick7 = p.line_containing("SVEGLIO il processo 1 al tempo 7", 15s);
    ASSERT_TRUE(tick7) << transcript(p);
    auto tick10 = p.line_containing("SVEGLIO il processo 0 al tempo 10", 15s);
    ASSERT_TRUE(tick10) << transcript(p);
    // Two ticks from 5 to 7, plus the stop less the one sleep it may cut short.
    EXPECT_GE(tick7->at - tick5->at, 2s + held_for - 1500ms) << transcript(p);
    // Three ticks from 7 to 10: the time lost is not made up in a burst.
    EXPECT_GE(tick10->at - tick7->at, 2s) << transcript(p);
}

// The terminal's interrupt and quit keys reach every process of the group,
// also while a worker waits in system() for date, where system() has them
// ignored in the worker.
struct group_signal {
    const char* name;
    int sig;
};

void PrintTo(const group_signal& c, std::ostream* out) { *out << c.name; }

class ASignalToTheGroupWhileDateRuns : public testing::TestWithParam<group_signal> {};

TEST_P(ASignalToTheGroupWhileDateRuns, EndsEveryProcessByThatSignal) {
    const group_signal c = GetParam();
    temp_dir tools;
    auto p = program::start("waker_sleep",
                            {.out = output::terminal,
                             .env = {fake_date::slow_first_on_path(tools)},
                             .before_start = fake_date::no_core_files});
    ASSERT_TRUE(p.line_containing("SVEGLIO il processo 0 al tempo 5", first_wake_ups))
        << transcript(p);
    fake_date::in_date date;
    ASSERT_TRUE(fake_date::waits_in_date(p, "waker_sleep", c.sig, date));
    const pid_t worker = date.caller;
    std::vector<pid_t> own;
    for (const proc_info& m : p.processes())
        if (m.comm == "waker_sleep")
            own.push_back(m.pid);
    ASSERT_EQ(own.size(), 3u) << "a dispatcher and two workers:\n" << fake_date::processes_text(p);

    p.signal_group(c.sig);
    const auto ended = p.wait_all(10s);
    ASSERT_FALSE(ended.empty()) << "a process of the group is still there:\n" << fake_date::processes_text(p);
    for (pid_t pid : own) {
        SCOPED_TRACE(pid == worker ? "the worker in date" : "another process of the program");
        auto status = ended.find(pid);
        ASSERT_NE(status, ended.end()) << pid << " was not collected";
        EXPECT_EQ(describe_status(status->second), std::string("killed by ") + c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ASignalToTheGroupWhileDateRuns,
                         testing::Values(group_signal{"SIGINT", SIGINT},
                                         group_signal{"SIGQUIT", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name + 3); });
