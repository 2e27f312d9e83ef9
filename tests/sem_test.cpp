// Checks the pipe semaphore: tokens and blocking, and the failure reports with their exit status.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"
#include "sem/sem.hpp"

using namespace observe;
using program_text::text_of;

namespace {

// The two name sets behave alike but for the text of the wait's failure.
struct name_set {
    const char* name;
    void (*take)(sem::semaforo);
    void (*put)(sem::semaforo);
    const char* wait_failure;
};

void PrintTo(const name_set& set, std::ostream* os) { *os << set.name; }

const name_set upper{"WAIT_SIGNAL", sem::WAIT, sem::SIGNAL, "ERRORE : WAIT\n"};
const name_set lower{"wait_signal", sem::wait, sem::signal, "ERRORE : wait\n"};
const name_set both_sets[] = {upper, lower};

// A semaphore made by the test process; children made afterwards share it.
struct shared_sem {
    sem::semaforo s = sem::make_sem();
    shared_sem() = default;
    shared_sem(const shared_sem&) = delete;
    shared_sem& operator=(const shared_sem&) = delete;
    ~shared_sem() {
        close(s[0]);
        close(s[1]);
        std::free(s);
    }
};

void say(const char* text) {
    // Straight to the descriptor: the test reads it while the child is blocked.
    (void)!write(STDOUT_FILENO, text, std::char_traits<char>::length(text));
}

}  // namespace

TEST(PipeSemaphore, ANewSemaphoreHoldsNoToken) {
    const auto fresh = sem::make_sem();
    ASSERT_NE(fresh, nullptr);
    // The pipe is there and empty: a read that may not block finds nothing.
    const int flags = fcntl(fresh[0], F_GETFL);
    ASSERT_NE(flags, -1);
    ASSERT_EQ(fcntl(fresh[0], F_SETFL, flags | O_NONBLOCK), 0);
    char byte;
    EXPECT_EQ(read(fresh[0], &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fresh[0]);
    close(fresh[1]);
    std::free(fresh);
}

// n signals, then some waits: the first n waits return at once, the next one
// blocks until somebody signals.
struct counting_case {
    const char* name;
    int signals;
    int waits;
};

void PrintTo(const counting_case& c, std::ostream* os) { *os << c.name; }

class Counting : public testing::TestWithParam<std::tuple<name_set, counting_case>> {};

TEST_P(Counting, WaitsTakeTheTokensThatWerePutAndBlockWhenNoneIsLeft) {
    const auto& [set, c] = GetParam();
    shared_sem sem;
    auto child = program::run([&, set = set, c = c] {
        for (int k = 0; k < c.signals; ++k)
            set.put(sem.s);
        for (int k = 0; k < c.waits; ++k) {
            set.take(sem.s);
            say("took\n");
        }
    });
    const int returned = std::min(c.signals, c.waits);
    for (int k = 0; k < returned; ++k)
        ASSERT_TRUE(child.next_line(10s)) << "wait " << k << " should return at once";
    if (c.waits > c.signals) {
        ASSERT_TRUE(wait_for_state(child.pid(), wait_state::pipe_read, 10s))
            << describe(state_of(child.pid()));
        EXPECT_EQ(child.lines().size(), static_cast<size_t>(returned));
        set.put(sem.s);  // the one token that lets the last wait return
        EXPECT_TRUE(child.next_line(10s));
    }
    auto status = child.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "exited 0") << child.errors();
    EXPECT_EQ(child.lines().size(), static_cast<size_t>(c.waits));
}

const counting_case counting_cases[] = {
    {"NewSemaphoreBlocks", 0, 1},
    {"SignalBeforeWait", 1, 1},
    {"ThreeSignalsFourWaits", 3, 4},
};

INSTANTIATE_TEST_SUITE_P(
    Tokens, Counting, testing::Combine(testing::ValuesIn(both_sets), testing::ValuesIn(counting_cases)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(PipeSemaphore, AFullPipeBlocksTheNextSignalUntilWaitsMakeRoom) {
    shared_sem sem;
    const int capacity = fcntl(sem.s[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    auto child = program::run([&] {
        for (int k = 0; k < capacity; ++k)
            sem::SIGNAL(sem.s);
        say("full\n");
        sem::SIGNAL(sem.s);
        say("one more\n");
    });
    auto full = child.next_line(20s);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text, "full");
    ASSERT_TRUE(wait_for_state(child.pid(), wait_state::pipe_write, 10s))
        << describe(state_of(child.pid()));
    EXPECT_EQ(child.lines().size(), 1u);
    // Linux gives a blocked writer room a page at a time, not a byte at a
    // time: take tokens until the signal goes through.
    int waits = 0;
    std::optional<line> more;
    while (!more && waits < capacity) {
        sem::WAIT(sem.s);
        ++waits;
        more = child.next_line(waits % 512 == 0 ? 100ms : 0ms);
    }
    if (!more)
        more = child.next_line(10s);
    ASSERT_TRUE(more) << "the blocked signal never went through after " << waits << " waits";
    EXPECT_EQ(more->text, "one more");
    auto status = child.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "exited 0");
    // No token lost or made up: what is left is what was put less what was taken.
    ASSERT_EQ(fcntl(sem.s[0], F_SETFL, fcntl(sem.s[0], F_GETFL) | O_NONBLOCK), 0);
    int left = 0;
    for (char byte; read(sem.s[0], &byte, 1) == 1; ++left)
        EXPECT_EQ(byte, 's');
    EXPECT_EQ(left, capacity + 1 - waits);
}

// The failure paths end the process through exit, so they run in a small
// program of their own.
struct failure_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::string output;  // what the exit writes out of the stdout buffer
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class Failures : public testing::TestWithParam<failure_case> {};

TEST_P(Failures, AreReportedOnStandardErrorWithStatusOne) {
    const failure_case& c = GetParam();
    auto probe = program::start("sem_probe", {.args = c.args, .env = {"ASAN_OPTIONS=detect_leaks=0"}});
    if (c.args[0] == "interrupted-wait") {
        ASSERT_TRUE(wait_for_state(probe.pid(), wait_state::pipe_read, 10s))
            << describe(state_of(probe.pid()));
        probe.signal(SIGUSR1);
    }
    auto status = probe.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "exited 1");
    EXPECT_EQ(probe.errors_to_end(10s), c.message);
    ASSERT_TRUE(probe.read_to_end(10s));
    EXPECT_EQ(text_of(probe), c.output);
}

const failure_case failure_cases[] = {
    {"InterruptedWAIT", {"interrupted-wait", "WAIT"}, "ERRORE : WAIT\n", "pending"},
    {"InterruptedWait", {"interrupted-wait", "wait"}, "ERRORE : wait\n", "pending"},
    // End of file is no token: a wait that met it and went on would count one.
    {"WAITAtEndOfFile", {"wait-at-end-of-file", "WAIT"}, "ERRORE : WAIT\n", "pending"},
    {"WaitAtEndOfFile", {"wait-at-end-of-file", "wait"}, "ERRORE : wait\n", "pending"},
    {"SIGNALWithoutReader", {"signal-without-reader", "SIGNAL"}, "ERRORE : signal\n", ""},
    {"SignalWithoutReader", {"signal-without-reader", "signal"}, "ERRORE : signal\n", ""},
    {"MakeSemWithoutDescriptors", {"make-sem-without-descriptors"}, "ERRORE : make_sem\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Semaphore, Failures, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });
