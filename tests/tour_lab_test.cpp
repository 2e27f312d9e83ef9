// Checks the tour's lab options from outside, on pseudo-terminals: --ask with scripted answers, --step, both refused without a terminal, wrapping at 60 and 80 columns, and --help.
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"

using namespace observe;
using namespace tour_tests;

namespace {

// The tour on a pseudo-terminal of its own that the test both reads and
// types into, as a learner at a terminal would: the terminal is the tour's
// controlling terminal, so a Ctrl-C typed there interrupts it.
class on_terminal {
public:
    on_terminal(std::vector<std::string> args, unsigned short columns,
                std::vector<std::string> env = {"NO_COLOR=1", "LC_ALL=C", "LANGUAGE"})
        : p_(program::start("tour", {.args = std::move(args),
                                     .out = output::terminal,
                                     .window = {40, columns},
                                     .controlling_terminal = true,
                                     .env = std::move(env)})) {}

    bool started() const { return p_.pid() > 0; }
    const std::string& text() const { return text_; }

    // Reads until the output holds words (after position from); false at the timeout.
    bool wait_for(std::string_view words, steady::duration timeout, size_t from = 0) {
        const auto deadline = steady::now() + timeout;
        while (text_.find(words, from) == std::string::npos)
            if (!read_some(deadline))
                return false;
        return true;
    }

    void type(std::string_view text) { ASSERT_TRUE(p_.type(text)) << "typed: " << text; }

    // Reads to the end and collects the tour's status.
    std::optional<int> finish(steady::duration timeout) {
        const auto deadline = steady::now() + timeout;
        while (read_some(deadline)) {
        }
        return p_.wait_exit(deadline - steady::now());
    }

private:
    // One read; false at end of output or at the deadline.
    bool read_some(steady::time_point deadline) {
        const bool more = p_.read_more(deadline - steady::now());
        text_ = text_of(p_);
        return more;
    }

    program p_;
    std::string text_;
};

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

TEST(TourAsk, EveryAnswerGetsAVerdictSmallNumbersMayBeWordsAndTheTourEndsWithARecap) {
    struct Case {
        const char* lesson;
        const char* asked;   // words of its question
        const char* answer;  // typed
        const char* beside;  // what the tour then says
    };
    const Case cases[] = {
        {"spawnloop", "into a pipe?", "24", "you said 24; measured: 24, as you said"},
        {"spawntree", "into a pipe?", "Sixteen", "you said Sixteen; measured: 16, as you said"},
        {"flushed_spawnloop", "into a pipe?", "14", "you said 14; measured: 14, as you said"},
        {"merged_alarms", "how many ticks", "3", "you said 3; measured: 1, not so"},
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
    // The recap, after the last lesson and before the summary.
    const size_t recap = all.find("Your predictions: 3 of 4 as measured.");
    ASSERT_NE(recap, std::string::npos) << tour.text();
    const size_t not_so = all.find("Not so: merged_alarms (you said 3).", recap);
    EXPECT_NE(not_so, std::string::npos) << tour.text();
    EXPECT_LT(not_so, recap + 60) << "in the recap:\n" << tour.text();
    EXPECT_GT(all.find("lessons shown as claimed"), recap) << tour.text();
}

// In the tour's language the words for small numbers are its own: "uno".
TEST(TourAsk, InItalianAnAnswerInItalianWordsIsANumber) {
    on_terminal tour({"--ask", "merged_alarms"}, 80,
                     {"NO_COLOR=1", "LANG=it_IT.UTF-8", "LANGUAGE", "LC_ALL"});
    ASSERT_TRUE(tour.wait_for("La tua risposta: ", 20s)) << tour.text();
    tour.type("uno\n");
    const auto status = tour.finish(60s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    const std::string all = flat(tour.text());
    EXPECT_NE(all.find("hai risposto uno; misurato: 1, come avevi risposto"), std::string::npos)
        << tour.text();
    EXPECT_NE(all.find("1 su 1 confermata dalla misura."), std::string::npos) << tour.text();
}

// After kill -CONT the dispatcher takes the stored ticks at once: those that
// wake nobody without a word, then the wake-up.
TEST(TourAsk, WakerAlarmsBurstShowsTheTicksTakenSilently) {
    on_terminal tour({"--ask", "waker_alarm"}, 80);
    for (const char* answer : {"SVEGLIO il processo 0", "the ticker"}) {
        ASSERT_TRUE(tour.wait_for(prompt, 20s, tour.text().rfind(prompt) == std::string::npos
                                                   ? 0
                                                   : tour.text().rfind(prompt) + 1))
            << tour.text();
        tour.type(std::string(answer) + "\n");
    }
    const auto status = tour.finish(90s);
    ASSERT_TRUE(status) << tour.text();
    EXPECT_EQ(describe_status(*status), exited(0)) << tour.text();
    const std::string all = flat(tour.text());
    const size_t measured = all.find("you said SVEGLIO il processo 0; measured: ticks ");
    ASSERT_NE(measured, std::string::npos) << tour.text();
    EXPECT_NE(all.find(" taken silently, then \"SVEGLIO il processo ", measured),
              std::string::npos)
        << tour.text();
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
// The columns a UTF-8 line takes: one per character.
size_t columns_of(const std::string& line) {
    return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool is_row(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return false;
    const std::string token = line.substr(first, line.find(' ', first) - first);
    return token == "PID" || token == "time" ||
           token.find_first_not_of("0123456789.-+") == std::string::npos;
}

// The lines of the page's process trees and timelines: from a tree's
// column titles to its last row (a row, or a state gone on to the next
// line), from a timeline's caption to its empty line.
std::vector<std::string> tree_and_timeline_lines(const std::string& text) {
    std::vector<std::string> found;
    enum { prose, tree, timeline } in = prose;
    for (const auto& line : lines_of(text)) {
        if (in == tree && !(line.starts_with("  ") && line.size() > 2 &&
                            (std::isdigit(static_cast<unsigned char>(line[2])) || line[2] == ' ') &&
                            !line.starts_with("    $ ")))
            in = prose;
        if (in == timeline && line.empty())
            in = prose;
        if (line.find("PID") != std::string::npos && line.find("WAIT STATE") != std::string::npos)
            in = tree;
        if (line.find("Timeline, one column per process:") != std::string::npos)
            in = timeline;
        if (in != prose)
            found.push_back(line);
    }
    return found;
}

// A word cut by the page ends in "..", where the lessons' own texts have "...".
bool has_a_cut_word(const std::string& line) {
    for (size_t at = line.find(".."); at != std::string::npos; at = line.find("..", at + 1)) {
        const bool more_dots = (at > 0 && line[at - 1] == '.') ||
                               (at + 2 < line.size() && line[at + 2] == '.');
        if (!more_dots)
            return true;
    }
    return false;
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
        // Trees and timelines fit the terminal too, and cut no word.
        const auto rows = tree_and_timeline_lines(tour.text());
        EXPECT_GT(rows.size(), 20u) << tour.text();
        for (const auto& line : rows) {
            EXPECT_LT(columns_of(line), static_cast<size_t>(widths[k])) << line;
            EXPECT_FALSE(has_a_cut_word(line)) << line;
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
        // Names after the first are more to watch.
        {{"--watch", "no_such_program_here", "spawnloop"}, 1, "no no_such_program_here of yours"},
        {{"--watch", ""}, 2, "\"\" is neither a program's name nor a pid"},
        {{"--watch", "99999999999"}, 2, "99999999999 is no pid"},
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

// ---------------------------------------------------------------- the fault lessons

// lost_update's diff marks every line in which the variant differs, says in
// one line what else it leaves out, and the lesson runs the race unwidened.
TEST(TourLab, LostUpdateMarksEveryDifferingLineAndShowsTheRealWindow) {
    auto tour = program::start("tour", {.args = {"lost_update"},
                                        .env = {"LC_ALL=C", "LANGUAGE", "NO_COLOR=1"}});
    ASSERT_TRUE(tour.read_to_end(60s)) << text_of(tour);
    EXPECT_EQ(describe_status(*tour.wait_exit(10s)), exited(0)) << text_of(tour);
    const std::string out = text_of(tour);
    const auto lines = lines_of(out);
    auto row = [&](char mark, std::string_view code) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with(std::string("    ") + mark) && l.find(code) != std::string::npos;
        });
    };
    EXPECT_TRUE(row('+', "constexpr useconds_t window = 2000;")) << out;
    EXPECT_TRUE(row('+', "std::printf(\"pid = %d, seq# = %d\\n\", pid, seqno);")) << out;
    EXPECT_TRUE(row('-', "sem::wait(me);")) << out;
    const std::string all = flat(out);
    EXPECT_NE(all.find("more lines of counterrace.cpp that the variant does without: the "
                       "semaphore me"),
              std::string::npos)
        << out;
    EXPECT_NE(all.find("ok every line of the variant that counterrace/counterrace.cpp does not "
                       "hold is marked \"+\""),
              std::string::npos)
        << out;
    // The unwidened runs: their ends, and how many of them lost updates.
    const std::string ends = "(seqno at the end of each run: ";
    const size_t at = all.find(ends);
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream numbers(all.substr(at + ends.size(), all.find(')', at) - at - ends.size()));
    int runs = 0;
    int lost = 0;
    for (int n = 0; numbers >> n; ++runs)
        lost += n != 200;
    EXPECT_EQ(runs, 20) << out;
    EXPECT_NE(all.find("Without the sleep " + std::to_string(lost) + (lost == 1 ? " run" : " runs") +
                       " of 20 lost updates"),
              std::string::npos)
        << out;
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
    // The exit statuses, each at the head of a row of their own section, in
    // order; a row's continuation lines are indented further.
    std::vector<std::string> statuses;
    bool in_section = false;
    for (const auto& l : tour.lines()) {
        if (l.text == "Exit status:") {
            in_section = true;
        } else if (in_section && l.text.starts_with("  ") && l.text.size() > 2 &&
                   l.text[2] != ' ') {
            statuses.push_back(l.text.substr(2, l.text.find(' ', 2) - 2));
        } else if (in_section && !l.text.starts_with("  ")) {
            break;
        }
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"0", "1", "2", "128+N"})) << help;
    for (const auto& l : tour.lines())
        EXPECT_LE(l.text.size(), 80u) << l.text;
}

}  // namespace
