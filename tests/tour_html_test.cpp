// Checks tour --html and tour --worksheet: the pages read back with libxml2's HTML parser
// against what the tour showed on the terminal in the same run, in English and Italian, and
// rendered by headless Chromium (printed to PDF and photographed), where it is installed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "observe/observe.hpp"
#include "tests/tour_support.hpp"
#include "tour/html/markup.hpp"

#ifndef FAULTY_BIN_DIR
#error "FAULTY_BIN_DIR: where the faulty listings of tests/faulty are built"
#endif

using namespace observe;
using namespace tour_tests;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- reading HTML

struct free_doc {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using document = std::unique_ptr<xmlDoc, free_doc>;

document parse(const std::string& html) {
    // HTML5's and SVG's elements are unknown to libxml2's HTML parser, which
    // says so for each and builds the tree all the same.
    return document(htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html",
                                   "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                                HTML_PARSE_NONET));
}

// The nodes an XPath expression finds, from context (the document when null).
std::vector<xmlNode*> find_all(const document& doc, const std::string& path,
                               xmlNode* context = nullptr) {
    std::vector<xmlNode*> nodes;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
        xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
    if (context != nullptr)
        ctx->node = context;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), ctx.get()),
        xmlXPathFreeObject);
    EXPECT_NE(found, nullptr) << "not an XPath expression: " << path;
    if (found && found->nodesetval != nullptr)
        for (int k = 0; k < found->nodesetval->nodeNr; ++k)
            nodes.push_back(found->nodesetval->nodeTab[k]);
    return nodes;
}

std::string text_in(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string s = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return s;
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return s;
}

std::vector<std::string> texts(const document& doc, const std::string& path,
                               xmlNode* context = nullptr) {
    std::vector<std::string> all;
    for (xmlNode* n : find_all(doc, path, context))
        all.push_back(flat(text_in(n)));
    return all;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- the tour's runs

struct language {
    const char* name;
    std::vector<std::string> env;
    const char* lang;  // <html lang>
};

const language languages[] = {
    {"English", {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}, "en"},
    {"Italian", {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG=it_IT.UTF-8"}, "it"},
};

void PrintTo(const language& l, std::ostream* os) { *os << l.name; }

struct tour_run {
    std::string out;
    std::string err;
    int status = -1;
    std::string page;  // the file it wrote
    bool written = false;  // whether there is such a file
};

// Runs the tour in a fresh directory to its end, with the page it writes to file.
tour_run run_tour(const language& l, std::vector<std::string> args, const std::string& file,
                  std::chrono::seconds timeout = 90s) {
    auto tour = program::start("tour", {.args = std::move(args), .out = output::pipe, .env = l.env});
    tour_run r;
    EXPECT_TRUE(tour.read_to_end(timeout)) << "the tour did not end:\n" << text_of(tour);
    r.err = tour.errors_to_end(5s);
    r.status = tour.wait_exit(10s).value_or(-1);
    r.out = text_of(tour);
    if (!file.empty()) {
        r.written = fs::exists(tour.dir() / file);
        r.page = file_text(tour.dir() / file);
    }
    return r;
}

// The lessons in teaching order, with their headlines, as tour --list names them.
std::vector<std::pair<std::string, std::string>> listed_lessons(const language& l) {
    const auto r = run_tour(l, {"--list"}, "");
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& line : lines_of(r.out)) {
        const size_t space = line.find(' ');
        all.emplace_back(line.substr(0, space), flat(line.substr(space)));
    }
    return all;
}

// ---------------------------------------------------------------- reading the terminal

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The process trees the terminal drew: the pids of each, from its rows
// ("   4242     tour  spawntree  ...": a pid, then its parent's pid or "tour").
std::vector<std::set<std::string>> terminal_trees(const std::string& out) {
    std::vector<std::set<std::string>> trees;
    bool in_tree = false;
    for (const auto& line : lines_of(out)) {
        const auto w = words_of(line);
        const bool row = w.size() >= 3 && all_digits(w[0]) && (all_digits(w[1]) || w[1] == "tour");
        if (row && !in_tree)
            trees.emplace_back();
        if (row)
            trees.back().insert(w[0]);
        in_tree = row;
    }
    return trees;
}

// A number of seconds with two decimals right-aligned in the first width
// columns, followed by a space.
bool seconds_at(const std::string& line, size_t width) {
    if (line.size() <= width || line[width] != ' ' || line[width - 1] == ' ')
        return false;
    const std::string head = line.substr(0, width);
    const size_t start = head.find_first_not_of(' ');
    if (start == std::string::npos)
        return false;
    const std::string number = head.substr(start);
    const size_t dot = number.find('.');
    return dot != std::string::npos && number.size() == dot + 3 && all_digits(number.substr(0, dot)) &&
           all_digits(number.substr(dot + 1));
}

// The number of rows of each timeline the terminal drew ("  %8.2f" then the columns).
std::vector<size_t> terminal_timelines(const std::string& out) {
    std::vector<size_t> rows;
    bool in_timeline = false;
    for (const auto& line : lines_of(out)) {
        const bool row = line.starts_with("  ") && seconds_at(line, 10);
        if (row && !in_timeline)
            rows.push_back(0);
        if (row)
            ++rows.back();
        in_timeline = row;
    }
    return rows;
}

// The lines of the programs the terminal showed ("%8.2f  text"), time and text.
std::vector<std::pair<std::string, std::string>> terminal_lines(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : lines_of(out))
        if (seconds_at(line, 8) && line.size() > 9 && line[9] == ' ') {
            std::string text = line.substr(10);
            if (const size_t note = text.find("  <- "); note != std::string::npos)
                text.resize(note);
            lines.emplace_back(flat(line.substr(0, 8)), text);
        }
    return lines;
}

// Nothing in the page is fetched from elsewhere or run.
void expect_self_contained(const document& doc) {
    EXPECT_TRUE(find_all(doc, "//script").empty()) << "a script";
    EXPECT_TRUE(find_all(doc, "//link | //img | //iframe | //object | //embed").empty());
    EXPECT_TRUE(find_all(doc, "//@src").empty()) << "something fetched";
    for (xmlNode* n : find_all(doc, "//*[@href]"))
        EXPECT_TRUE(attribute(n, "href").starts_with("#")) << attribute(n, "href");
    EXPECT_TRUE(find_all(doc, "//@*[starts-with(name(), 'on')]").empty()) << "an event handler";
    for (const auto& style : texts(doc, "//style")) {
        EXPECT_EQ(style.find("@import"), std::string::npos);
        for (size_t at = style.find("url("); at != std::string::npos; at = style.find("url(", at + 1))
            EXPECT_EQ(style.substr(at, 5), "url(#") << style.substr(at, 40);
    }
}

// ---------------------------------------------------------------- tour --html, read back

const std::vector<std::string> report_lessons = {"spawnfan", "spawntree", "waker_alarm"};

class TourHtmlReport : public testing::TestWithParam<language> {};

TEST_P(TourHtmlReport, HoldsWhatTheTerminalShowedWithTheTreesAndTimelinesDrawn) {
    const language& l = GetParam();
    std::vector<std::string> args = {"--html", "report.html"};
    args.insert(args.end(), report_lessons.begin(), report_lessons.end());
    const auto r = run_tour(l, args, "report.html");
    ASSERT_EQ(describe_status(r.status), exited(0)) << r.out << r.err;
    // The terminal shows the tour as always.
    for (const auto& name : report_lessons)
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    const auto doc = parse(r.page);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(texts(doc, "/html/@lang"), std::vector<std::string>{l.lang});
    expect_self_contained(doc);

    // A section per lesson, in order, each headed with its name.
    const auto sections = find_all(doc, "//section");
    ASSERT_EQ(sections.size(), report_lessons.size()) << r.page;
    for (size_t k = 0; k < sections.size(); ++k) {
        EXPECT_EQ(attribute(sections[k], "id"), "lesson-" + report_lessons[k]);
        const auto heading = texts(doc, ".//h2", sections[k]);
        ASSERT_EQ(heading.size(), 1u);
        EXPECT_EQ(heading[0], std::to_string(k + 1) + "/3 " + report_lessons[k]);
    }

    // Each tree the terminal drew is a drawing with a box for each of its processes.
    const auto drawn = find_all(doc, "//svg[@class='tree']");
    const auto trees = terminal_trees(r.out);
    ASSERT_EQ(drawn.size(), trees.size()) << r.out;
    for (size_t k = 0; k < drawn.size(); ++k) {
        std::set<std::string> pids;
        for (const auto& pid : texts(doc, ".//g[contains(@class, 'process')]//*[@class='pid']", drawn[k]))
            pids.insert(words_of(pid).back());
        EXPECT_EQ(pids, trees[k]) << "tree " << k;
        EXPECT_EQ(find_all(doc, ".//g[contains(@class, 'process')]", drawn[k]).size(), trees[k].size());
        EXPECT_EQ(find_all(doc, ".//path[@class='parent-child']", drawn[k]).size(), trees[k].size() - 1)
            << "a line from each parent to each child";
    }
    const auto in_section = [&](size_t lesson, const std::string& path) {
        return find_all(doc, path, sections[lesson]);
    };
    EXPECT_EQ(in_section(1, ".//svg[@class='tree']//g[contains(@class, 'process')]").size(), 16u)
        << "spawntree's sixteen processes";
    // waker_alarm's ticker, killed, is a zombie: marked in its box by more than colour.
    const auto zombies = in_section(2, ".//g[contains(@class, 'zombie')]");
    ASSERT_EQ(zombies.size(), 1u);
    EXPECT_EQ(find_all(doc, ".//rect[@stroke-dasharray]", zombies[0]).size(), 1u) << "a dashed border";
    EXPECT_EQ(texts(doc, ".//*[@class='mark']", zombies[0]).size(), 1u) << "a word";

    // Each timeline a lane diagram: a lane per column, an event per row, arrows for the tokens.
    const auto lanes = find_all(doc, "//svg[@class='timeline']");
    const auto timelines = terminal_timelines(r.out);
    ASSERT_EQ(lanes.size(), timelines.size()) << r.out;
    ASSERT_EQ(lanes.size(), 1u) << "waker_alarm's";
    EXPECT_EQ(find_all(doc, ".//g[@class='event']", lanes[0]).size(), timelines[0]);
    EXPECT_EQ(find_all(doc, ".//g[@class='lane']", lanes[0]).size(), 4u)
        << "ticker, dispatcher, two workers";
    const auto vias = texts(doc, ".//g[@class='arrow']//*[contains(@class, 'via')]", lanes[0]);
    EXPECT_TRUE(std::count(vias.begin(), vias.end(), "clock") >= 1) << "the ticker's tokens";
    EXPECT_TRUE(std::count(vias.begin(), vias.end(), "psem[0]") >= 1) << "the dispatcher's";

    // The programs' lines, with their times, in the order the terminal showed them.
    std::vector<std::pair<std::string, std::string>> rows;
    for (xmlNode* tr : find_all(doc, "//table[@class='lines']/tr[not(@class)]")) {
        const auto cells = find_all(doc, "./td", tr);
        ASSERT_GE(cells.size(), 2u);
        rows.emplace_back(flat(text_in(cells[0])), text_in(cells[1]));
    }
    EXPECT_EQ(rows, terminal_lines(r.out));

    // The measured lines, word for word, and the figures the questions were about.
    const auto measured = texts(doc, "//p[@class='measured']/text()");
    ASSERT_EQ(measured.size(), report_lessons.size());
    for (const auto& m : measured)
        EXPECT_NE(flat(r.out).find(m), std::string::npos) << m;
    const auto spawntree_found = texts(doc, ".//table[@class='key']//td[@class='found']", sections[1]);
    EXPECT_EQ(spawntree_found, std::vector<std::string>{"16"});
    const auto alarm_found = texts(doc, ".//table[@class='key']//td[@class='found']", sections[2]);
    ASSERT_EQ(alarm_found.size(), 2u);
    EXPECT_NE(alarm_found[1].find(attribute(zombies[0], "data-pid")), std::string::npos)
        << "the zombie's pid: " << alarm_found[1];
    EXPECT_EQ(texts(doc, "//li[contains(@class, 'claim')]").size(),
              texts(doc, "//li[@class='claim ok']").size())
        << "every claim held, as the exit status says";
}

INSTANTIATE_TEST_SUITE_P(Languages, TourHtmlReport, testing::ValuesIn(languages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- tour --worksheet, read back

class TourWorksheet : public testing::TestWithParam<language> {};

TEST_P(TourWorksheet, HasEveryLessonsCommandsAndQuestionsAndNoAnswer) {
    const language& l = GetParam();
    const auto w = run_tour(l, {"--worksheet", "sheet.html"}, "sheet.html");
    ASSERT_EQ(describe_status(w.status), exited(0)) << w.out << w.err;
    EXPECT_EQ(w.out, "") << "nothing run, nothing shown";
    const auto doc = parse(w.page);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(texts(doc, "/html/@lang"), std::vector<std::string>{l.lang});
    expect_self_contained(doc);

    const auto lessons = listed_lessons(l);
    const auto sections = find_all(doc, "//section");
    ASSERT_EQ(sections.size(), lessons.size());
    for (size_t k = 0; k < sections.size(); ++k) {
        const auto& [name, headline] = lessons[k];
        SCOPED_TRACE(name);
        EXPECT_EQ(attribute(sections[k], "id"), "lesson-" + name);
        const auto in = [&](const std::string& path) { return find_all(doc, path, sections[k]); };
        EXPECT_FALSE(in(".//code[starts-with(., '$ ')]").empty()) << "commands to run";
        EXPECT_EQ(in(".//code").size(), in(".//td[@class='terminal']").size())
            << "each command with its terminal";
        EXPECT_FALSE(in(".//p[@class='question']").empty());
        EXPECT_EQ(in(".//p[@class='question']").size(), in(".//div[@class='answer']").size())
            << "room for each answer";
        EXPECT_EQ(in(".//div[@class='frame']").size(), 1u) << "a frame to draw the tree in";
        // No answer: no drawing, line, claim, measurement, comment on a command, or headline.
        EXPECT_TRUE(in(".//svg | .//table[@class='lines'] | .//*[contains(@class, 'claim')] | "
                       ".//*[@class='measured'] | .//*[@class='comment'] | .//*[@class='headline'] | "
                       ".//*[@class='found']")
                        .empty());
        EXPECT_EQ(flat(text_in(sections[k])).find(headline), std::string::npos)
            << "the headline tells the answer: " << headline;
    }

    // Against the report of one lesson: of its prose the sheet keeps only what
    // --ask shows before the run, none of what was measured.
    const auto r = run_tour(l, {"--html", "report.html", "spawntree"}, "report.html");
    ASSERT_EQ(describe_status(r.status), exited(0)) << r.out << r.err;
    const auto report = parse(r.page);
    const auto lesson = find_all(report, "//section[@id='lesson-spawntree']");
    const auto sheet = find_all(doc, "//section[@id='lesson-spawntree']");
    ASSERT_EQ(lesson.size(), 1u);
    ASSERT_EQ(sheet.size(), 1u);
    const std::string sheet_text = flat(text_in(sheet[0]));
    const auto said = texts(report, ".//p[not(@class)]", lesson[0]);
    const auto kept = texts(doc, ".//p[not(@class)]", sheet[0]);
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), said.size()) << "the paragraph on what to watch for is left out";
    for (const auto& p : kept)
        EXPECT_NE(std::find(said.begin(), said.end(), p), said.end()) << p;
    // (What was found is a bare number here, "16", which the lesson's own
    // prose has too: "1, 2, 4, 8, 16 processes".)
    for (const auto& told : texts(report, ".//*[@class='comment'] | .//*[@class='measured']",
                                  lesson[0]))
        EXPECT_EQ(sheet_text.find(told), std::string::npos) << told;
    EXPECT_EQ(texts(doc, ".//code", sheet[0]),
              texts(report, ".//ul[@class='commands'][1]//code", lesson[0]))
        << "the commands to try by hand, as the lesson gives them";
}

INSTANTIATE_TEST_SUITE_P(Languages, TourWorksheet, testing::ValuesIn(languages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- --html with --ask

TEST(TourHtmlAsk, TheKeySetsTheAnswerGivenBesideWhatWasMeasured) {
    auto tour = program::start("tour", {.args = {"--ask", "--html", "report.html", "spawntree"},
                                        .out = output::terminal,
                                        .env = {"NO_COLOR=1", "LC_ALL=C", "LANGUAGE"}});
    const auto deadline = steady::now() + 60s;
    while (text_of(tour).find("Your answer: ") == std::string::npos && steady::now() < deadline &&
           tour.read_more(deadline - steady::now())) {
    }
    ASSERT_NE(text_of(tour).find("Your answer: "), std::string::npos) << text_of(tour);
    ASSERT_TRUE(tour.type("sixteen\n"));
    while (tour.read_more(deadline - steady::now())) {
    }
    const auto status = tour.wait_exit(10s);
    ASSERT_TRUE(status) << text_of(tour);
    EXPECT_EQ(describe_status(*status), exited(0)) << text_of(tour);
    const auto doc = parse(file_text(tour.dir() / "report.html"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(texts(doc, "//table[@class='key']//th").size(), 3u) << "question, measured, answer";
    const auto rows = find_all(doc, "//table[@class='key']//tr[td]");
    ASSERT_EQ(rows.size(), 1u);
    const auto cells = texts(doc, "./td", rows[0]);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[1], "16");
    EXPECT_EQ(cells[2], "sixteen");
    // Held back on the terminal until after the run, on the page once, in its place.
    const auto watch = texts(doc, "//p[starts-with(., 'Watch:')]");
    EXPECT_EQ(watch.size(), 1u);
    EXPECT_EQ(texts(doc, "//p[@class='headline']").size(), 1u) << "the headline, though --ask held it";
}


// ---------------------------------------------------------------- tour --check --html, read back

// The words of a language that the check's terminal and page both use.
struct check_words {
    const char* ok;
    const char* not_shown;
    const char* lost_update;  // counterrace's fault
    const char* none;         // no fault found
    const char* the_class;    // the table's heading on the page
};

const check_words& words_in(const language& l) {
    static const check_words english{"ok", "NOT SHOWN", "lost update", "none", "The class"};
    static const check_words italian{"visto", "NON VISTO", "aggiornamento perso", "nessuno",
                                     "La classe"};
    return std::string(l.lang) == "it" ? italian : english;
}

// A file name that is markup, references and quotes: the page must show it as it is.
const std::string hostile_name = "a<b>&amp;c'\"d<script>x";

// A class of two: the suite's counterrace, which holds every check, and a
// faulty build that takes the token only around its write, copied to a
// hostile name in dir.
std::vector<std::string> class_of_two(const fs::path& dir, const std::string& name = hostile_name) {
    const fs::path faulty = dir / name;
    fs::copy_file(fs::path(FAULTY_BIN_DIR) / "counterrace_token_write", faulty);
    return {program_path("counterrace").string(), faulty.string()};
}

tour_run check_with_page(const language& l, const std::vector<std::string>& paths,
                         const std::string& file) {
    std::vector<std::string> args = {"--check", "counterrace"};
    args.insert(args.end(), paths.begin(), paths.end());
    args.insert(args.end(), {"--html", file});
    return run_tour(l, args, file, 120s);
}

// The terminal's class table: for a program's path, the words after it on
// its row ("4/4", then the faults found).
std::vector<std::string> terminal_row(const std::string& out, const std::string& path) {
    for (const auto& line : lines_of(out))
        if (line.starts_with("  " + path + " ")) {
            auto w = words_of(line.substr(2 + path.size()));
            return w;
        }
    return {};
}

size_t lines_starting(const std::string& out, const std::string& start) {
    const auto all = lines_of(out);
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& s) { return s.starts_with(start); }));
}

class TourCheckPage : public testing::TestWithParam<language> {};

TEST_P(TourCheckPage, HoldsASectionPerProgramAndTheClassTableAsTheTerminalShowedThem) {
    const language& l = GetParam();
    const check_words& say = words_in(l);
    temp_dir here;
    const auto paths = class_of_two(here.path());
    const auto r = check_with_page(l, paths, "class.html");
    EXPECT_EQ(describe_status(r.status), exited(1)) << "a program fell short\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.written) << r.out;
    const auto doc = parse(r.page);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(texts(doc, "/html/@lang"), std::vector<std::string>{l.lang});
    expect_self_contained(doc);
    EXPECT_EQ(r.page.find("a<b>"), std::string::npos) << "the path as markup";
    EXPECT_EQ(r.page.find("<script"), std::string::npos);

    // A section per program, in order, headed with its path as it was given.
    const auto sections = find_all(doc, "//section[@class='program']");
    ASSERT_EQ(sections.size(), 2u) << r.page;
    std::vector<size_t> held(2), made(2);
    for (size_t k = 0; k < sections.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_EQ(attribute(sections[k], "id"), "program-" + std::to_string(k + 1));
        const auto heading = find_all(doc, ".//h2", sections[k]);
        ASSERT_EQ(heading.size(), 1u);
        EXPECT_EQ(text_in(heading[0]), std::to_string(k + 1) + "/2 " + paths[k]);
        EXPECT_EQ(find_all(doc, "./*", heading[0]).size(), 1u) << "the number's span, nothing made of the path";
        // How the checker went about it, word for word as on the terminal.
        const auto notes = texts(doc, ".//p[@class='aside']", sections[k]);
        ASSERT_FALSE(notes.empty());
        for (const auto& n : notes)
            EXPECT_NE(flat(r.out).find(n), std::string::npos) << n;
        made[k] = find_all(doc, ".//li[contains(@class, 'claim')]", sections[k]).size();
        held[k] = find_all(doc, ".//li[@class='claim ok']", sections[k]).size();
        EXPECT_EQ(made[k], 4u) << "counterrace's four checks";
        for (const auto& mark : texts(doc, ".//li[@class='claim ok']/span[@class='mark']", sections[k]))
            EXPECT_EQ(mark, say.ok);
        for (const auto& mark : texts(doc, ".//li[@class='claim failed']/span[@class='mark']", sections[k]))
            EXPECT_EQ(mark, say.not_shown);
        EXPECT_EQ(find_all(doc, ".//p[starts-with(@class, 'count')]", sections[k]).size(), 1u);
    }
    EXPECT_EQ(held[0], 4u) << "the suite's program holds every check";
    EXPECT_LT(held[1], 4u);
    // The same checks as the terminal's: its ok and NOT SHOWN lines.
    EXPECT_EQ(held[0] + held[1], lines_starting(r.out, std::string("  ") + say.ok + "  "));
    EXPECT_EQ(made[0] + made[1] - held[0] - held[1],
              lines_starting(r.out, std::string("  ") + say.not_shown + "  "));
    // The fault found, named under its check, with what came and what it points to.
    const auto lost = find_all(doc, ".//li[span[@class='fault-name']]", sections[1]);
    ASSERT_EQ(lost.size(), 1u) << r.page;
    EXPECT_NE(text_in(lost[0]).find(say.lost_update), std::string::npos);
    EXPECT_EQ(find_all(doc, "./span[@class='came']", lost[0]).size(), 1u);
    ASSERT_EQ(texts(doc, "./span[@class='points']", lost[0]).size(), 1u);
    EXPECT_NE(flat(r.out).find(texts(doc, "./span[@class='points']", lost[0])[0].substr(4)),
              std::string::npos)
        << "what it points to, as the terminal says it";

    // The class table: a row per program, its figures and faults those of its section.
    const auto rows = find_all(doc, "//section[@id='class']//table[contains(@class, 'checked')]/tr[td]");
    ASSERT_EQ(rows.size(), 2u) << r.page;
    EXPECT_EQ(texts(doc, "//section[@id='class']/h2"), std::vector<std::string>{say.the_class});
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_EQ(texts(doc, "./td[@class='path']", rows[k]), std::vector<std::string>{paths[k]});
        const auto link = find_all(doc, "./td[@class='path']/a", rows[k]);
        ASSERT_EQ(link.size(), 1u);
        EXPECT_EQ(attribute(link[0], "href"), "#program-" + std::to_string(k + 1));
        const std::string figures = std::to_string(held[k]) + "/" + std::to_string(made[k]);
        EXPECT_EQ(texts(doc, "./td[@class='checks']", rows[k]), std::vector<std::string>{figures});
        const auto on_terminal = terminal_row(r.out, paths[k]);
        ASSERT_FALSE(on_terminal.empty()) << "no row on the terminal:\n" << r.out;
        EXPECT_EQ(on_terminal[0], figures);
        std::string terminal_faults;
        for (size_t w = 1; w < on_terminal.size(); ++w)
            terminal_faults += (w > 1 ? " " : "") + on_terminal[w];
        EXPECT_EQ(texts(doc, "./td[@class='faults']", rows[k]), std::vector<std::string>{terminal_faults});
    }
    EXPECT_EQ(texts(doc, "./td[@class='faults']", rows[0]), std::vector<std::string>{say.none});
    EXPECT_EQ(texts(doc, "./td[@class='faults']/span[@class='fault']", rows[1]),
              std::vector<std::string>{say.lost_update});
    EXPECT_EQ(attribute(rows[0], "class"), "all-held");
    EXPECT_EQ(attribute(rows[1], "class"), "short");
}

INSTANTIATE_TEST_SUITE_P(Languages, TourCheckPage, testing::ValuesIn(languages),
                         [](const auto& info) { return std::string(info.param.name); });

// A class where every program holds: the page is written, the status 0.
TEST(TourCheckPageAllHeld, IsWrittenWithStatusZero) {
    const auto r = check_with_page(languages[0], {program_path("counterrace").string()}, "one.html");
    EXPECT_EQ(describe_status(r.status), exited(0)) << r.out << r.err;
    const auto doc = parse(r.page);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(find_all(doc, "//section[@class='program']").size(), 1u);
    EXPECT_TRUE(find_all(doc, "//li[@class='claim failed']").empty());
    EXPECT_EQ(texts(doc, "//table[contains(@class, 'checked')]/tr/td[@class='checks']"),
              std::vector<std::string>{"4/4"});
}

// With the page: usage errors before anything runs or any file is made.
struct CheckCommandLine {
    const char* name;
    std::vector<std::string> args;  // after --check counterrace PROGRAM
    int status;
    const char* complaint;  // on a line of its own, no usage after it
};

void PrintTo(const CheckCommandLine& c, std::ostream* os) { *os << c.name; }

class TourCheckPageCommandLine : public testing::TestWithParam<CheckCommandLine> {};

TEST_P(TourCheckPageCommandLine, RefusesBeforeCheckingAnything) {
    const CheckCommandLine& c = GetParam();
    std::vector<std::string> args = {"--check", c.args[0], program_path("counterrace").string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const auto r = run_tour(languages[0], args, "page.html");
    EXPECT_EQ(describe_status(r.status), exited(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "no program checked";
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(r.written) << "no page";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TourCheckPageCommandLine,
    testing::Values(
        CheckCommandLine{"worksheet", {"counterrace", "--worksheet", "page.html"}, 2,
                         "tour: --check takes no --worksheet"},
        CheckCommandLine{"worksheetandhtml",
                         {"counterrace", "--html", "page.html", "--worksheet", "page.html"}, 2,
                         "--check takes no --worksheet"},
        CheckCommandLine{"unknownname", {"countrace", "--html", "page.html"}, 2,
                         "--check: no program named \"countrace\""},
        CheckCommandLine{"missingprogram", {"counterrace", "no/such/program", "--html", "page.html"},
                         2, "--check: no/such/program: no such file"},
        CheckCommandLine{"unwritable", {"counterrace", "--html", "no/such/dir/page.html"}, 1,
                         "cannot write no/such/dir/page.html"}),
    [](const testing::TestParamInfo<CheckCommandLine>& info) { return info.param.name; });

// ---------------------------------------------------------------- the command line

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* complaint;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

class TourHtmlCommandLine : public testing::TestWithParam<CommandLine> {};

TEST_P(TourHtmlCommandLine, RefusesBeforeRunningAnything) {
    const CommandLine& c = GetParam();
    const auto r = run_tour(languages[0], c.args, "");
    EXPECT_EQ(describe_status(r.status), exited(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "no lesson ran";
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TourHtmlCommandLine,
    testing::Values(
        CommandLine{"htmlwithoutfile", {"--html"}, 2, "--html needs a file name"},
        CommandLine{"worksheetwithoutfile", {"--worksheet"}, 2, "--worksheet needs a file name"},
        CommandLine{"both", {"--html", "a.html", "--worksheet", "b.html"}, 2, "one at a time"},
        CommandLine{"worksheetwithask", {"--worksheet", "b.html", "--ask"}, 2, "no --ask"},
        CommandLine{"watchwithhtml", {"--watch", "pingpong", "--html", "a.html"}, 2,
                    "--watch takes no --html"},
        CommandLine{"htmlunwritable", {"--html", "no/such/dir/a.html", "spawnloop"}, 1,
                    "cannot write no/such/dir/a.html"},
        CommandLine{"worksheetunwritable", {"--worksheet", "no/such/dir/b.html"}, 1,
                    "cannot write no/such/dir/b.html"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return info.param.name; });

// ---------------------------------------------------------------- escaping

struct Escape {
    const char* name;
    std::string text;
    std::string read_back;  // as the parser reads the element's text
};

void PrintTo(const Escape& e, std::ostream* os) { *os << e.name; }

class TourHtmlEscaping : public testing::TestWithParam<Escape> {};

TEST_P(TourHtmlEscaping, AProgramsTextIsDataNeverMarkup) {
    const Escape& e = GetParam();
    const std::string page = "<!DOCTYPE html><html><body><table><tr>" +
                             tour::html::element("td", "line", e.text) +
                             "</tr></table><p id=\"after\">after</p></body></html>";
    const auto doc = parse(page);
    ASSERT_NE(doc, nullptr);
    const auto cells = find_all(doc, "//td[@class='line']");
    ASSERT_EQ(cells.size(), 1u) << page;
    EXPECT_EQ(text_in(cells[0]), e.read_back);
    EXPECT_TRUE(find_all(doc, "//td//*").empty()) << "no element made of the text: " << page;
    EXPECT_EQ(find_all(doc, "//p[@id='after']").size(), 1u) << "the page goes on after it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TourHtmlEscaping,
    testing::Values(
        Escape{"markup", "<script>alert(1)</script><b>x</b>", "<script>alert(1)</script><b>x</b>"},
        Escape{"references", "a &amp; b & c &lt;", "a &amp; b & c &lt;"},
        Escape{"quotes", "\"td\" 'x' </td>", "\"td\" 'x' </td>"},
        Escape{"comment", "<!-- x --> ]]>", "<!-- x --> ]]>"},
        Escape{"utf8", "perch\xc3\xa9 \xe2\x86\x90", "perch\xc3\xa9 \xe2\x86\x90"},
        Escape{"notutf8", "a\xff" "b\xc3(", "a\xef\xbf\xbd" "b\xef\xbf\xbd("},
        Escape{"controls", "\x1b[31mred\x07", "^[[31mred^G"}),
    [](const testing::TestParamInfo<Escape>& info) { return info.param.name; });

// ---------------------------------------------------------------- in a real browser

// Debian's chromium on PATH, a program that can run; nullopt when there is none.
std::optional<fs::path> find_chromium() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "chromium";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return fs::path(dir) / name;
    return std::nullopt;
}

struct ran {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs a program of the machine in its own process group, to its end.
ran run_machine_program(const fs::path& exe, const std::vector<std::string>& args) {
    auto p = program::run(
        [&] {
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        },
        {.out = output::pipe});
    ran r;
    EXPECT_TRUE(p.read_to_end(120s)) << exe << " did not end";
    r.err = p.errors_to_end(10s);
    r.status = p.wait_exit(10s).value_or(-1);
    r.out = text_of(p);
    return r;
}

// Headless Chromium on one page with a fresh profile and a home of its own
// (where its crash handler keeps its files): what it printed on standard
// error, with every file it loaded logged (--v=1).  Its output goes to a
// file, not a pipe: at --v=1 it is more than a pipe holds, and its crash
// handlers, in process groups of their own, hold on to what it inherited.
ran chromium(const fs::path& exe, const fs::path& page, const std::vector<std::string>& what) {
    temp_dir profile;
    const fs::path log = profile.path() / "log";
    std::vector<std::string> args = {exe.string(), "--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + (profile.path() / "profile").string(),
                                     "--enable-logging=stderr", "--v=1"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + page.string());
    const std::string home = (profile.path() / "home").string();
    fs::create_directories(home);
    auto p = program::run(
        [&] {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd == -1 || dup2(fd, STDOUT_FILENO) == -1 || dup2(fd, STDERR_FILENO) == -1)
                _exit(126);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        },
        {.env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}});
    ran r;
    const auto status = p.wait_exit(120s);
    EXPECT_TRUE(status) << "chromium did not end";
    p.end();
    r.status = status.value_or(-1);
    r.err = file_text(log);
    EXPECT_EQ(describe_status(r.status), exited(0)) << r.err.substr(0, 4000);
    return r;
}

// What the browser said about the page: errors on its console, and files
// other than the page that it loaded.
std::vector<std::string> complaints(const std::string& err, const fs::path& page) {
    std::vector<std::string> found;
    const std::string url = "file://" + page.string();
    for (const auto& line : lines_of(err)) {
        if (line.find(":CONSOLE") != std::string::npos)
            found.push_back(line);
        const size_t start = line.find("FileURLLoader::Start: ");
        if (start != std::string::npos && line.substr(start + 22) != url)
            found.push_back(line);
    }
    return found;
}

// A screenshot, decoded: 8-bit RGB or RGBA, not interlaced, as Chromium writes them.
struct image {
    size_t width = 0;
    size_t height = 0;
    size_t channels = 0;
    std::vector<unsigned char> pixels;
    bool white(size_t x, size_t y) const {
        const unsigned char* p = &pixels[(y * width + x) * channels];
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
};

uint32_t big_endian(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

std::optional<image> read_png(const fs::path& path) {
    const std::string data = file_text(path);
    if (data.size() < 8 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return std::nullopt;
    image img;
    std::string compressed;
    for (size_t at = 8; at + 12 <= data.size();) {
        const uint32_t length = big_endian(data, at);
        const std::string type = data.substr(at + 4, 4);
        if (at + 12 + length > data.size())
            return std::nullopt;
        if (type == "IHDR") {
            img.width = big_endian(data, at + 8);
            img.height = big_endian(data, at + 12);
            const int depth = data[at + 16];
            const int colour = data[at + 17];
            if (depth != 8 || (colour != 2 && colour != 6) || data[at + 20] != 0)
                return std::nullopt;
            img.channels = colour == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            compressed += data.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const size_t stride = img.width * img.channels;
    std::vector<unsigned char> raw((stride + 1) * img.height);
    uLongf size = raw.size();
    if (img.width == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        size != raw.size())
        return std::nullopt;
    img.pixels.assign(stride * img.height, 0);
    const size_t bpp = img.channels;
    for (size_t y = 0; y < img.height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* in = &raw[y * (stride + 1) + 1];
        unsigned char* out = &img.pixels[y * stride];
        const unsigned char* up = y > 0 ? &img.pixels[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            const int a = x >= bpp ? out[x - bpp] : 0;
            const int b = up != nullptr ? up[x] : 0;
            const int c = x >= bpp && up != nullptr ? up[x - bpp] : 0;
            int value = in[x];
            switch (filter) {
            case 0: break;
            case 1: value += a; break;
            case 2: value += b; break;
            case 3: value += (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return std::nullopt;
            }
            out[x] = static_cast<unsigned char>(value);
        }
    }
    return img;
}

// At 1280 pixels wide the page's body is at most 1120 wide, centred: a band
// of the right margin, left of where a scroll bar would be, stays white
// from the top of the page to its bottom unless something runs wider than
// the page.
constexpr size_t screen_width = 1280;
constexpr size_t band_from = 1210;
constexpr size_t band_to = 1262;

struct screen_view {
    bool read = false;
    size_t painted_in_band = 0;
    size_t painted = 0;
};

screen_view photograph(const fs::path& exe, const fs::path& page, const fs::path& shot) {
    // Tall enough for the whole page, so that the screenshot holds all of it.
    chromium(exe, page, {"--screenshot=" + shot.string(), "--hide-scrollbars",
                         "--window-size=1280,16000"});
    screen_view v;
    const auto img = read_png(shot);
    if (!img || img->width != screen_width)
        return v;
    v.read = true;
    for (size_t y = 0; y < img->height; ++y)
        for (size_t x = 0; x < img->width; ++x)
            if (!img->white(x, y)) {
                ++v.painted;
                v.painted_in_band += x >= band_from && x < band_to ? 1 : 0;
            }
    return v;
}

// The printed pages, as pdftotext reads them.
struct printed {
    size_t pages = 0;                 // from the PDF's page objects
    std::vector<std::string> text;    // each page's text, when pdftotext is there
    double median_word_height = 0;    // in points
    double widest_word_end = 0;       // the right edge of the rightmost word
    double page_width = 0;
};

printed print(const fs::path& exe, const fs::path& page, const fs::path& pdf) {
    chromium(exe, page, {"--print-to-pdf=" + pdf.string(), "--no-pdf-header-footer"});
    printed p;
    const std::string data = file_text(pdf);
    for (size_t at = data.find("/Type /Page"); at != std::string::npos;
         at = data.find("/Type /Page", at + 1))
        p.pages += data.compare(at, 12, "/Type /Pages") == 0 ? 0 : 1;
    const auto pdftotext = find_program("pdftotext");
    if (!pdftotext)
        return p;
    const auto plain = run_machine_program(*pdftotext, {"-layout", pdf.string(), "-"});
    std::string page_text;
    for (char c : plain.out + "\n") {
        if (c == '\f') {
            p.text.push_back(page_text);
            page_text.clear();
        } else {
            page_text += c;
        }
    }
    const auto boxes = run_machine_program(*pdftotext, {"-bbox", pdf.string(), "-"});
    const auto doc = parse(boxes.out);
    std::vector<double> heights;
    for (xmlNode* w : find_all(doc, "//word")) {
        heights.push_back(std::atof(attribute(w, "ymax").c_str()) -
                          std::atof(attribute(w, "ymin").c_str()));
        p.widest_word_end = std::max(p.widest_word_end, std::atof(attribute(w, "xmax").c_str()));
    }
    for (xmlNode* pg : find_all(doc, "//page"))
        p.page_width = std::max(p.page_width, std::atof(attribute(pg, "width").c_str()));
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        p.median_word_height = heights[heights.size() / 2];
    }
    return p;
}

// The first line of text on a page.
std::string first_line(const std::string& page) {
    for (const auto& line : lines_of(page))
        if (!flat(line).empty())
            return flat(line);
    return "";
}

// Text at 10.5 points, the print style's size, measures about 12 points from
// the top of its tallest letter to the bottom of its lowest; a page shrunk
// to fit something too wide for the paper has it much smaller.
constexpr double least_word_height = 9;

class TourHtmlInBrowser : public testing::TestWithParam<language> {
protected:
    void SetUp() override {
        exe_ = find_chromium();
        if (!exe_)
            GTEST_SKIP() << "chromium is not installed: the pages are not rendered";
    }
    std::optional<fs::path> exe_;
    temp_dir here_;
};

// Each lesson starts a page: k/N name at its top (the first one under the
// page's title, on the first page).
void expect_a_page_each(const printed& p, const std::vector<std::string>& names) {
    ASSERT_GE(p.pages, names.size());
    if (p.text.empty())
        return;  // no pdftotext: the page count only
    EXPECT_EQ(p.text.size(), p.pages);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string heading = std::to_string(k + 1) + "/" + std::to_string(names.size()) + " " + names[k];
        const auto at = std::find_if(p.text.begin(), p.text.end(), [&](const std::string& page) {
            return first_line(page) == heading;
        });
        if (k == 0)
            EXPECT_NE(flat(p.text[0]).find(heading), std::string::npos) << p.text[0];
        else
            EXPECT_NE(at, p.text.end()) << heading << " does not start a page";
    }
    EXPECT_GE(p.median_word_height, least_word_height) << "the page was shrunk to fit";
    EXPECT_LE(p.widest_word_end, p.page_width) << "text beyond the paper";
}

TEST_P(TourHtmlInBrowser, TheReportPrintsALessonAPageWithItsPicturesAndFitsTheScreen) {
    const language& l = GetParam();
    const std::vector<std::string> names = {"spawntree", "waker_alarm"};
    const auto r = run_tour(l, {"--html", "report.html", "spawntree", "waker_alarm"}, "report.html");
    ASSERT_EQ(describe_status(r.status), exited(0)) << r.out << r.err;
    const fs::path page = here_.path() / "report.html";
    std::ofstream(page, std::ios::binary) << r.page;

    const auto p = print(*exe_, page, here_.path() / "report.pdf");
    expect_a_page_each(p, names);
    if (!p.text.empty()) {
        // The drawings are there, on paper: every process's pid in its box.
        std::string all;
        for (const auto& t : p.text)
            all += flat(t) + " ";
        for (const auto& tree : terminal_trees(r.out))
            for (const auto& pid : tree)
                EXPECT_NE(all.find(pid), std::string::npos) << "pid " << pid;
    }
    const auto printing = chromium(*exe_, page, {"--print-to-pdf=" + (here_.path() / "again.pdf").string()});
    EXPECT_EQ(complaints(printing.err, page), std::vector<std::string>{});

    const auto screen = photograph(*exe_, page, here_.path() / "report.png");
    ASSERT_TRUE(screen.read) << "no screenshot 1280 pixels wide";
    EXPECT_GT(screen.painted, 10000u) << "the screenshot shows the page";
    EXPECT_EQ(screen.painted_in_band, 0u) << "something runs wider than the screen";
}

TEST_P(TourHtmlInBrowser, TheWorksheetPrintsALessonAPage) {
    const language& l = GetParam();
    const auto w = run_tour(l, {"--worksheet", "sheet.html"}, "sheet.html");
    ASSERT_EQ(describe_status(w.status), exited(0)) << w.err;
    const fs::path page = here_.path() / "sheet.html";
    std::ofstream(page, std::ios::binary) << w.page;
    std::vector<std::string> names;
    for (const auto& [name, headline] : listed_lessons(l))
        names.push_back(name);
    const auto p = print(*exe_, page, here_.path() / "sheet.pdf");
    expect_a_page_each(p, names);
    const auto screen = photograph(*exe_, page, here_.path() / "sheet.png");
    ASSERT_TRUE(screen.read);
    EXPECT_EQ(screen.painted_in_band, 0u) << "something runs wider than the screen";
}

// The check's page: each program on a page of its own, then the class
// table; a path far longer than a line breaks within the page.
TEST_P(TourHtmlInBrowser, TheCheckPagePrintsAProgramAPageAndFitsTheScreen) {
    const language& l = GetParam();
    const fs::path deep = here_.path() / std::string(120, 'd') / std::string(120, 'e');
    fs::create_directories(deep);
    const auto paths = class_of_two(deep, hostile_name + std::string(100, 'f'));
    const auto r = check_with_page(l, paths, "class.html");
    ASSERT_EQ(describe_status(r.status), exited(1)) << r.out << r.err;
    const fs::path page = here_.path() / "class.html";
    std::ofstream(page, std::ios::binary) << r.page;

    const auto shown = chromium(*exe_, page, {"--print-to-pdf=" + (here_.path() / "class.pdf").string()});
    EXPECT_EQ(complaints(shown.err, page), std::vector<std::string>{});
    const auto p = print(*exe_, page, here_.path() / "again.pdf");
    EXPECT_GE(p.pages, 3u) << "a page for each program, one for the table";
    if (!p.text.empty()) {
        std::vector<std::string> firsts;
        for (const auto& t : p.text)
            firsts.push_back(first_line(t));
        EXPECT_NE(flat(p.text[0]).find("1/2 "), std::string::npos) << p.text[0];
        EXPECT_NE(std::find_if(firsts.begin(), firsts.end(),
                               [](const std::string& f) { return f.starts_with("2/2 "); }),
                  firsts.end())
            << "the second program starts a page:\n" << testing::PrintToString(firsts);
        EXPECT_NE(std::find(firsts.begin(), firsts.end(), words_in(l).the_class), firsts.end())
            << "the table starts a page:\n" << testing::PrintToString(firsts);
        EXPECT_GE(p.median_word_height, least_word_height) << "the page was shrunk to fit";
        EXPECT_LE(p.widest_word_end, p.page_width) << "text beyond the paper";
    }

    const auto screen = photograph(*exe_, page, here_.path() / "class.png");
    ASSERT_TRUE(screen.read) << "no screenshot 1280 pixels wide";
    EXPECT_GT(screen.painted, 10000u) << "the screenshot shows the page";
    EXPECT_EQ(screen.painted_in_band, 0u) << "something runs wider than the screen";
}

INSTANTIATE_TEST_SUITE_P(Languages, TourHtmlInBrowser, testing::ValuesIn(languages),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser checks find the faults they are about, in a page that has each.
TEST(TourHtmlBrowserChecks, SeeAnErrorAFetchAndAPageTooWide) {
    const auto exe = find_chromium();
    if (!exe)
        GTEST_SKIP() << "chromium is not installed: the pages are not rendered";
    temp_dir here;
    const fs::path page = here.path() / "broken.html";
    std::string prose;
    for (int k = 0; k < 40; ++k)
        prose += "<p>Words of a paragraph at the size of the page's text, line after line.</p>";
    std::ofstream(page) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                           "body { font-size: 10.5pt; }</style></head><body>"
                        << prose
                        << "<img src=\"elsewhere.png\" alt=\"\"><script>no_such_function();</script>"
                           "<div style=\"width: 2400px; border: 1px solid #000\">wide</div>"
                           "</body></html>";
    const auto shown = chromium(*exe, page, {"--print-to-pdf=" + (here.path() / "b.pdf").string()});
    const auto said = complaints(shown.err, page);
    EXPECT_EQ(said.size(), 2u) << "the script's error and the image fetched:\n"
                               << testing::PrintToString(said);
    const auto screen = photograph(*exe, page, here.path() / "b.png");
    ASSERT_TRUE(screen.read);
    EXPECT_GT(screen.painted_in_band, 0u);
    const auto p = print(*exe, page, here.path() / "c.pdf");
    if (!find_program("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed: the printed size is not read";
    EXPECT_LT(p.median_word_height, least_word_height) << "shrunk to fit the wide box";
}

}  // namespace
