// Checks the programs that make pipe semaphores started with standard descriptors closed: no semaphore lands on 0, 1 or 2.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "observe/trace.hpp"

using namespace observe;

namespace {

constexpr auto soon = 10s;

std::string descriptors_text(pid_t pid) {
    std::string text;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string fd = entry.path().filename().string();
        text += "  " + fd + " -> " + descriptor_target(pid, std::stoi(fd)) + "\n";
    }
    return text;
}

struct closed_case {
    const char* name;
    const char* program;
    std::vector<int> closed;  // the standard descriptors closed at start
    int semaphores;           // made before the first fork
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

const closed_case closed_cases[] = {
    // counterrace <&- >&- : me would be 0 and 1, and every line printed tokens.
    {"CounterraceInputAndOutput", "counterrace", {0, 1}, 1},
    // counterrace >&- : me would be 1 and 3, and every printf would fail.
    {"CounterraceOutput", "counterrace", {1}, 1},
    {"CounterraceAllThree", "counterrace", {0, 1, 2}, 1},
    // waker_sleep <&- >&- : psem[0] would be 0 and 1, and date would wake
    // worker 0 again and again.
    {"WakerSleepInputAndOutput", "waker_sleep", {0, 1}, 2},
    {"WakerAlarmAllThree", "waker_alarm", {0, 1, 2}, 3},
    {"WakerAlarmError", "waker_alarm", {2}, 3},
    {"PingpongInputAndOutput", "pingpong", {0, 1}, 2},
};

class ClosedAtStart : public testing::TestWithParam<closed_case> {};

// Held at the return of the first fork, when every semaphore has been made:
// each closed descriptor is /dev/null, and every semaphore lies above 2.
TEST_P(ClosedAtStart, EverySemaphoreLiesAboveTheStandardDescriptors) {
    const closed_case& c = GetParam();
    temp_dir dir;
    std::ofstream(dir.path() / "seqno") << "0\n";
    const std::vector<int> closed = c.closed;
    auto p = program::start(c.program, {.dir = dir.path(), .before_start = [closed] {
                                            for (int fd : closed)
                                                ::close(fd);
                                            stop_before_start();
                                        }});
    tracer hold;
    if (!hold.seize_stopped(p.pid(), soon))
        GTEST_SKIP() << "this machine does not let the test trace its child: "
                     << std::strerror(errno);
    ASSERT_TRUE(hold.run_until([](const syscall_stop& s) { return !s.entry && is_fork_call(s.call); },
                               soon))
        << "no fork within " << soon.count() << " s; it is " << describe(state_of(p.pid()));

    const std::string seen = descriptors_text(p.pid());
    for (int fd : c.closed)
        EXPECT_EQ(descriptor_target(p.pid(), fd), "/dev/null") << "descriptor " << fd << "\n" << seen;
    // A pipe with both of its ends here is a semaphore (standard error, a
    // pipe too, has its other end in the test).
    std::map<std::string, std::vector<int>> ends;
    for (int fd = 0; fd < 1024; ++fd)
        if (const std::string to = descriptor_target(p.pid(), fd); to.starts_with("pipe:"))
            ends[to].push_back(fd);
    int semaphores = 0;
    for (const auto& [pipe, fds] : ends) {
        if (fds.size() != 2)
            continue;
        ++semaphores;
        EXPECT_GT(fds[0], 2) << "a semaphore on a standard descriptor\n" << seen;
    }
    EXPECT_EQ(semaphores, c.semaphores) << seen;
    hold.release(p.pid());

    // counterrace then runs its 200 cycles as ever, into /dev/null.
    if (std::string(c.program) == "counterrace") {
        const auto status = p.wait_all(soon);
        ASSERT_EQ(status.size(), 2u) << "both processes should have ended";
        for (const auto& [pid, st] : status)
            EXPECT_EQ(describe_status(st), "exited 0") << "process " << pid;
        std::ifstream in(dir.path() / "seqno");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "200\n");
        if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
            EXPECT_EQ(p.errors_to_end(soon), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedAtStart, testing::ValuesIn(closed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
