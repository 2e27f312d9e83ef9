// Checks the programs that give up when a fork fails: the report, the status, and no process left behind.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"

using namespace observe;
using program_text::text_of;

namespace {

struct fork_case {
    const char* name;
    const char* program;
    int processes;  // the program may have this many: the fork after them fails
};

void PrintTo(const fork_case& c, std::ostream* os) { *os << c.name; }

const fork_case fork_cases[] = {
    {"WakerAlarmFirstForkWorker0", "waker_alarm", 1},
    {"WakerAlarmSecondForkWorker1", "waker_alarm", 2},
    {"WakerAlarmThirdForkTheTicker", "waker_alarm", 3},
    {"WakerSleepFirstForkWorker0", "waker_sleep", 1},
    {"WakerSleepSecondForkWorker1", "waker_sleep", 2},
    // A lone parent would hand its turn to nobody and wait for ever.
    {"PingpongTheChild", "pingpong", 1},
};

class FailedFork : public testing::TestWithParam<fork_case> {};

// The children made so far are ended and collected; nothing was printed.
TEST_P(FailedFork, IsReportedAndLeavesNoProcessBehind) {
    if (auto why = process_limit_unavailable())
        GTEST_SKIP() << *why;
    const fork_case& c = GetParam();
    auto p = program::start(c.program, {.before_start = limit_processes(c.processes)});
    const auto status = p.wait_exit(20s);
    ASSERT_TRUE(status) << "the program should end by itself";
    EXPECT_EQ(describe_status(*status), "exited 1");
    EXPECT_EQ(p.errors_to_end(10s), "ERRORE : fork\n");
    EXPECT_TRUE(p.processes().empty()) << "a child was left behind";
    ASSERT_TRUE(p.read_to_end(10s));
    EXPECT_EQ(text_of(p), "") << "it printed something";
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedFork, testing::ValuesIn(fork_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
