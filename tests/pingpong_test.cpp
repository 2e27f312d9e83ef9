// Checks pingpong from outside: the lines of each exchange and their timing, both processes blocked in between, the lone survivor.
#include <algorithm>
#include <csignal>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"

using namespace observe;
using program_text::text_of;

namespace {

// The parent sleeps ten seconds before each exchange.  "About ten seconds",
// measured between lines as this process reads them, on a loaded machine.
constexpr auto shortest_period = 8s;
constexpr auto longest_period = 20s;
// Lines printed one right after the other.
constexpr auto at_once = 3s;
constexpr auto state_timeout = 5s;

double seconds(steady::duration d) { return std::chrono::duration<double>(d).count(); }

// The one process of the group other than the parent.
std::optional<pid_t> child_of(const program& p) {
    std::optional<pid_t> child;
    wait_until(
        [&] {
            for (const proc_info& m : p.processes())
                if (m.pid != p.pid())
                    child = m.pid;
            return child.has_value();
        },
        state_timeout);
    return child;
}

// Between exchanges: the child blocked reading s1, the parent asleep.
void expect_waiting_phase(pid_t parent, pid_t child, const std::string& when) {
    EXPECT_TRUE(wait_for_state(child, wait_state::pipe_read, state_timeout))
        << when << ": the child should be blocked in a pipe read, is "
        << describe(state_of(child));
    EXPECT_TRUE(wait_for_state(parent, wait_state::sleeping, state_timeout))
        << when << ": the parent should be asleep, is " << describe(state_of(parent));
}

struct output_case {
    const char* name;
    output out;
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

const output_case both_outputs[] = {{"Terminal", output::terminal}, {"Pipe", output::pipe}};

class PingPong : public testing::TestWithParam<output_case> {};

TEST_P(PingPong, TwoExchangesTenSecondsApart) {
    auto p = program::start("pingpong", {.out = GetParam().out});
    const auto first = p.next_line(at_once);
    ASSERT_TRUE(first) << "expected \"sono il figlio\" at once, got: " << text_of(p);
    ASSERT_EQ(first->text, "sono il figlio");
    const auto child = child_of(p);
    ASSERT_TRUE(child) << "no child found";
    expect_waiting_phase(p.pid(), *child, "before the first exchange");

    // The parent's sleep starts after the fork, and again after its answer line.
    steady::duration sleep_began = first->at;
    for (int k = 0; k < 2; ++k) {
        const std::string number = std::to_string(k);
        SCOPED_TRACE("exchange " + number);

        const auto padre = p.next_line(longest_period + at_once);
        ASSERT_TRUE(padre) << "no exchange within " << seconds(longest_period) << " s; so far:\n"
                           << text_of(p);
        EXPECT_EQ(padre->text, "sono il padre") << text_of(p);
        const auto silence = padre->at - sleep_began;
        EXPECT_GE(silence, shortest_period) << "silent for " << seconds(silence) << " s only";
        EXPECT_LE(silence, longest_period) << "silent for " << seconds(silence) << " s";

        const auto da_padre = p.next_line(at_once);
        ASSERT_TRUE(da_padre) << text_of(p);
        EXPECT_EQ(da_padre->text, "ricevuto da padre " + number) << text_of(p);

        // The child's next round and the parent's answer run side by side.
        const auto third = p.next_line(at_once);
        const auto fourth = p.next_line(at_once);
        ASSERT_TRUE(third && fourth) << text_of(p);
        const std::multiset<std::string> got{third->text, fourth->text};
        const std::multiset<std::string> expected{"sono il figlio", "ricevuto risposta " + number};
        EXPECT_EQ(got, expected) << text_of(p);
        EXPECT_LE(fourth->at - padre->at, at_once)
            << "the lines of one exchange should come together\n" << text_of(p);

        sleep_began = third->text == "sono il figlio" ? fourth->at : third->at;
        expect_waiting_phase(p.pid(), *child, "after exchange " + number);
    }
    EXPECT_EQ(p.errors(), "");
    EXPECT_EQ(p.partial(), "") << "no text beyond whole lines expected";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PingPong, testing::ValuesIn(both_outputs),
                         [](const auto& info) { return std::string(info.param.name); });

enum class killed { child, parent };

void PrintTo(killed k, std::ostream* os) { *os << (k == killed::child ? "child" : "parent"); }

class PingPongAlone : public testing::TestWithParam<killed> {};

// Each process holds the write end of the pipe it reads, so the survivor
// never meets end of file: it blocks in its next wait and stays there.
TEST_P(PingPongAlone, TheOtherBlocksForEver) {
    auto p = program::start("pingpong", {.out = output::pipe});
    const auto first = p.next_line(at_once);
    ASSERT_TRUE(first && first->text == "sono il figlio") << text_of(p);
    const auto child = child_of(p);
    ASSERT_TRUE(child) << "no child found";
    expect_waiting_phase(p.pid(), *child, "before the kill");

    pid_t survivor = 0;
    if (GetParam() == killed::child) {
        ASSERT_EQ(kill(*child, SIGKILL), 0);
        // Nobody collects it.
        EXPECT_TRUE(wait_for_state(*child, wait_state::zombie, state_timeout))
            << "the killed child is " << describe(state_of(*child));
        // The parent wakes, hands over the turn to nobody and waits for an answer.
        const auto padre = p.next_line(longest_period + at_once);
        ASSERT_TRUE(padre) << text_of(p);
        EXPECT_EQ(padre->text, "sono il padre");
        survivor = p.pid();
    } else {
        p.signal(SIGKILL);
        const auto status = p.wait_exit(state_timeout);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), "killed by SIGKILL");
        survivor = *child;
    }
    EXPECT_TRUE(wait_for_state(survivor, wait_state::pipe_read, state_timeout))
        << "the survivor should be blocked in a pipe read, is " << describe(state_of(survivor));

    // Past the moment of the next exchange nothing comes, and nobody leaves.
    const auto quiet_until = first->at + longest_period;
    const auto more = p.next_line(std::max<steady::duration>(
        quiet_until - (steady::now() - p.started()), at_once));
    EXPECT_FALSE(more) << "expected silence, got: " << text_of(p);
    EXPECT_EQ(state_of(survivor), wait_state::pipe_read)
        << "the survivor is " << describe(state_of(survivor));
    EXPECT_EQ(p.errors(), "") << "a wait that gave up would say so";
}

INSTANTIATE_TEST_SUITE_P(Killed, PingPongAlone, testing::Values(killed::child, killed::parent),
                         [](const auto& info) {
                             return std::string(info.param == killed::child ? "Child" : "Parent");
                         });

}  // namespace
