// Checks the tour's lab options from outside, on pseudo-terminals: --ask with scripted answers, --step, both refused without a terminal, wrapping at 60 and 80 columns, and --help.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "observe/observe.hpp"

using namespace observe;

namespace {

// The tour on a pseudo-terminal of its own that the test both reads and
// types into, as a learner at a terminal would.  observe's terminal output
// has no way to type into the program, so this one is made here with forkpty.
class on_terminal {
public:
    on_terminal(std::vector<std::string> args, unsigned short columns) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = columns;
        const std::string path = program_path("tour").string();
        std::vector<std::string> words{"tour"};
        words.insert(words.end(), args.begin(), args.end());
        std::fflush(nullptr);  // or the child would write the test's buffers again
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // The bytes read are then the bytes written: no CR added, no echo
            // of what the test types.
            termios mode{};
            tcgetattr(STDIN_FILENO, &mode);
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            tcsetattr(STDIN_FILENO, TCSANOW, &mode);
            setenv("NO_COLOR", "1", 1);
            setenv("LC_ALL", "C", 1);
            unsetenv("LANGUAGE");
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
    }
    on_terminal(const on_terminal&) = delete;
    on_terminal& operator=(const on_terminal&) = delete;
    ~on_terminal() {
        if (pid_ > 0 && !status_) {
            // The tour leads the terminal's session: end all of it.
            killpg(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }
    const std::string& text() const { return out_; }

    // Reads until the output holds words (after position from); false at the timeout.
    bool wait_for(std::string_view words, steady::duration timeout, size_t from = 0) {
        const auto deadline = steady::now() + timeout;
        while (out_.find(words, from) == std::string::npos)
            if (!read_some(deadline))
                return false;
        return true;
    }

    void type(std::string_view text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads to the end and collects the tour's status.
    std::optional<int> finish(steady::duration timeout) {
        const auto deadline = steady::now() + timeout;
        while (read_some(deadline)) {
        }
        wait_until(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    status_ = status;
                return status_.has_value();
            },
            deadline - steady::now());
        return status_;
    }

private:
    // One read; false at end of output or at the deadline.
    bool read_some(steady::time_point deadline) {
        if (ended_)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
        pollfd p{master_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) {
            ended_ = errno != EINTR && errno != EAGAIN;  // EIO: the last writer has gone
            return !ended_;
        }
        out_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
    bool ended_ = false;
    std::optional<int> status_;
};

std::string flat(const std::string& text) {
    std::string one;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space)
            one += c;
        else if (!one.empty() && one.back() != ' ')
            one += ' ';
    }
    return one;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string exited(int code) { return "exited " + std::to_string(code); }

constexpr const char* prompt = "Your answer: ";

// ---------------------------------------------------------------- --ask

TEST(TourAsk, AsksBeforeTheRunAndSetsTheAnswerBesideWhatWasMeasured) {
    on_terminal tour({"--ask", "spawnloop"}, 80);
    ASSERT_TRUE(tour.started());
    ASSERT_TRUE(tour.wait_for(prompt, 20s)) << tour.text();
    const std::string before = tour.text();
    // Nothing before the question gives its answer away.
    EXPECT_NE(before.find("into a pipe?"), std::string::npos) << before;
    EXPECT_EQ(before.find("24"), std::string::npos) << before;
    EXPECT_EQ(before.find("Watch:"), std::string::npos) << before;
    EXPECT_EQ(before.find("$ build/bin/spawnloop"), std::string::npos) << before;
    // No more until the answer comes.
    EXPECT_FALSE(tour.wait_for("sono il processo", 500ms)) << tour.text();
    tour.type("20\n");
    const auto status = tour.finish(60s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    const std::string all = flat(tour.text());
    const auto answers = all.find("Your answer beside what was measured");
    ASSERT_NE(answers, std::string::npos) << tour.text();
    EXPECT_NE(all.find("you said 20; measured: 24", answers), std::string::npos) << tour.text();
    // What was held back comes after the run.
    const auto run = all.find("sono il processo padre");
    ASSERT_NE(run, std::string::npos) << tour.text();
    EXPECT_GT(all.find("Watch:"), answers) << tour.text();
    EXPECT_GT(all.find("$ build/bin/spawnloop | cat"), answers) << tour.text();
    EXPECT_GT(all.find("14 lines on a terminal, 24 into a pipe"), answers) << tour.text();
    EXPECT_GT(answers, run);
}

TEST(TourAsk, ARightAnswerIsSaidToBeRightAndEachLessonAsksItsOwn) {
    struct Case {
        const char* lesson;
        const char* asked;   // words of its question
        const char* answer;  // typed
        const char* beside;  // what the tour then says
    };
    const Case cases[] = {
        {"spawnloop", "into a pipe?", "24", "you said 24; measured: 24, as you said"},
        {"spawntree", "into a pipe?", "16", "you said 16; measured: 16, as you said"},
        {"flushed_spawnloop", "into a pipe?", "14", "you said 14; measured: 14, as you said"},
        {"merged_alarms", "how many ticks", "3", "you said 3; measured: 1"},
    };
    std::vector<std::string> args{"--ask"};
    for (const Case& c : cases)
        args.push_back(c.lesson);
    on_terminal tour(args, 80);
    ASSERT_TRUE(tour.started());
    size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lesson);
        ASSERT_TRUE(tour.wait_for(prompt, 60s, from)) << tour.text();
        const std::string asked = tour.text().substr(from);
        EXPECT_NE(flat(asked).find(c.asked), std::string::npos) << asked;
        from = tour.text().find(prompt, from) + 1;
        tour.type(std::string(c.answer) + "\n");
    }
    const auto status = tour.finish(60s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    const std::string all = flat(tour.text());
    for (const Case& c : cases)
        EXPECT_NE(all.find(c.beside), std::string::npos) << c.lesson << "\n" << tour.text();
}

TEST(TourAsk, AnEndOfInputInPlaceOfAnAnswerIsNoAnswer) {
    on_terminal tour({"--ask", "spawntree"}, 80);
    ASSERT_TRUE(tour.wait_for(prompt, 20s)) << tour.text();
    tour.type("\x04");  // Ctrl-D on an empty line
    const auto status = tour.finish(60s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    EXPECT_NE(flat(tour.text()).find("no answer; measured: 16"), std::string::npos)
        << tour.text();
}

TEST(TourAsk, CtrlCAtTheQuestionEndsTheTour) {
    on_terminal tour({"--ask", "spawnloop"}, 80);
    ASSERT_TRUE(tour.wait_for(prompt, 20s)) << tour.text();
    tour.type("\x03");  // the terminal's interrupt
    const auto status = tour.finish(20s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(130)) << tour.text();
}

// ---------------------------------------------------------------- --step

TEST(TourStep, WaitsForEnterBetweenLessons) {
    on_terminal tour({"--step", "spawnloop", "spawntree"}, 80);
    ASSERT_TRUE(tour.wait_for("Press Enter", 30s)) << tour.text();
    EXPECT_NE(tour.text().find("spawnloop:"), std::string::npos) << tour.text();
    EXPECT_NE(tour.text().find("Measured:"), std::string::npos) << "the first lesson is done";
    EXPECT_FALSE(tour.wait_for("spawntree:", 1s)) << "the second lesson before Enter";
    tour.type("\n");
    ASSERT_TRUE(tour.wait_for("spawntree:", 20s)) << tour.text();
    const auto status = tour.finish(60s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    // After the last lesson the tour just ends.
    size_t prompts = 0;
    for (size_t at = tour.text().find("Press Enter"); at != std::string::npos;
         at = tour.text().find("Press Enter", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 1u) << tour.text();
}

// ---------------------------------------------------------------- no terminal

TEST(TourLab, AskAndStepWithoutATerminalSaySoAndExitTwo) {
    for (const char* option : {"--ask", "--step"}) {
        SCOPED_TRACE(option);
        // observe's programs read standard input from /dev/null, but for a
        // terminal of their own.
        auto tour = program::start("tour", {.args = {option, "spawnloop"},
                                            .out = output::pipe,
                                            .env = {"LC_ALL=C", "LANGUAGE"}});
        ASSERT_TRUE(tour.read_to_end(20s));
        const auto status = tour.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), exited(2));
        EXPECT_NE(tour.errors_to_end(5s).find(std::string(option) + " needs a terminal"),
                  std::string::npos)
            << tour.errors();
        EXPECT_TRUE(tour.lines().empty()) << "no lesson ran";
    }
}

// ---------------------------------------------------------------- width

// The rows of a process tree, a timeline, a program's output or a diff: they
// begin with a pid, a time or a diff's mark, or they are the headings of
// those columns.  Prose never begins so.
bool is_row(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return false;
    const std::string token = line.substr(first, line.find(' ', first) - first);
    return token == "PID" || token == "time" ||
           token.find_first_not_of("0123456789.-+") == std::string::npos;
}

TEST(TourLab, ProseWrapsAtTheTerminalsWidthNeverInsideAWord) {
    std::string intro[2];
    const unsigned short widths[] = {60, 80};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(widths[k]);
        on_terminal tour({"spawnloop", "waker_alarm", "lost_update", "merged_alarms"}, widths[k]);
        const auto status = tour.finish(90s);
        ASSERT_TRUE(status) << tour.text();
        EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
        for (const auto& line : lines_of(tour.text())) {
            if (is_row(line) || line.find("    $ ") == 0)
                EXPECT_LE(line.size(), 80u) << line;
            else
                EXPECT_LT(line.size(), static_cast<size_t>(widths[k])) << line;
        }
        // The first paragraph of the first lesson, which holds no pid.
        const std::string& text = tour.text();
        const auto heading = text.find("== 1/");
        const auto start = text.find("\n\n", heading);
        const auto end = text.find("\n\n", start + 2);
        ASSERT_NE(end, std::string::npos) << text;
        intro[k] = text.substr(start + 2, end - start - 2);
    }
    EXPECT_NE(intro[0], intro[1]) << "the paragraph is filled to each width";
    EXPECT_EQ(flat(intro[0]), flat(intro[1])) << "the same words, none cut";
}

TEST(TourLab, IntoAPipeTheProseFillsEightyColumns) {
    auto tour = program::start("tour", {.args = {"spawnloop"}, .env = {"LC_ALL=C", "LANGUAGE"}});
    ASSERT_TRUE(tour.read_to_end(60s));
    size_t widest = 0;
    for (const auto& l : tour.lines())
        widest = std::max(widest, l.text.size());
    EXPECT_LE(widest, 80u);
    EXPECT_GE(widest, 70u) << "filled to the width";
}

// ---------------------------------------------------------------- --watch

// The options' own handling; what the watching shows is tour_watch's to test.
TEST(TourLab, WatchFollowsAProgramByPidUntilItHasGone) {
    auto watched = program::start("pingpong", {.out = output::pipe});
    ASSERT_TRUE(watched.line_containing("sono il figlio", 10s));
    auto tour = program::start("tour", {.args = {"--watch", std::to_string(watched.pid())},
                                        .env = {"LC_ALL=C", "LANGUAGE"}});
    const auto opening = tour.next_line(10s);
    ASSERT_TRUE(opening) << tour.errors();
    EXPECT_NE(opening->text.find("watching pid " + std::to_string(watched.pid())),
              std::string::npos)
        << opening->text;
    // A row of the first snapshot: the pid first.
    const auto row = tour.line_containing(std::to_string(watched.pid()) + " ", 10s);
    ASSERT_TRUE(row) << "a snapshot of the tree";
    EXPECT_EQ(row->text.find_first_not_of(' '), row->text.find(std::to_string(watched.pid())))
        << row->text;
    watched.end();
    ASSERT_TRUE(tour.read_to_end(20s));
    const auto status = tour.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), exited(0));
}

TEST(TourLab, WatchOfNothingSaysSoAndAWrongWatchCommandLineIsRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"--watch", "no_such_program_here"}, 1, "no_such_program_here"},
        {{"--watch"}, 2, "--watch needs a name or a pid"},
        {{"--watch", "pingpong", "spawnloop"}, 2, "--watch takes no lessons"},
        {{"--ask", "--watch", "pingpong"}, 2, "--watch takes no lessons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto tour = program::start("tour", {.args = c.args, .env = {"LC_ALL=C", "LANGUAGE"}});
        ASSERT_TRUE(tour.read_to_end(20s));
        const auto status = tour.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), exited(c.status));
        EXPECT_NE(tour.errors_to_end(5s).find(c.said), std::string::npos) << tour.errors();
        EXPECT_TRUE(tour.lines().empty()) << "nothing on standard output";
    }
}

// ---------------------------------------------------------------- --help

TEST(TourLab, HelpNamesEveryOptionTheLessonsNoColorCtrlCAndTheExitStatuses) {
    auto tour = program::start("tour", {.args = {"--help"}, .env = {"LC_ALL=C", "LANGUAGE"}});
    ASSERT_TRUE(tour.read_to_end(10s));
    std::string help;
    for (const auto& l : tour.lines())
        help += l.text + "\n";
    for (const char* words : {"--list", "--ask", "--step", "--watch NAME|PID", "--help",
                              "NO_COLOR", "Ctrl-C", "spawnloop", "fifo_hello", "lost_update",
                              "lost_alarm", "merged_alarms", "flushed_spawnloop", "130"})
        EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
    for (const char* status : {"0 ", "1 ", "2 "})
        EXPECT_NE(help.find(std::string("  ") + status), std::string::npos) << status << help;
    for (const auto& l : tour.lines())
        EXPECT_LE(l.text.size(), 80u) << l.text;
}

}  // namespace
