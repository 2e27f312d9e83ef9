// Checks that each semaphore operation on its success path is one system call on one byte: strace on a driver.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "observe/observe.hpp"

using namespace observe;

namespace {

// One traced call, as strace writes it: name(arguments) = result.
struct traced_call {
    std::string text = {};
    std::string name = {};
    std::string args = {};
    std::string result = {};
};

// The calls of one process between its two markers.
struct window {
    std::string file = {};
    bool found = false;
    bool ended = false;
    std::vector<traced_call> calls = {};
};

traced_call parse(const std::string& text) {
    static const std::regex shape(R"(^([a-z0-9_]+)\((.*)\)\s*= (.*)$)");
    traced_call c{.text = text};
    std::smatch m;
    if (std::regex_match(text, m, shape)) {
        c.name = m[1];
        c.args = m[2];
        c.result = m[3];
    }
    return c;
}

// strace -ff writes one file per process: trace.PID.
std::vector<window> windows_in(const std::filesystem::path& dir) {
    std::vector<window> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename();
        if (file.rfind("trace.", 0) != 0)
            continue;
        window w{.file = file};
        std::ifstream in(entry.path());
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"sem-driver-begin\"") != std::string::npos) {
                inside = true;
                w.found = true;
            } else if (line.find("\"sem-driver-end\"") != std::string::npos) {
                inside = false;
                w.ended = true;
            } else if (inside) {
                w.calls.push_back(parse(line));
            }
        }
        found.push_back(std::move(w));
    }
    return found;
}

std::string listing(const window& w) {
    std::string s = w.file + ":\n";
    for (const traced_call& c : w.calls)
        s += "  " + c.text + "\n";
    return s;
}

// The driver runs under strace in a fresh directory; the trace files stay
// there until the handle goes away.
struct trace_run {
    program p;
    int status;
};

trace_run trace(const std::string& mode, int n) {
    options opts;
    // LeakSanitizer cannot work under ptrace; nothing else changes.
    const char* asan = std::getenv("ASAN_OPTIONS");
    opts.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    const std::string count = std::to_string(n);
    auto p = program::run(
        [&] {
            execlp("strace", "strace", "-ff", "-qq", "-e", "trace=all", "-o", "trace",
                   SEM_DRIVER_PATH, mode.c_str(), count.c_str(), static_cast<char*>(nullptr));
            std::fprintf(stderr, "cannot run strace: %s\n", std::strerror(errno));
            _exit(127);
        },
        opts);
    auto status = p.wait_exit(60s);
    return {std::move(p), status ? *status : -1};
}

struct syscall_case {
    const char* name;
    const char* mode;
    int n;
    int processes;
};

// Test names and failure messages show the case by its name.
void PrintTo(const syscall_case& c, std::ostream* os) { *os << c.name; }

class SemSyscalls : public testing::TestWithParam<syscall_case> {};

}  // namespace

// In every window: exactly the semaphore's calls, in the order the driver
// makes them, each a one-byte write of "s" or a one-byte read, and nothing
// else: no signal, no retry, no allocation behind the calls.
TEST_P(SemSyscalls, EachOperationIsOneCallOnOneByte) {
    const syscall_case& c = GetParam();
    auto run = trace(c.mode, c.n);
    ASSERT_EQ(run.status, 0) << "strace and the driver should exit 0 (strace needs ptrace); came "
                             << describe_status(run.status) << ", stderr:\n"
                             << run.p.errors_to_end(5s);

    auto windows = windows_in(run.p.dir());
    ASSERT_EQ(static_cast<int>(windows.size()), c.processes)
        << "expected one trace file per process of the driver";

    // A token is the byte "s"; a wait reads one byte and gets it back.
    static const std::regex one_byte(R"(^\d+, "s", 1$)");
    int signalling_first = 0;
    for (const window& w : windows) {
        SCOPED_TRACE(listing(w));
        ASSERT_TRUE(w.found) << "the driver's begin marker is missing from " << w.file;
        ASSERT_TRUE(w.ended) << "the driver's end marker is missing from " << w.file;
        ASSERT_EQ(static_cast<int>(w.calls.size()), 2 * c.n)
            << "expected " << c.n << " signals and " << c.n << " waits, 2n calls in all";

        // The first call tells which side of the pair this process is on.
        const bool writes_first = w.calls.front().name == "write";
        signalling_first += writes_first ? 1 : 0;
        const traced_call* first_write = nullptr;
        const traced_call* first_read = nullptr;
        for (int i = 0; i < 2 * c.n; ++i) {
            const traced_call& call = w.calls[static_cast<std::size_t>(i)];
            const bool want_write = std::string(c.mode) == "alone"
                                        ? i < c.n                           // n signals, n waits
                                        : (i % 2 == 0) == writes_first;  // turns alternate
            SCOPED_TRACE("call " + std::to_string(i) + ": " + call.text);
            EXPECT_EQ(call.name, want_write ? "write" : "read");
            EXPECT_TRUE(std::regex_match(call.args, one_byte)) << "expected one byte, \"s\"";
            EXPECT_EQ(call.result, "1") << "one byte moved per call";
            // Every signal goes to one descriptor, every wait to one other.
            const traced_call*& first = want_write ? first_write : first_read;
            if (first == nullptr)
                first = &call;
            EXPECT_EQ(call.args, first->args) << "the descriptor changed within the window";
        }
    }
    if (std::string(c.mode) == "pair") {
        EXPECT_EQ(signalling_first, 1) << "one process should signal first, the other wait";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SemSyscalls,
    testing::Values(syscall_case{"AloneOne", "alone", 1, 1},
                    syscall_case{"AloneTen", "alone", 10, 1},
                    syscall_case{"AloneThousand", "alone", 1000, 1},
                    syscall_case{"PairOne", "pair", 1, 2},
                    syscall_case{"PairHundred", "pair", 100, 2}),
    [](const testing::TestParamInfo<syscall_case>& info) { return info.param.name; });
