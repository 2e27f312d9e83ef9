// A limit on a program's processes.
#include "observe/observe.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/inner.hpp"

namespace observe {

namespace fs = std::filesystem;

namespace {

// Puts this process under a limit of `processes` processes for its user.
// The kernel counts RLIMIT_NPROC per real user id and never holds back the
// real root, nor a process with CAP_SYS_RESOURCE or CAP_SYS_ADMIN.
// - Root takes a real user id that no other process has (the probe's or the
//   child's pid above 200000) and drops those two capabilities from its
//   bounding set, but keeps effective root: the program reads the same files
//   and directories as before, wherever the checkout lies.
// - An ordinary user enters a user namespace of its own, where the count
//   starts again from this one process.
// Returns what failed, or nullptr.
const char* enter_process_limit(int processes) {
    const rlimit limit{static_cast<rlim_t>(processes), static_cast<rlim_t>(processes)};
    if (geteuid() == 0) {
        const uid_t user = 200000 + static_cast<uid_t>(getpid());
        // From the bounding set for the program that is exec'd, and from this
        // process's own sets for a function body run without exec.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
        bool dropped = prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0) == 0 &&
                       prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) == 0 &&
                       syscall(SYS_capget, &header, sets) == 0;
        for (const int cap : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) {
            const auto bit = ~(1U << (cap % 32));
            sets[cap / 32].effective &= bit;
            sets[cap / 32].permitted &= bit;
            sets[cap / 32].inheritable &= bit;
        }
        if (!dropped || syscall(SYS_capset, &header, sets) == -1)
            return "cannot drop CAP_SYS_RESOURCE and CAP_SYS_ADMIN";
        if (setrlimit(RLIMIT_NPROC, &limit) == -1)
            return "setrlimit(RLIMIT_NPROC) failed";
        if (setresuid(user, 0, 0) == -1)
            return "cannot take a real user id of its own";
        return nullptr;
    }
    // The namespace takes the limit in force at its creation as the ceiling
    // of the user's count outside it; the limit of the program comes after.
    if (unshare(CLONE_NEWUSER) == -1)
        return "this machine lets no ordinary user make a user namespace, which an "
               "ordinary user needs to limit a program's processes";
    if (setrlimit(RLIMIT_NPROC, &limit) == -1)
        return "setrlimit(RLIMIT_NPROC) failed";
    return nullptr;
}

}  // namespace

std::optional<std::string> process_limit_unavailable() {
    static const std::optional<std::string> answer = []() -> std::optional<std::string> {
        auto report = make_pipe();
        std::fflush(nullptr);
        const pid_t probe = fork();
        if (probe == -1)
            return std::string("cannot fork a probe: ") + std::strerror(errno);
        if (probe == 0) {
            report.read.reset();
            const char* failed = enter_process_limit(1);
            if (failed == nullptr) {
                const pid_t child = fork();
                if (child == 0)
                    _exit(0);
                if (child != -1) {
                    waitpid(child, nullptr, 0);
                    failed = "a fork beyond the process limit succeeded";
                }
            }
            if (failed != nullptr)
                (void)!::write(report.write.get(), failed, std::strlen(failed));
            _exit(0);
        }
        report.write.reset();
        std::string why;
        char chunk[256];
        for (ssize_t n; (n = ::read(report.read.get(), chunk, sizeof chunk)) != 0;) {
            if (n == -1 && errno == EINTR)
                continue;
            if (n == -1)
                break;
            why.append(chunk, static_cast<size_t>(n));
        }
        while (waitpid(probe, nullptr, 0) == -1 && errno == EINTR) {
        }
        if (why.empty())
            return std::nullopt;
        return "cannot limit a program's processes: " + why;
    }();
    return answer;
}

std::function<void()> limit_processes(int processes) {
    return [processes] {
        // The leak check needs a process of its own at the end.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string leaks = asan != nullptr && *asan != '\0'
                                      ? std::string(asan) + ":detect_leaks=0"
                                      : std::string("detect_leaks=0");
        setenv("ASAN_OPTIONS", leaks.c_str(), 1);
        if (const char* failed = enter_process_limit(processes))
            inner::child_fail(failed);
    };
}

}  // namespace observe
