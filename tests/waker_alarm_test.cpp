// Checks waker_alarm from outside: ticker, schedule, queued ticks, deaths, Ctrl-C.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "observe/trace.hpp"
#include "tests/fake_date.hpp"

using namespace observe;
namespace fs = std::filesystem;

namespace {

// For anything that comes at once or within a tick, on a loaded machine too.
constexpr auto patience = 10s;

// ---------------------------------------------------------------- the schedule

struct wake_up {
    int tempo;
    int task;
    friend bool operator==(const wake_up&, const wake_up&) = default;
};

// The wake-ups up to tick 35, as the schedule's own table lists them.
constexpr wake_up table_to_35[] = {
    {5, 0},  {7, 1},  {10, 0}, {14, 1}, {15, 0}, {20, 0},
    {21, 1}, {25, 0}, {28, 1}, {30, 0}, {35, 0}, {35, 1},
};

// Task 0 every 5 ticks, task 1 every 7; on a tick due for both, task 0 first.
std::vector<wake_up> due_up_to(int tick) {
    std::vector<wake_up> due;
    for (int t = 1; t <= tick; ++t) {
        if (t % 5 == 0)
            due.push_back({t, 0});
        if (t % 7 == 0)
            due.push_back({t, 1});
    }
    return due;
}

void PrintTo(const wake_up& w, std::ostream* out) {
    *out << "(tick " << w.tempo << ", task " << w.task << ")";
}

std::string show(const std::vector<wake_up>& list) {
    std::ostringstream text;
    for (const wake_up& w : list)
        text << " (tick " << w.tempo << ", task " << w.task << ")";
    return list.empty() ? " none" : text.str();
}

// ---------------------------------------------------------------- the terminal

// What the program wrote on its terminal, taken apart line by line.  A
// worker's text has no line end, so it runs on into whatever is written next,
// date's line as a rule: "Sono il processo 1234tick" is a worker's text
// followed by a tick.
class transcript {
public:
    struct seen_wake_up {
        wake_up what;
        int ticks_before;  // "tick" lines read before this one
    };

    explicit transcript(program& p) : p_(p) {}

    // Reads lines until done() holds; false if the timeout passes first.
    bool read_until(const std::function<bool()>& done, steady::duration timeout) {
        const auto deadline = steady::now() + timeout;
        while (!done()) {
            auto l = p_.next_line(deadline - steady::now());
            if (!l)
                return false;
            take(l->text);
        }
        return true;
    }

    int ticks() const { return ticks_; }
    const std::vector<seen_wake_up>& seen() const { return seen_; }
    std::vector<wake_up> wake_ups() const {
        std::vector<wake_up> list;
        for (const auto& s : seen_)
            list.push_back(s.what);
        return list;
    }
    int wake_ups_of(int task) const {
        return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                              [&](const auto& s) { return s.what.task == task; }));
    }
    int runs_of(pid_t worker) const {
        auto found = runs_.find(worker);
        return found == runs_.end() ? 0 : found->second;
    }
    const std::map<pid_t, int>& runs() const { return runs_; }
    // Lines that are no tick, wake-up or worker text but hold a piece of one.
    const std::vector<std::string>& mangled() const { return mangled_; }

    // Everything read so far, for failure messages.
    std::string text() const {
        std::string all;
        for (const line& l : p_.lines())
            all += "  " + l.text + "\n";
        if (!p_.partial().empty())
            all += "  " + p_.partial() + " (no line end yet)\n";
        return all.empty() ? "  (nothing)\n" : all;
    }

private:
    void take(std::string_view rest) {
        constexpr std::string_view worker_text = "Sono il processo ";
        while (rest.starts_with(worker_text)) {
            rest.remove_prefix(worker_text.size());
            pid_t pid = 0;
            auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
            if (error != std::errc()) {
                mangled_.push_back(std::string(rest));
                return;
            }
            ++runs_[pid];
            rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        }
        if (rest == "tick") {
            ++ticks_;
        } else if (auto w = parse_wake_up(rest)) {
            seen_.push_back({*w, ticks_});
        } else if (rest.find("tick") != std::string_view::npos ||
                   rest.find("SVEGLIO") != std::string_view::npos ||
                   rest.find("Sono") != std::string_view::npos) {
            mangled_.push_back(std::string(rest));
        }
        // Anything else is a line of date.
    }

    static std::optional<wake_up> parse_wake_up(std::string_view text) {
        const std::string copy(text);
        wake_up w{};
        if (std::sscanf(copy.c_str(), "SVEGLIO il processo %d al tempo %d", &w.task, &w.tempo) != 2)
            return std::nullopt;
        char again[64];
        std::snprintf(again, sizeof again, "SVEGLIO il processo %d al tempo %d", w.task, w.tempo);
        if (copy != again)
            return std::nullopt;
        return w;
    }

    program& p_;
    int ticks_ = 0;
    std::vector<seen_wake_up> seen_;
    std::map<pid_t, int> runs_;
    std::vector<std::string> mangled_;
};

// ---------------------------------------------------------------- /proc

// The descriptor that a process blocked in read is reading, from /proc/PID/syscall.
std::optional<int> descriptor_read(pid_t pid) {
    const auto call = proc_file(pid, "syscall");
    long number = -1;
    unsigned long fd = 0;
    if (!call || std::sscanf(call->c_str(), "%ld %lx", &number, &fd) != 2 || number != SYS_read)
        return std::nullopt;
    return static_cast<int>(fd);
}

// How a zombie ended, in the form waitpid would give it: field 52 of /proc/PID/stat.
std::optional<int> zombie_status(pid_t pid) {
    const auto stat = proc_file(pid, "stat");
    // The command name may hold spaces: the fields start after the last ')', at field 3.
    const auto close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 52)
            return std::stoi(field);
    return std::nullopt;
}

std::string describe_process(pid_t pid) {
    return std::to_string(pid) + " is " + std::string(describe(state_of(pid)));
}

// ---------------------------------------------------------------- the fixture

class WakerAlarm : public ::testing::Test {
protected:
    // Starts the program on a terminal, so that every line is written out as
    // it is printed, and tells its four processes apart.
    void start(std::vector<std::string> env = {}, std::function<void()> before_start = {}) {
        expect_whole_lines();
        log_.reset();
        env.push_back("LC_ALL=C");
        p_.emplace(program::start("waker_alarm", {.out = output::terminal,
                                                  .env = std::move(env),
                                                  .before_start = std::move(before_start)}));
        log_.emplace(*p_);
        dispatcher_ = p_->pid();
        // The ticker is the child waiting in sigsuspend; the workers and the
        // dispatcher wait in a pipe read.
        std::vector<pid_t> workers;
        const bool found = wait_until(
            [&] {
                workers.clear();
                ticker_ = 0;
                auto children = children_of(dispatcher_);
                if (children.size() != 3 || state_of(dispatcher_) != wait_state::pipe_read)
                    return false;
                for (const proc_info& c : children) {
                    const wait_state s = state_of(c);
                    if (s == wait_state::sigsuspend)
                        ticker_ = c.pid;
                    else if (s == wait_state::pipe_read)
                        workers.push_back(c.pid);
                }
                return ticker_ != 0 && workers.size() == 2;
            },
            patience);
        ASSERT_TRUE(found) << "expected a dispatcher and two workers in a pipe read and a ticker "
                              "in sigsuspend, found:\n"
                           << processes_text();
        // Worker k reads psem[k]; the semaphores were made clock first, so
        // the lower descriptor belongs to the earlier one.
        const auto clock_end = descriptor_read(dispatcher_);
        const auto first = descriptor_read(workers[0]);
        const auto second = descriptor_read(workers[1]);
        ASSERT_TRUE(clock_end && first && second) << processes_text();
        EXPECT_LT(*clock_end, std::min(*first, *second))
            << "clock should be the first semaphore made";
        workers_ = *first < *second ? std::array{workers[0], workers[1]}
                                    : std::array{workers[1], workers[0]};
    }

    void TearDown() override { expect_whole_lines(); }

    // Every line the program wrote reached the terminal whole.
    void expect_whole_lines() {
        if (log_) {
            EXPECT_TRUE(log_->mangled().empty()) << "lines broken up:\n" << log_->text();
        }
    }

    transcript& log() { return *log_; }
    program& prog() { return *p_; }

    // One SIGALRM to the ticker, and its "tick" line.  Standard signals do not
    // queue: the next one goes only after this one has had its effect.
    ::testing::AssertionResult tick() {
        const int before = log().ticks();
        ::kill(ticker_, SIGALRM);
        if (log().read_until([&] { return log().ticks() > before; }, patience))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "expected a \"tick\" line after SIGALRM to the ticker " << ticker_
               << " (" << describe(state_of(ticker_)) << "), the terminal showed:\n"
               << log().text();
    }

    // Drives the ticker until the terminal has shown n ticks.  The ticker's own
    // alarm may add one here and there: what counts is the lines.
    ::testing::AssertionResult tick_until(int n) {
        while (log().ticks() < n)
            if (auto result = tick(); !result)
                return result;
        return ::testing::AssertionSuccess();
    }

    // Reads on until every wake-up due up to the ticks shown so far has come
    // and every woken worker has had its run.
    ::testing::AssertionResult schedule_caught_up() {
        auto done = [&] {
            const auto due = due_up_to(log().ticks());
            return log().seen().size() >= due.size() &&
                   log().runs_of(workers_[0]) == log().wake_ups_of(0) &&
                   log().runs_of(workers_[1]) == log().wake_ups_of(1);
        };
        if (log().read_until(done, patience))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "after " << log().ticks() << " ticks expected the wake-ups"
               << show(due_up_to(log().ticks())) << " and one run of the worker for each; saw"
               << show(log().wake_ups()) << ", runs of worker 0: " << log().runs_of(workers_[0])
               << ", of worker 1: " << log().runs_of(workers_[1]) << "; the terminal showed:\n"
               << log().text();
    }

    std::string processes_text() const { return fake_date::processes_text(*p_); }

    std::optional<program> p_;
    std::optional<transcript> log_;
    pid_t dispatcher_ = 0;
    pid_t ticker_ = 0;
    std::array<pid_t, 2> workers_{};  // worker k waits on psem[k]
};

// ---------------------------------------------------------------- tests

TEST_F(WakerAlarm, OnlyTheTickerCatchesSigalrm) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* name;
        pid_t pid;
        bool catches;
    };
    const Case cases[] = {
        {"dispatcher", dispatcher_, false},
        {"worker 0", workers_[0], false},
        {"worker 1", workers_[1], false},
        {"ticker", ticker_, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caught = signal_set(c.pid, "SigCgt");
        const auto ignored = signal_set(c.pid, "SigIgn");
        const auto blocked = signal_set(c.pid, "SigBlk");
        ASSERT_TRUE(caught && ignored && blocked) << describe_process(c.pid);
        EXPECT_EQ(has_signal(*caught, SIGALRM), c.catches) << std::hex << *caught;
        EXPECT_FALSE(has_signal(*ignored, SIGALRM)) << std::hex << *ignored;
        // The ticker's mask changes with every wait and every handler run.
        if (!c.catches) {
            EXPECT_FALSE(has_signal(*blocked, SIGALRM)) << std::hex << *blocked;
        }
    }
    // Between ticks the ticker is back in sigsuspend every time.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(tick_until(n));
        EXPECT_TRUE(wait_for_state(ticker_, wait_state::sigsuspend, patience))
            << describe_process(ticker_);
    }
}

TEST_F(WakerAlarm, FirstTickAfterAboutASecondAndFirstWakeUpOnTheFifth) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(log().read_until([&] { return log().ticks() >= 1; }, patience)) << log().text();
    ASSERT_FALSE(prog().lines().empty());
    const line first = prog().lines().front();
    EXPECT_EQ(first.text, "tick") << log().text();
    EXPECT_GE(first.at, 500ms) << "the first tick came too early";
    EXPECT_LE(first.at, 4s) << "the first tick came too late";

    ASSERT_TRUE(tick_until(5));
    ASSERT_TRUE(log().read_until([&] { return !log().seen().empty(); }, patience))
        << log().text();
    const auto& w = log().seen().front();
    EXPECT_EQ(w.what, (wake_up{5, 0})) << log().text();
    EXPECT_GE(w.ticks_before, 5) << "the wake-up came before its tick:\n" << log().text();

    // Driven ticks leave the ticker's own alarm going: the next one comes
    // about a second after the last.
    const auto fifth = prog().lines().back().at;
    const int before = log().ticks();
    ASSERT_TRUE(log().read_until([&] { return log().ticks() > before; }, patience))
        << log().text();
    const auto gap = prog().lines().back().at - fifth;
    EXPECT_GE(gap, 500ms) << log().text();
    EXPECT_LE(gap, 4s) << log().text();
}

TEST_F(WakerAlarm, WakeUpsFollowTheTableToTick35) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(tick_until(35));
    ASSERT_TRUE(schedule_caught_up());
    const std::vector<wake_up> expected(std::begin(table_to_35), std::end(table_to_35));
    auto seen = log().wake_ups();
    ASSERT_GE(seen.size(), expected.size());
    seen.resize(expected.size());  // the ticker's own alarm may have added a tick or two
    EXPECT_EQ(seen, expected) << "the terminal showed:\n" << log().text();
    // Each wake-up after the "tick" line that caused it; on tick 35 task 0,
    // then task 1, both after tick 35's line.
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_GE(log().seen()[k].ticks_before, log().seen()[k].what.tempo)
            << "wake-up " << k << " came before its tick line:\n"
            << log().text();
    EXPECT_EQ(log().runs_of(workers_[0]), log().wake_ups_of(0));
    EXPECT_EQ(log().runs_of(workers_[1]), log().wake_ups_of(1));
    EXPECT_EQ(log().runs().size(), 2u) << "only the two workers run";
}

TEST_F(WakerAlarm, TicksQueueWhileTheDispatcherIsStopped) {
    ASSERT_NO_FATAL_FAILURE(start());
    prog().signal(SIGSTOP);
    ASSERT_TRUE(wait_for_state(dispatcher_, wait_state::stopped, patience))
        << describe_process(dispatcher_);
    constexpr int stored = 15;
    ASSERT_TRUE(tick_until(stored));
    EXPECT_TRUE(log().seen().empty()) << "a stopped dispatcher woke a worker:\n" << log().text();

    // Fifteen tokens wait in clock: five wake-ups, back to back.
    const int held = log().ticks();
    const auto continued = steady::now();
    prog().signal(SIGCONT);
    ASSERT_TRUE(schedule_caught_up());
    EXPECT_LT(steady::now() - continued, 5s)
        << "the stored ticks should be dispatched at once, not one a second";
    auto seen = log().wake_ups();
    const auto expected = due_up_to(held);
    ASSERT_GE(seen.size(), expected.size());
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected) << log().text();

    // And then one step per tick again.
    ASSERT_TRUE(tick_until(20));
    ASSERT_TRUE(schedule_caught_up());
    EXPECT_EQ(log().wake_ups(), due_up_to(log().ticks())) << log().text();
}

TEST_F(WakerAlarm, SigalrmEndsTheDispatcherAndTheTickerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    prog().signal(SIGALRM);
    const auto status = prog().wait_exit(patience);
    ASSERT_TRUE(status) << describe_process(dispatcher_);
    EXPECT_EQ(describe_status(*status), "killed by SIGALRM");

    // The ticks pile up in clock, unread; nobody is woken.
    ASSERT_TRUE(tick_until(7));
    EXPECT_TRUE(log().seen().empty()) << log().text();
    for (pid_t worker : workers_)
        EXPECT_EQ(state_of(worker), wait_state::pipe_read) << describe_process(worker);
    EXPECT_TRUE(wait_for_state(ticker_, wait_state::sigsuspend, patience))
        << describe_process(ticker_);
}

TEST_F(WakerAlarm, SigalrmEndsAWorkerAndTheScheduleGoesOn) {
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("worker " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(start());
        const pid_t victim = workers_[k];
        const pid_t other = workers_[1 - k];
        ::kill(victim, SIGALRM);
        // Nobody collects it: it stays a zombie, and /proc tells how it ended.
        ASSERT_TRUE(wait_for_state(victim, wait_state::zombie, patience))
            << describe_process(victim);
        const auto status = zombie_status(victim);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), "killed by SIGALRM");

        // The dispatcher does not notice: it still wakes both tasks.
        ASSERT_TRUE(tick_until(7));
        ASSERT_TRUE(log().read_until(
            [&] { return log().seen().size() >= 2 && log().runs_of(other) >= 1; }, patience))
            << log().text();
        EXPECT_EQ(log().wake_ups(), due_up_to(log().ticks())) << log().text();
        EXPECT_EQ(log().runs_of(victim), 0) << log().text();
        EXPECT_EQ(log().runs_of(other), 1) << log().text();
        EXPECT_TRUE(wait_for_state(dispatcher_, wait_state::pipe_read, patience))
            << describe_process(dispatcher_);
        EXPECT_TRUE(wait_for_state(ticker_, wait_state::sigsuspend, patience))
            << describe_process(ticker_);
        prog().end();
    }
}

TEST_F(WakerAlarm, ADeadTickerLeavesTheScheduleSilent) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Ticks stored in clock when the ticker dies are still dispatched.
    prog().signal(SIGSTOP);
    ASSERT_TRUE(wait_for_state(dispatcher_, wait_state::stopped, patience));
    ASSERT_TRUE(tick_until(5));
    // Not between its "tick" and its token: the handler must have ended.
    ASSERT_TRUE(wait_for_state(ticker_, wait_state::sigsuspend, patience))
        << describe_process(ticker_);
    ::kill(ticker_, SIGKILL);
    ASSERT_TRUE(wait_for_state(ticker_, wait_state::zombie, patience))
        << describe_process(ticker_);
    // A zombie adds nothing, but a "tick" it wrote before it died may still
    // be on its way through the terminal: the ticks are counted once all
    // that is waiting has been read, after the silence below.
    prog().signal(SIGCONT);
    ASSERT_TRUE(schedule_caught_up());
    for (pid_t pid : {dispatcher_, workers_[0], workers_[1]})
        EXPECT_TRUE(wait_for_state(pid, wait_state::pipe_read, patience)) << describe_process(pid);

    // Then nothing more: whatever comes now may only be a late "tick" line,
    // never a wake-up beyond the ticks the ticker gave.
    log().read_until([] { return false; }, 2500ms);
    EXPECT_GE(log().ticks(), 5) << log().text();
    EXPECT_EQ(log().wake_ups(), due_up_to(log().ticks())) << log().text();
    EXPECT_EQ(log().runs_of(workers_[0]), log().wake_ups_of(0)) << log().text();
    EXPECT_EQ(log().runs_of(workers_[1]), log().wake_ups_of(1)) << log().text();
    EXPECT_EQ(prog().partial(), "");
    for (pid_t pid : {dispatcher_, workers_[0], workers_[1]})
        EXPECT_EQ(state_of(pid), wait_state::pipe_read) << describe_process(pid);
    EXPECT_FALSE(prog().wait_exit(0s)) << "the dispatcher ended";
}

// The ticker held by the test right after alarm(1) returns, until the alarm
// has fired: the SIGALRM comes before the ticker waits, in every run.
// Blocked there, it stays pending and ends the next sigsuspend at once, and
// the ticks go on.  Left open, it would be handled before the wait, and the
// ticker would then wait for an alarm that nobody has armed.
TEST_F(WakerAlarm, AnAlarmThatFiresBeforeTheWaitIsNotLost) {
    ASSERT_NO_FATAL_FAILURE(start());
    tracer hold;
    if (!hold.seize(ticker_))
        GTEST_SKIP() << "this machine does not let the test trace its child: "
                     << std::strerror(errno);
    const int before = log().ticks();
    // One round through the handler, then alarm(1) again, where it is held.
    ::kill(ticker_, SIGALRM);
    const pid_t ticker = ticker_;
    ASSERT_TRUE(hold.run_until(
        [ticker](const syscall_stop& s) {
            return s.pid == ticker && !s.entry && is_alarm_call(s.call);
        },
        patience))
        << "the ticker never called alarm; it " << describe_process(ticker_);
    const auto pending = [&] {
        return has_signal(signal_set(ticker_, "SigPnd").value_or(0) |
                              signal_set(ticker_, "ShdPnd").value_or(0),
                          SIGALRM);
    };
    ASSERT_TRUE(wait_until(pending, patience)) << "the alarm never fired while it was held";
    hold.release(ticker_);
    // The tick of the kill, the tick of the alarm that fired while it was
    // held, and then one a second again (a tick already on its way when
    // the count was taken may add one).
    EXPECT_TRUE(log().read_until([&] { return log().ticks() >= before + 4; }, patience))
        << "the ticks stalled after " << log().ticks() - before << " of 4; the ticker "
        << describe_process(ticker_) << "\n"
        << log().text();
}

TEST_F(WakerAlarm, StoppingTheTickerAtAnyMomentNeverStallsTheTicks) {
    ASSERT_NO_FATAL_FAILURE(start());
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 60);
    constexpr int rounds = 60;
    // Each hold costs some three seconds: a loaded machine, where the stop
    // often lands outside the wait, must not make the test crawl.
    constexpr int most_holds = 8;
    int holds = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int before = log().ticks();
        // A SIGALRM and, a random moment later, a stop: it lands in the wait,
        // in the handler, or between alarm and the next wait.
        ::kill(ticker_, SIGALRM);
        const auto until = steady::now() + std::chrono::microseconds(delay_us(random));
        while (steady::now() < until) {
        }
        ::kill(ticker_, SIGSTOP);
        ASSERT_TRUE(wait_for_state(ticker_, wait_state::stopped, patience))
            << describe_process(ticker_);
        const auto where = read_proc(ticker_);
        const bool in_the_wait = where && where->syscall == SYS_rt_sigsuspend;
        const bool hold = !in_the_wait && holds < most_holds;
        if (hold) {
            // Past the alarm's second, so that an alarm armed before the stop
            // fires while the ticker is outside its wait.
            ++holds;
            std::this_thread::sleep_for(1100ms);
        }
        ::kill(ticker_, SIGCONT);
        // From here the ticker gets no SIGALRM but its own alarm's.  Caught
        // outside its wait, it may owe this round's tick and the tick of an
        // alarm that fired while it was stopped; a third tick needs an alarm
        // armed after the stop, so the ticks go on by themselves.
        const int want = before + (hold ? 3 : 1);
        ASSERT_TRUE(log().read_until([&] { return log().ticks() >= want; }, patience))
            << "the ticks stalled after " << log().ticks() << ", expected " << want
            << "; the ticker " << describe_process(ticker_) << "\n"
            << log().text();
    }
    // The ticker's own alarm goes on after the last round.
    const int before = log().ticks();
    EXPECT_TRUE(log().read_until([&] { return log().ticks() >= before + 2; }, patience))
        << log().text();
    RecordProperty("held_outside_the_wait", holds);
    ASSERT_TRUE(schedule_caught_up());
    EXPECT_EQ(log().wake_ups(), due_up_to(log().ticks())) << log().text();
}

// ---------------------------------------------------------------- Ctrl-C in date

// While a worker waits in system() for date, system() has SIGINT and SIGQUIT
// ignored in that worker.  The signal must end it all the same.
struct signal_in_date {
    const char* name;
    int sig;
    bool to_the_group;  // as the terminal's key sends it; otherwise to date alone
};

void PrintTo(const signal_in_date& c, std::ostream* out) { *out << c.name; }

class WakerAlarmSignalInDate : public WakerAlarm,
                               public ::testing::WithParamInterface<signal_in_date> {};

TEST_P(WakerAlarmSignalInDate, EndsTheWorkerInDateByThatSignal) {
    const signal_in_date c = GetParam();
    const std::string killed_by =
        std::string("killed by ") + (c.sig == SIGINT ? "SIGINT" : "SIGQUIT");
    temp_dir tools;
    ASSERT_NO_FATAL_FAILURE(start({fake_date::slow_first_on_path(tools)}, fake_date::no_core_files));
    ASSERT_TRUE(tick_until(5));

    // The sleep that stands for date, asleep, and the worker above it.
    fake_date::in_date in_date;
    ASSERT_TRUE(fake_date::waits_in_date(prog(), "waker_alarm", c.sig, in_date));
    const pid_t worker = in_date.caller;
    ASSERT_TRUE(worker == workers_[0] || worker == workers_[1])
        << "no worker above the date:\n" << processes_text();

    if (c.to_the_group) {
        // All four end by it; nothing stays blocked.
        prog().signal_group(c.sig);
        const auto ended = prog().wait_all(patience);
        ASSERT_FALSE(ended.empty()) << "a process is still there:\n" << processes_text();
        for (pid_t pid : {dispatcher_, workers_[0], workers_[1], ticker_}) {
            SCOPED_TRACE(pid == worker ? "the worker in date" : describe_process(pid));
            ASSERT_TRUE(ended.contains(pid)) << pid << " was not collected";
            EXPECT_EQ(describe_status(ended.at(pid)), killed_by);
        }
    } else {
        // The shell outlives date and reports it as status 130: the worker
        // ends by SIGINT all the same, and the rest go on, as when a worker
        // is killed.
        ::kill(in_date.date, c.sig);
        ASSERT_TRUE(wait_for_state(worker, wait_state::zombie, patience))
            << describe_process(worker);
        const auto status = zombie_status(worker);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), killed_by);
        EXPECT_TRUE(wait_for_state(dispatcher_, wait_state::pipe_read, patience))
            << describe_process(dispatcher_);
        EXPECT_TRUE(wait_for_state(ticker_, wait_state::sigsuspend, patience))
            << describe_process(ticker_);
        const pid_t other = worker == workers_[0] ? workers_[1] : workers_[0];
        EXPECT_NE(state_of(other), wait_state::zombie) << describe_process(other);
    }
    prog().end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakerAlarmSignalInDate,
    ::testing::Values(signal_in_date{"InterruptToTheGroup", SIGINT, true},
                      signal_in_date{"QuitToTheGroup", SIGQUIT, true},
                      signal_in_date{"InterruptToDateAlone", SIGINT, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
