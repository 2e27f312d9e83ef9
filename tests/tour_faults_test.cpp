// Checks the tour's fault lessons from outside: each shows its fault in every one of repeated runs, pinned to two CPUs and not, and the sound program beside it shows none.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;

namespace {

size_t count_of(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++n;
    return n;
}

// The tour and everything it starts on CPUs 0 and 1 only, as on a two-core
// machine.
void two_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    if (sched_setaffinity(0, sizeof set, &set) == -1)
        std::abort();
}

constexpr int runs = 5;

struct Fault {
    const char* name;
    const char* lesson;
    bool pinned;
    // Claims the lesson must mark "ok" in every run: the fault, then the
    // sound program beside it.
    std::vector<std::string> claims;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class TourFault : public testing::TestWithParam<Fault> {};

TEST_P(TourFault, ShowsTheFaultInEveryRunAndTheSoundProgramNone) {
    const Fault& f = GetParam();
    std::vector<std::string> args(runs, f.lesson);
    auto tour = program::start("tour", {.args = args,
                                        .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"},
                                        .before_start = f.pinned ? two_cpus
                                                                 : std::function<void()>{}});
    ASSERT_TRUE(tour.read_to_end(200s)) << "the tour did not end:\n" << text_of(tour);
    const auto status = tour.wait_exit(10s);
    ASSERT_TRUE(status);
    const std::string out = flat(text_of(tour));
    EXPECT_EQ(describe_status(*status), "exited 0") << text_of(tour);
    EXPECT_EQ(out.find("NOT SHOWN"), std::string::npos) << text_of(tour);
    EXPECT_NE(out.find(std::to_string(runs) + " of " + std::to_string(runs) +
                       " lessons shown as claimed"),
              std::string::npos)
        << text_of(tour);
    for (const std::string& claim : f.claims)
        EXPECT_EQ(count_of(out, "ok " + claim), static_cast<size_t>(runs))
            << "\"" << claim << "\" in every run:\n"
            << text_of(tour);
    EXPECT_EQ(tour.errors_to_end(5s), "");
}

const std::vector<std::string> lost_update = {
    "200 lines, 100 from each of the two processes",
    "two lines show the same number: both processes read",
    "with the token: 200 lines, no number read twice, and seqno ends at 200",
};
const std::vector<std::string> lost_alarm = {
    "the ticker is stopped before its pause; its alarm has fired, and SIGALRM is pending, "
    "not blocked",
    "it goes on: the handler runs at once, before pause has begun",
    "then no tick for 2.5 s: it waits in pause for an alarm that nobody armed",
    "held at the same moment, its alarm has fired too; SIGALRM is pending and blocked",
    "it goes on: sigsuspend opens SIGALRM, the tick comes at once, and the ticks go on",
};
const std::vector<std::string> merged_alarms = {
    "SIGALRM is pending: one bit",
    "3 SIGALRMs sent while it was stopped gave one tick",
    "3 SIGALRMs, 3 ticks",
};
const std::vector<std::string> flushed_spawnloop = {
    "14 lines into a pipe, as on a terminal: 7 parent lines, 7 child lines",
    "8 distinct ids",
    "24 lines: the copies fork made of the buffer",
};

INSTANTIATE_TEST_SUITE_P(
    Cases, TourFault,
    testing::Values(Fault{"lostupdatetwocpus", "lost_update", true, lost_update},
                    Fault{"lostupdateallcpus", "lost_update", false, lost_update},
                    Fault{"lostalarmtwocpus", "lost_alarm", true, lost_alarm},
                    Fault{"mergedalarmstwocpus", "merged_alarms", true, merged_alarms},
                    Fault{"mergedalarmsallcpus", "merged_alarms", false, merged_alarms},
                    Fault{"flushedspawnlooptwocpus", "flushed_spawnloop", true,
                          flushed_spawnloop}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The updates lost, as each run's closing line counts them: never none.
TEST(TourFaults, EveryRunWithoutTheTokenLosesUpdates) {
    std::vector<std::string> args(runs, "lost_update");
    auto tour = program::start("tour", {.args = args,
                                        .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"},
                                        .before_start = two_cpus});
    ASSERT_TRUE(tour.read_to_end(120s)) << text_of(tour);
    const std::string out = flat(text_of(tour));
    const std::string prefix = "ok seqno ends at ";
    int seen = 0;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const int ended = std::atoi(out.c_str() + at + prefix.size());
        EXPECT_GT(ended, 0) << out.substr(at, 60);
        EXPECT_LT(ended, 200) << out.substr(at, 60);
        ++seen;
    }
    EXPECT_EQ(seen, runs) << text_of(tour);
}

// A line of the diff the tour prints: "    - 102  sem::wait(me);".
bool diff_line(const std::string& out, char mark, const std::string& code) {
    for (const auto& l : lines_of(out)) {
        const size_t first = l.find_first_not_of(' ');
        if (first == std::string::npos || l[first] != mark || first + 1 >= l.size())
            continue;
        const size_t number = l.find_first_not_of(' ', first + 1);
        const size_t after = l.find_first_not_of("0123456789", number);
        if (number != std::string::npos && after != number && after != std::string::npos &&
            l.compare(after, 2, "  ") == 0 && l.compare(after + 2, code.size(), code) == 0)
            return true;
    }
    return false;
}

// What the tour shows of a variant: the program's lines it leaves out, from
// the real source, and the lines it adds.
TEST(TourFaults, ShowsTheLinesInWhichEachVariantDiffers) {
    struct Shown {
        char mark;
        const char* code;
    };
    struct Case {
        const char* lesson;
        std::vector<Shown> shown;
    };
    const Case cases[] = {
        {"lost_update", {{'-', "sem::wait(me);"}, {'+', "usleep(widened);"},
                         {'-', "sem::signal(me);"}}},
        {"lost_alarm", {{'-', "sigprocmask(SIG_BLOCK, &alarm_only, &waiting);"},
                        {'-', "sigsuspend(&waiting);"}, {'+', "pause();"}}},
        {"flushed_spawnloop", {{'+', "std::fflush(stdout);"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lesson);
        auto tour = program::start("tour", {.args = {c.lesson},
                                            .env = {"LANGUAGE", "LC_ALL=C", "NO_COLOR=1"}});
        ASSERT_TRUE(tour.read_to_end(60s)) << text_of(tour);
        const std::string out = text_of(tour);
        for (const Shown& s : c.shown)
            EXPECT_TRUE(diff_line(out, s.mark, s.code)) << s.mark << " " << s.code << "\n" << out;
        EXPECT_NE(flat(out).find("ok each line marked \"-\" in the variant stands"),
                  std::string::npos)
            << out;
    }
}

}  // namespace
