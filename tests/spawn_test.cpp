// Checks the spawn programs from outside: lines, ids and ends of every process, on every output.
#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observe/observe.hpp"
#include "tests/program_text.hpp"

using namespace observe;
using program_text::transcript;

namespace {

constexpr auto soon = 10s;

enum class kind { padre, figlio, plain };

struct message {
    kind k;
    pid_t id;
};

// "sono il processo padre 12", "sono il processo figlio 12", "sono il
// processo 12"; anything else is no message.
std::optional<message> parse(std::string_view text) {
    constexpr std::string_view start = "sono il processo ";
    if (!text.starts_with(start))
        return std::nullopt;
    text.remove_prefix(start.size());
    kind k = kind::plain;
    for (auto [word, which] : {std::pair{std::string_view("padre "), kind::padre},
                               std::pair{std::string_view("figlio "), kind::figlio}})
        if (text.starts_with(word)) {
            k = which;
            text.remove_prefix(word.size());
        }
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return message{k, static_cast<pid_t>(std::stol(std::string(text)))};
}

// Every line as a message; a line that is none fails the test.
std::vector<message> messages_of(program& p) {
    std::vector<message> all;
    for (const line& l : p.lines()) {
        auto m = parse(l.text);
        EXPECT_TRUE(m) << "not a message: \"" << l.text << "\"; all of it:\n" << transcript(p);
        if (m)
            all.push_back(*m);
    }
    return all;
}

long count_of(const std::vector<message>& all, kind k) {
    return std::count_if(all.begin(), all.end(), [k](const message& m) { return m.k == k; });
}

std::set<pid_t> ids_of(const std::vector<message>& all) {
    std::set<pid_t> ids;
    for (const message& m : all)
        ids.insert(m.id);
    return ids;
}

// How every process of the group ended, by pid, in words.
std::map<pid_t, std::string> end_of_all(program& p) {
    std::map<pid_t, std::string> ended;
    for (const auto& [pid, status] : p.wait_all(soon))
        ended[pid] = describe_status(status);
    if (ended.empty())
        ADD_FAILURE() << "expected every process to end, still alive: "
                      << p.live_processes().size();
    return ended;
}

std::set<pid_t> keys(const std::map<pid_t, std::string>& ended) {
    std::set<pid_t> pids;
    for (const auto& [pid, how] : ended)
        pids.insert(pid);
    return pids;
}

void expect_all_ended_as(const std::map<pid_t, std::string>& ended, std::string_view how) {
    for (const auto& [pid, got] : ended)
        EXPECT_EQ(got, how) << "process " << pid;
}

struct output_case {
    const char* name;
    output out;
};

const output_case every_output[] = {
    {"terminal", output::terminal},
    {"pipe", output::pipe},
    {"file", output::file},
};

}  // namespace

TEST(Spawnloop, OnATerminalFourteenLinesFromEightProcesses) {
    auto p = program::start("spawnloop", {.out = output::terminal});
    // End of file once the last process has closed the terminal.
    ASSERT_TRUE(p.read_to_end(soon)) << transcript(p);
    const auto ended = end_of_all(p);
    const auto all = messages_of(p);
    ASSERT_EQ(all.size(), 14u) << transcript(p);

    EXPECT_EQ(count_of(all, kind::padre), 7) << transcript(p);
    EXPECT_EQ(count_of(all, kind::figlio), 7) << transcript(p);
    EXPECT_EQ(ids_of(all).size(), 8u) << transcript(p);
    EXPECT_EQ(ids_of(all), keys(ended)) << "the ids should be those of the group's processes";

    // The first process: three parent lines.  Each other one: one child
    // line first, then a parent line for each turn left (2, 1 or 0 of them).
    std::vector<int> parent_lines;
    for (pid_t id : ids_of(all)) {
        std::vector<kind> own;
        for (const message& m : all)
            if (m.id == id)
                own.push_back(m.k);
        if (id == p.pid()) {
            EXPECT_EQ(own, std::vector<kind>(3, kind::padre)) << transcript(p);
            continue;
        }
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.front(), kind::figlio) << "process " << id << ":\n" << transcript(p);
        EXPECT_EQ(std::count(own.begin(), own.end(), kind::figlio), 1) << transcript(p);
        parent_lines.push_back(static_cast<int>(own.size()) - 1);
    }
    std::sort(parent_lines.begin(), parent_lines.end());
    EXPECT_EQ(parent_lines, (std::vector<int>{0, 0, 0, 0, 1, 1, 2})) << transcript(p);
    expect_all_ended_as(ended, "exited 0");
}

TEST(Spawnloop, IntoAPipeOrAFileEachOfEightProcessesWritesItsThreeCopiedLines) {
    for (const output_case& c : {every_output[1], every_output[2]}) {
        SCOPED_TRACE(c.name);
        auto p = program::start("spawnloop", {.out = c.out});
        // A pipe ends when the last process closes it; a file when the
        // group has no live process left.
        ASSERT_TRUE(p.read_to_end(soon)) << transcript(p);
        const auto ended = end_of_all(p);
        const auto all = messages_of(p);
        ASSERT_EQ(all.size(), 24u) << transcript(p);
        EXPECT_EQ(count_of(all, kind::padre), 12) << transcript(p);

        // Each process writes its buffer in one piece when it ends: eight
        // blocks of three lines, line k of a block printed in turn k.
        std::map<std::string, int> seen[3];
        std::set<pid_t> last_ids;
        for (size_t block = 0; block < 8; ++block) {
            for (size_t turn = 0; turn < 3; ++turn) {
                const size_t at = block * 3 + turn;
                seen[turn][p.lines()[at].text] += 1;
                // The one who printed this line goes on in the next turn:
                // as a parent under the same id, or a new child under its own.
                if (turn > 0) {
                    const bool same = all[at].id == all[at - 1].id;
                    EXPECT_EQ(same, all[at].k == kind::padre)
                        << "block " << block << ", turn " << turn << ":\n" << transcript(p);
                }
            }
            last_ids.insert(all[block * 3 + 2].id);
        }
        const int copies[3] = {4, 2, 1};
        // 2 + 4 + 8: the fourteen lines a terminal shows, each copied into
        // every process that descends from the one that printed it.
        const size_t lines_in_turn[3] = {2, 4, 8};
        for (size_t turn = 0; turn < 3; ++turn) {
            SCOPED_TRACE("turn " + std::to_string(turn));
            EXPECT_EQ(seen[turn].size(), lines_in_turn[turn]) << transcript(p);
            for (const auto& [text, count] : seen[turn])
                EXPECT_EQ(count, copies[turn]) << "\"" << text << "\":\n" << transcript(p);
        }
        EXPECT_EQ(seen[0].count("sono il processo padre " + std::to_string(p.pid())), 1u)
            << "the first process's own line should open four blocks:\n" << transcript(p);
        // The last line of a block is its own writer's.
        EXPECT_EQ(last_ids, keys(ended)) << transcript(p);
        expect_all_ended_as(ended, "exited 0");
    }
}

TEST(Spawntree, SixteenLinesFromSixteenProcessesOnEveryOutput) {
    for (const output_case& c : every_output) {
        SCOPED_TRACE(c.name);
        auto p = program::start("spawntree", {.out = c.out});
        ASSERT_TRUE(p.read_to_end(soon)) << transcript(p);
        const auto ended = end_of_all(p);
        const auto all = messages_of(p);
        EXPECT_EQ(all.size(), 16u) << transcript(p);
        for (const message& m : all)
            EXPECT_EQ(m.k, kind::plain) << transcript(p);
        EXPECT_EQ(ids_of(all).size(), 16u) << transcript(p);
        EXPECT_EQ(ids_of(all), keys(ended)) << "the ids should be those of the group's processes";
        expect_all_ended_as(ended, "exited 0");
    }
}

TEST(Spawnfan, FiveProcessesPrintTheirIdsUntilTheInterruptEndsAllFive) {
    auto p = program::start("spawnfan", {.out = output::terminal});
    std::set<pid_t> ids;
    // Lines on a terminal come whole, one write each.
    const auto deadline = steady::now() + soon;
    while (ids.size() < 5 && steady::now() < deadline) {
        auto l = p.next_line(deadline - steady::now());
        if (!l)
            break;
        auto m = parse(l->text);
        ASSERT_TRUE(m && m->k == kind::plain) << "not its message: \"" << l->text << "\"";
        ids.insert(m->id);
    }
    ASSERT_EQ(ids.size(), 5u) << "ids seen within " << soon / 1s << " s";
    // Many more lines, and still the same five.
    for (int more = 0; more < 2000; ++more) {
        auto l = p.next_line(soon);
        ASSERT_TRUE(l);
        auto m = parse(l->text);
        ASSERT_TRUE(m) << "not its message: \"" << l->text << "\"";
        ids.insert(m->id);
    }
    EXPECT_EQ(ids.size(), 5u);

    const auto alive = p.live_processes();
    std::set<pid_t> pids;
    for (const proc_info& member : alive) {
        pids.insert(member.pid);
        if (member.pid != p.pid()) {
            EXPECT_EQ(member.ppid, p.pid()) << "only the first process forks";
        }
    }
    EXPECT_EQ(ids, pids) << "the ids should be those of the group's processes";

    p.signal_group(SIGINT);
    const auto ended = end_of_all(p);
    EXPECT_EQ(ended.size(), 5u);
    expect_all_ended_as(ended, "killed by SIGINT");
}

TEST(Spawnfan, APipeWhoseReaderGoesAwayEndsEachOfThemBySigpipe) {
    auto p = program::start("spawnfan", {.out = output::pipe});
    ASSERT_TRUE(wait_until([&] { return p.live_processes().size() == 5; }, soon))
        << "processes: " << p.live_processes().size();
    ASSERT_TRUE(p.next_line(soon)) << "nothing came through the pipe";
    p.close_output();
    const auto ended = end_of_all(p);
    EXPECT_EQ(ended.size(), 5u);
    expect_all_ended_as(ended, "killed by SIGPIPE");
}
