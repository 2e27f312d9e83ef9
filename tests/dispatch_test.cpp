// Checks the scheduler's dispatch step: which ticks wake which task, the order, one token each.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "observe/observe.hpp"

using namespace observe;

namespace {

// What one step wrote: its messages, each followed by its token, then the
// driver's "after" line.
struct step {
    std::string written;  // messages and tokens
    std::string after;    // "after T: D0 D1"
};

std::vector<step> run_steps(int tempo, int d0, int d1, int ticks) {
    auto driver = program::start(
        "dispatch_driver",
        {.args = {std::to_string(tempo), std::to_string(d0), std::to_string(d1),
                  std::to_string(ticks)}});
    EXPECT_TRUE(driver.read_to_end(30s));
    auto status = driver.wait_exit(10s);
    EXPECT_TRUE(status && describe_status(*status) == "exited 0") << driver.errors();
    std::vector<step> steps;
    std::string written;
    for (const line& l : driver.lines()) {
        // A token has no line end: it stands at the start of the next line.
        std::string text = l.text;
        while (!text.empty() && text[0] == 's') {
            written += 's';
            text.erase(0, 1);
        }
        if (text.rfind("after ", 0) == 0) {
            steps.push_back({written, text});
            written.clear();
        } else {
            written += text + '\n';
        }
    }
    return steps;
}

std::string wake(int task, int tempo) {
    return "SVEGLIO il processo " + std::to_string(task) + " al tempo " + std::to_string(tempo) +
           "\ns";
}

}  // namespace

TEST(DispatchStep, WakesTheTasksOfTheTableUpToTick35) {
    struct wake_up {
        int tick;
        std::vector<int> tasks;
        int deadline0;
        int deadline1;
    };
    const wake_up table[] = {
        {5, {0}, 10, 7},      {7, {1}, 10, 14},     {10, {0}, 15, 14},
        {14, {1}, 15, 21},    {15, {0}, 20, 21},    {20, {0}, 25, 21},
        {21, {1}, 25, 28},    {25, {0}, 30, 28},    {28, {1}, 30, 35},
        {30, {0}, 35, 35},    {35, {0, 1}, 40, 42},
    };
    const auto steps = run_steps(0, 5, 7, 35);
    ASSERT_EQ(steps.size(), 35u);
    size_t next = 0;
    for (int tick = 1; tick <= 35; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        const step& got = steps[static_cast<size_t>(tick - 1)];
        EXPECT_EQ(got.after.substr(0, got.after.find(':')), "after " + std::to_string(tick));
        if (next < std::size(table) && table[next].tick == tick) {
            std::string expected;
            for (int task : table[next].tasks)
                expected += wake(task, tick);
            // On tick 35 task 0's message and token come before task 1's.
            EXPECT_EQ(got.written, expected);
            EXPECT_EQ(got.after, "after " + std::to_string(tick) + ": " +
                                     std::to_string(table[next].deadline0) + " " +
                                     std::to_string(table[next].deadline1));
            ++next;
        } else {
            EXPECT_EQ(got.written, "") << "no task is due on this tick";
        }
    }
    EXPECT_EQ(next, std::size(table));
}

TEST(DispatchStep, KeepsThePeriodsAcrossTheEndOfTheIntRange) {
    // Task 0 due in 3 ticks, task 1 in 6, with the end of the range in between.
    const int start = INT_MAX - 10;
    const int ticks = 40;
    const auto steps = run_steps(start, start + 3, start + 6, ticks);
    ASSERT_EQ(steps.size(), static_cast<size_t>(ticks));
    std::vector<int> woke0, woke1;
    for (int n = 1; n <= ticks; ++n) {
        const std::string& w = steps[static_cast<size_t>(n - 1)].written;
        const int tempo = static_cast<int>(static_cast<unsigned>(start) + static_cast<unsigned>(n));
        if (w.find(wake(0, tempo)) != std::string::npos)
            woke0.push_back(n);
        if (w.find(wake(1, tempo)) != std::string::npos)
            woke1.push_back(n);
    }
    EXPECT_EQ(woke0, (std::vector<int>{3, 8, 13, 18, 23, 28, 33, 38}));
    EXPECT_EQ(woke1, (std::vector<int>{6, 13, 20, 27, 34}));
}
