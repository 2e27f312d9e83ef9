// What a handoff costs: the pipe semaphore next to the mechanisms a real
// program would use.
//
// Usage: sem_bench [Google Benchmark flags]     (make bench runs it)
//
// A round trip: the parent gives the turn (a signal), the child takes it (a
// wait) and answers (a signal), the parent takes the answer (a wait).  That
// is four operations, and on one CPU also two switches from one process to
// the other.  Every mechanism runs three ways: both processes pinned to one
// CPU, the two processes on two CPUs, and one signal followed by one wait in
// a single process, where nobody ever waits.
//
// Each mechanism has its own Google Benchmark case; the table at the end
// comes from the rounds, one more case per column, which take the six
// mechanisms in turn, a fraction of a millisecond each, and divide each time
// by the raw-pipe time of the same round.  Watch the ratios: a busy machine
// slows every mechanism of a round alike, so they hold where the times do
// not.  The pipe semaphore is one write and one read per operation, so on
// one CPU it should cost what raw pipes cost; the mechanisms that keep their
// count in shared memory need no system call at all when nobody waits.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sem/sem.hpp"

namespace {

constexpr int turn = 0;    // parent -> child
constexpr int answer = 1;  // child -> parent
constexpr int operations_per_round_trip = 4;
constexpr int operations_per_pair = 2;
constexpr int warm_up_round_trips = 100;
constexpr double goal_ratio = 1.10;  // the pipe semaphore against raw pipes

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "sem_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// ------------------------------------------------------------ mechanisms
//
// Each one holds two semaphores, turn and answer, made before the fork so
// that the child inherits them.  give is a signal, take a wait; both say
// whether the call succeeded.

// The project's semaphore: one pipe each, sem::signal and sem::wait.
class pipe_semaphore {
public:
    static constexpr const char* name = "sem (pipe semaphore)";
    pipe_semaphore() : s_{sem::make_sem(), sem::make_sem()} {}
    ~pipe_semaphore() {
        // The module has no destroy: a program keeps its semaphores until it
        // ends.  The benchmark makes hundreds, so it closes them by hand.
        for (sem::semaforo s : s_) {
            close(s[0]);
            close(s[1]);
            std::free(s);
        }
    }
    pipe_semaphore(const pipe_semaphore&) = delete;
    pipe_semaphore& operator=(const pipe_semaphore&) = delete;

    // A failed operation ends the process with the module's own message.
    bool give(int k) { sem::signal(s_[k]); return true; }
    bool take(int k) { sem::wait(s_[k]); return true; }

private:
    sem::semaforo s_[2];
};

// The limit of the mechanism: the same calls without the module around them.
class raw_pipe {
public:
    static constexpr const char* name = "raw pipe, 1-byte read/write";
    raw_pipe() {
        for (auto& fd : fd_)
            if (pipe(fd) == -1)
                die("pipe");
    }
    ~raw_pipe() {
        for (auto& fd : fd_) {
            close(fd[0]);
            close(fd[1]);
        }
    }
    raw_pipe(const raw_pipe&) = delete;
    raw_pipe& operator=(const raw_pipe&) = delete;

    bool give(int k) { return write(fd_[k][1], "x", 1) == 1; }
    bool take(int k) {
        char byte;
        return read(fd_[k][0], &byte, 1) == 1;
    }

private:
    int fd_[2][2];
};

// A kernel counter: in semaphore mode each read takes one from it.
class event_counter {
public:
    static constexpr const char* name = "eventfd (EFD_SEMAPHORE)";
    event_counter() {
        for (int& fd : fd_)
            if ((fd = eventfd(0, EFD_SEMAPHORE)) == -1)
                die("eventfd");
    }
    ~event_counter() {
        for (int fd : fd_)
            close(fd);
    }
    event_counter(const event_counter&) = delete;
    event_counter& operator=(const event_counter&) = delete;

    bool give(int k) {
        const std::uint64_t one = 1;
        return write(fd_[k], &one, sizeof one) == sizeof one;
    }
    bool take(int k) {
        std::uint64_t value;
        return read(fd_[k], &value, sizeof value) == sizeof value;
    }

private:
    int fd_[2];
};

// Memory that the child shares with its parent after the fork.
void* shared_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        die("mmap");
    return p;
}

// sem_post and sem_wait on sem_t in shared memory, process-shared.
class posix_semaphore {
public:
    static constexpr const char* name = "POSIX sem_t in shared memory";
    posix_semaphore() : s_(static_cast<sem_t*>(shared_memory(2 * sizeof(sem_t)))) {
        for (int k = 0; k < 2; ++k)
            if (sem_init(&s_[k], 1, 0) == -1)
                die("sem_init");
    }
    ~posix_semaphore() {
        for (int k = 0; k < 2; ++k)
            sem_destroy(&s_[k]);
        munmap(s_, 2 * sizeof(sem_t));
    }
    posix_semaphore(const posix_semaphore&) = delete;
    posix_semaphore& operator=(const posix_semaphore&) = delete;

    bool give(int k) { return sem_post(&s_[k]) == 0; }
    bool take(int k) { return sem_wait(&s_[k]) == 0; }

private:
    sem_t* s_;
};

// The caller defines it (semctl(2)).
union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// One System V set of two semaphores; every operation is a semop call.
class sysv_semaphore {
public:
    static constexpr const char* name = "System V semaphore set";
    sysv_semaphore() : id_(semget(IPC_PRIVATE, 2, IPC_CREAT | 0600)) {
        if (id_ == -1)
            die("semget");
        unsigned short zero[2] = {0, 0};
        semun arg{.array = zero};
        if (semctl(id_, 0, SETALL, arg) == -1)
            die("semctl");
    }
    // The set outlives the processes unless it is removed.
    ~sysv_semaphore() { semctl(id_, 0, IPC_RMID); }
    sysv_semaphore(const sysv_semaphore&) = delete;
    sysv_semaphore& operator=(const sysv_semaphore&) = delete;

    bool give(int k) { return op(k, +1); }
    bool take(int k) { return op(k, -1); }

private:
    bool op(int k, short delta) {
        sembuf b{.sem_num = static_cast<unsigned short>(k), .sem_op = delta, .sem_flg = 0};
        return semop(id_, &b, 1) == 0;
    }
    int id_;
};

// A counting semaphore on a futex word: the count lives in shared memory and
// the kernel is asked only to sleep while it is 0 and to wake a sleeper.
class futex_semaphore {
public:
    static constexpr const char* name = "futex word in shared memory";
    futex_semaphore() : w_(static_cast<word*>(shared_memory(2 * sizeof(word)))) {
        for (int k = 0; k < 2; ++k)
            std::construct_at(&w_[k]);
    }
    ~futex_semaphore() { munmap(w_, 2 * sizeof(word)); }
    futex_semaphore(const futex_semaphore&) = delete;
    futex_semaphore& operator=(const futex_semaphore&) = delete;

    bool give(int k) {
        word& w = w_[k];
        w.count.fetch_add(1);
        // Read after the count is raised: a waiter that registered before
        // it is woken, one that registers after it sees the new count.
        if (w.waiters.load() != 0 && futex(&w.count, FUTEX_WAKE, 1) == -1)
            return false;
        return true;
    }
    bool take(int k) {
        word& w = w_[k];
        std::uint32_t c = w.count.load();
        for (;;) {
            if (c != 0) {
                if (w.count.compare_exchange_weak(c, c - 1))
                    return true;
                continue;  // c now holds the count that won
            }
            w.waiters.fetch_add(1);
            // Sleeps only while the count is still 0 (EAGAIN otherwise).
            long r = futex(&w.count, FUTEX_WAIT, 0);
            w.waiters.fetch_sub(1);
            if (r == -1 && errno != EAGAIN && errno != EINTR)
                return false;
            c = w.count.load();
        }
    }

private:
    struct word {
        std::atomic<std::uint32_t> count{0};
        std::atomic<std::uint32_t> waiters{0};
    };
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    // Not FUTEX_PRIVATE_FLAG: the word is shared by two address spaces.
    static long futex(std::atomic<std::uint32_t>* addr, int op, std::uint32_t value) {
        return syscall(SYS_futex, addr, op, value, nullptr, nullptr, 0);
    }

    word* w_;
};

// ------------------------------------------------------------ processes

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == -1)
        die("sched_setaffinity");
}

// Pins this process to one CPU and gives back its old CPU set at the end.
class pinned {
public:
    explicit pinned(int cpu) {
        if (sched_getaffinity(0, sizeof old_, &old_) == -1)
            die("sched_getaffinity");
        pin_to(cpu);
    }
    ~pinned() { sched_setaffinity(0, sizeof old_, &old_); }
    pinned(const pinned&) = delete;
    pinned& operator=(const pinned&) = delete;

private:
    cpu_set_t old_;
};

// The child of a round trip: killed and reaped when the measurement ends,
// however it ends.
class partner {
public:
    explicit partner(pid_t pid) : pid_(pid) {}
    ~partner() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    partner(const partner&) = delete;
    partner& operator=(const partner&) = delete;

private:
    pid_t pid_;
};

// The child's side: take the turn, answer, until it is killed.
template <class M>
[[noreturn]] void answer_for_ever(M& m, pid_t parent, int cpu) {
    // Should the benchmark die before it can kill the child, the kernel
    // kills the child.  The check after it covers a parent gone already.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
        _exit(1);
    pin_to(cpu);
    for (;;)
        if (!m.take(turn) || !m.give(answer))
            _exit(1);
}

// One mechanism made ready to measure, seen from the rounds below, which
// hold all six side by side.
class contender {
public:
    virtual ~contender() = default;
    // Forks the child that answers, pinned to cpu; false when fork fails.
    virtual bool start_partner(int cpu) = 0;
    // n round trips with the child, or n signal-and-wait pairs alone when
    // there is no child; false when an operation failed.
    virtual bool run(long n) = 0;
};

// A mechanism's two semaphores and, for a round trip, the child that
// answers.  Members end in reverse order: the child is dead before its
// semaphores go.
template <class M>
class handoff final : public contender {
public:
    handoff() = default;
    handoff(const handoff&) = delete;
    handoff& operator=(const handoff&) = delete;

    bool start_partner(int cpu) override {
        const pid_t parent = getpid();
        const pid_t child = fork();
        switch (child) {
        case -1:
            return false;
        case 0:
            answer_for_ever(m_, parent, cpu);
        default:
            child_.emplace(child);
            return true;
        }
    }
    bool run(long n) override { return child_ ? trips(n) : pairs(n); }

    bool trips(long n) {
        for (long i = 0; i < n; ++i)
            if (!m_.give(turn) || !m_.take(answer))
                return false;
        return true;
    }
    bool pairs(long n) {
        for (long i = 0; i < n; ++i)
            if (!m_.give(turn) || !m_.take(turn))
                return false;
        return true;
    }

private:
    M m_;
    std::optional<partner> child_;
};

struct placement {
    int parent_cpu;
    int child_cpu;
};

// ------------------------------------------------------------ one mechanism
//
// The plain Google Benchmark cases: one mechanism at a time, for as long as
// Google Benchmark finds fit.  Their times are the console lines; the table
// comes from the rounds below.

template <class M>
void round_trip(benchmark::State& state, placement where) {
    pinned here(where.parent_cpu);
    handoff<M> h;
    if (!h.start_partner(where.child_cpu)) {
        state.SkipWithError("fork failed");
        return;
    }
    // Outside the timing: the child's first steps after the fork.
    if (!h.trips(warm_up_round_trips)) {
        state.SkipWithError("warm-up round trip failed");
        return;
    }
    for (auto _ : state)
        if (!h.trips(1)) {
            state.SkipWithError("round trip failed");
            break;
        }
    state.counters["per_op"] = benchmark::Counter(
        operations_per_round_trip,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class M>
void signal_then_wait(benchmark::State& state, int cpu) {
    pinned here(cpu);
    handoff<M> h;
    for (auto _ : state)
        if (!h.pairs(1)) {
            state.SkipWithError("signal or wait failed");
            break;
        }
    state.counters["per_op"] = benchmark::Counter(
        operations_per_pair,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ------------------------------------------------------------ the rounds
//
// A busy machine takes the CPU away now and then, for a millisecond or
// more at a time, and whatever runs then looks slower.  One mechanism
// measured for a second and then the next compares two different stretches
// of load.  The rounds compare like with like: every round runs each
// mechanism once for a short stretch, well under a time slice, so most
// stretches meet no interruption at all; each mechanism's time is divided by
// the raw-pipe time of the same round; and the median over the rounds leaves
// out the few stretches that were interrupted.  The order turns by one place
// every round, so that each mechanism runs in each place of a round equally
// often.

enum scenario { one_cpu, two_cpus, one_process, scenarios };
constexpr const char* scenario_key[scenarios] = {"one_cpu", "two_cpus", "one_process"};

constexpr int rounds_per_scenario = 1000;
// Iterations per stretch: some 100 to 200 microseconds of a raw pipe, well
// under the millisecond or more that another process keeps the CPU for once
// it has it.
constexpr long per_stretch[scenarios] = {16, 8, 128};
// Untimed before each stretch: the child wakes, the caches fill.
constexpr long warm_up_per_stretch[scenarios] = {4, 4, 32};

struct mechanism {
    std::string key;  // benchmark names are scenario/key
    const char* name;
    std::unique_ptr<contender> (*make)();
};
std::vector<mechanism> mechanisms;

// One mechanism in one scenario, over all the rounds.
struct summary {
    double ns;     // median time of one iteration
    double ratio;  // median of the rounds' time / raw-pipe time
    double low;    // the middle half of those ratios: 25th percentile
    double high;   // and 75th
};
std::map<std::string, summary> summaries;  // by benchmark name, scenario/key

// The value that a share p of the values lie below (nearest rank).
double quantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

using stopwatch = std::chrono::steady_clock;

// One Google Benchmark iteration is one round; its time is the sum of the
// round's timed stretches.
void rounds(benchmark::State& state, scenario s, placement where) {
    pinned here(where.parent_cpu);
    std::vector<std::unique_ptr<contender>> entrants;
    for (const mechanism& m : mechanisms) {
        entrants.push_back(m.make());
        if (s != one_process && !entrants.back()->start_partner(where.child_cpu)) {
            state.SkipWithError("fork failed");
            return;
        }
    }
    const std::size_t n = entrants.size();
    std::vector<std::vector<double>> ns(n);  // [mechanism][round], per iteration
    std::size_t round = 0;
    bool failed = false;
    for (auto _ : state) {
        double seconds = 0;
        for (std::size_t i = 0; i < n && !failed; ++i) {
            const std::size_t k = (i + round) % n;
            failed = !entrants[k]->run(warm_up_per_stretch[s]);
            const auto start = stopwatch::now();
            failed = failed || !entrants[k]->run(per_stretch[s]);
            const std::chrono::duration<double> took = stopwatch::now() - start;
            seconds += took.count();
            ns[k].push_back(took.count() * 1e9 / static_cast<double>(per_stretch[s]));
        }
        if (failed) {
            state.SkipWithError("signal or wait failed");
            break;
        }
        state.SetIterationTime(seconds);
        ++round;
    }
    std::size_t pipe = 0;
    while (pipe < n && mechanisms[pipe].key != "pipe")
        ++pipe;
    if (failed || round == 0 || pipe == n)
        return;
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<double> ratios(round);
        for (std::size_t r = 0; r < round; ++r)
            ratios[r] = ns[k][r] / ns[pipe][r];
        summaries[std::string(scenario_key[s]) + "/" + mechanisms[k].key] = {
            quantile(ns[k], 0.5), quantile(ratios, 0.5), quantile(ratios, 0.25),
            quantile(ratios, 0.75)};
    }
}

template <class M>
std::unique_ptr<contender> make_handoff() {
    return std::make_unique<handoff<M>>();
}

template <class M>
void register_mechanism(const char* key, int cpu_a, int cpu_b) {
    mechanisms.push_back({key, M::name, make_handoff<M>});
    const std::string k = key;
    benchmark::RegisterBenchmark(("one_cpu/" + k).c_str(), round_trip<M>, placement{cpu_a, cpu_a})
        ->UseRealTime();
    if (cpu_b >= 0)
        benchmark::RegisterBenchmark(("two_cpus/" + k).c_str(), round_trip<M>,
                                     placement{cpu_a, cpu_b})
            ->UseRealTime();
    benchmark::RegisterBenchmark(("one_process/" + k).c_str(), signal_then_wait<M>, cpu_a)
        ->UseRealTime();
}

void register_rounds(int cpu_a, int cpu_b) {
    const placement where[scenarios] = {{cpu_a, cpu_a}, {cpu_a, cpu_b}, {cpu_a, cpu_a}};
    for (int s = 0; s < scenarios; ++s) {
        if (s == two_cpus && cpu_b < 0)
            continue;
        benchmark::RegisterBenchmark((std::string(scenario_key[s]) + "/rounds").c_str(), rounds,
                                     static_cast<scenario>(s), where[s])
            ->UseManualTime()
            ->Iterations(rounds_per_scenario)
            ->Repetitions(1);  // the rounds are the repetitions
    }
}

// ------------------------------------------------------------ the table

// Shows the median and the spread (cv) of each case's repetitions, or the
// single run when there is one.
class short_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            const bool single = !aggregate && run.repetitions <= 1;
            const bool median = aggregate && run.aggregate_name == "median";
            const bool spread = aggregate && run.aggregate_name == "cv";
            if (run.error_occurred || single || median || spread)
                shown.push_back(run);
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

std::string cpu_model() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return "unknown";
    char line[512];
    std::string model = "unknown";
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "model name", 10) == 0) {
            const char* colon = std::strchr(line, ':');
            if (colon != nullptr) {
                model = colon + 1 + std::strspn(colon + 1, " \t");
                model.erase(model.find_last_not_of("\n") + 1);
            }
            break;
        }
    std::fclose(f);
    return model;
}

const summary* find_summary(scenario s, const std::string& key) {
    auto it = summaries.find(std::string(scenario_key[s]) + "/" + key);
    return it == summaries.end() ? nullptr : &it->second;
}

void print_cell(const summary* c, int operations) {
    if (c == nullptr) {
        std::printf(" | - | - | - | -");
        return;
    }
    // Two digits after the point, or more for what costs next to nothing.
    const int digits = c->ratio < 0.1 ? 3 : 2;
    std::printf(" | %.0f | %.0f | %.*f | %.*f-%.*f", c->ns, c->ns / operations, digits, c->ratio,
                digits, c->low, digits, c->high);
}

void print_table(int cpu_a, int cpu_b, int allowed) {
    if (summaries.empty()) {
        std::printf("\nno table: it comes from the */rounds benchmarks, and the filter left "
                    "them out\n");
        return;
    }
    utsname u{};
    uname(&u);
    std::printf("\nmachine: %d CPUs allowed (nproc), %s, %s %s\n", allowed, cpu_model().c_str(),
                u.sysname, u.release);
    std::printf("one CPU: both processes on CPU %d; ", cpu_a);
    if (cpu_b >= 0)
        std::printf("two CPUs: parent on CPU %d, child on CPU %d\n", cpu_a, cpu_b);
    else
        std::printf("two CPUs: skipped, only one CPU is allowed\n");
    std::printf("round trip = 2 signals + 2 waits between two processes; "
                "alone = 1 signal + 1 wait in one process, nobody waiting\n");
    std::printf("%d rounds per column, each running every mechanism once (%ld trips, %ld on two "
                "CPUs, %ld pairs alone), in an order turned by one every round\n",
                rounds_per_scenario, per_stretch[one_cpu], per_stretch[two_cpus],
                per_stretch[one_process]);
    std::printf("times in ns: median over the rounds; x pipe: median over the rounds of the time "
                "/ raw-pipe time of the same round; spread: the middle half of those ratios\n\n");
    std::printf("| mechanism | one CPU: trip | op | x pipe | spread | two CPUs: trip | op | x pipe "
                "| spread | alone: pair | op | x pipe | spread |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const mechanism& m : mechanisms) {
        std::printf("| %s", m.name);
        for (int s = 0; s < scenarios; ++s) {
            auto sc = static_cast<scenario>(s);
            print_cell(find_summary(sc, m.key),
                       sc == one_process ? operations_per_pair : operations_per_round_trip);
        }
        std::printf(" |\n");
    }
    if (const summary* sem = find_summary(one_cpu, "sem")) {
        std::printf("\npipe semaphore on one CPU: %.2f x raw pipes (spread %.2f-%.2f; goal: at "
                    "most %.2f): %s\n",
                    sem->ratio, sem->low, sem->high, goal_ratio,
                    sem->ratio <= goal_ratio ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults first: flags given on the command line come later and win.
    std::vector<char*> args = {argv[0]};
    std::string defaults[] = {
        "--benchmark_repetitions=5",
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_report_aggregates_only=true",
        "--benchmark_min_time=0.2",
    };
    for (std::string& d : defaults)
        args.push_back(d.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int n = static_cast<int>(args.size());

    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == -1)
        die("sched_getaffinity");
    int cpu_a = -1, cpu_b = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpu_b < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            (cpu_a < 0 ? cpu_a : cpu_b) = cpu;
    if (cpu_b < 0)
        std::printf("only CPU %d is allowed: the two-CPU round trips are skipped\n", cpu_a);

    register_mechanism<pipe_semaphore>("sem", cpu_a, cpu_b);
    register_mechanism<raw_pipe>("pipe", cpu_a, cpu_b);
    register_mechanism<event_counter>("eventfd", cpu_a, cpu_b);
    register_mechanism<posix_semaphore>("posix", cpu_a, cpu_b);
    register_mechanism<sysv_semaphore>("sysv", cpu_a, cpu_b);
    register_mechanism<futex_semaphore>("futex", cpu_a, cpu_b);
    register_rounds(cpu_a, cpu_b);

    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    short_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    print_table(cpu_a, cpu_b, CPU_COUNT(&allowed));
    benchmark::Shutdown();
    return 0;
}
