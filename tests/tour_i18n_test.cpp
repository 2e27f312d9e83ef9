// Checks the tour's Italian: a catalog with every message translated and in step with the sources, the language the environment chooses, figures that do not change with it, a layout that fits 80 columns in every language, and the diffs' comments said in Italian.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "observe/observe.hpp"

using namespace observe;
namespace fs = std::filesystem;

namespace {

const fs::path source_dir = TOUR_SOURCE_DIR;
const fs::path catalog = source_dir / "po" / "it.po";
const fs::path catalog_template = source_dir / "po" / "tour.pot";

struct command_result {
    std::string out;  // standard output and standard error together
    int status = -1;
};

// Runs a shell command line to its end.
command_result run(const std::string& line) {
    command_result r;
    std::FILE* p = popen((line + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 4096> chunk{};
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0;)
        r.out.append(chunk.data(), n);
    r.status = pclose(p);
    return r;
}

bool have(const char* tool) {
    return run(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The texts of a catalog, msgid and msgid_plural alike, unescaped enough to
// compare: the strings of each entry joined as they stand.
std::set<std::string> msgids(const fs::path& po) {
    std::ifstream in(po);
    std::set<std::string> ids;
    std::string line;
    std::string current;
    bool in_id = false;
    auto done = [&] {
        if (in_id && !current.empty())
            ids.insert(current);
        current.clear();
        in_id = false;
    };
    auto string_of = [](const std::string& l) {
        const auto first = l.find('"');
        const auto last = l.rfind('"');
        return first == std::string::npos || last == first ? std::string()
                                                           : l.substr(first + 1, last - first - 1);
    };
    while (std::getline(in, line)) {
        if (line.starts_with("msgid ") || line.starts_with("msgid_plural ")) {
            done();
            in_id = true;
            current = string_of(line);
        } else if (line.starts_with("\"")) {
            if (in_id)
                current += string_of(line);
        } else {
            done();
        }
    }
    done();
    return ids;
}

std::string joined(const std::set<std::string>& texts) {
    std::string all;
    for (const auto& t : texts)
        all += "  \"" + t + "\"\n";
    return all;
}

std::vector<std::string> listed_sources() {
    std::ifstream in(source_dir / "po" / "POTFILES.in");
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !line.starts_with("#"))
            files.push_back(line);
    return files;
}

// ---------------------------------------------------------------- running the tour

// Every variable that can choose a language, removed; a case then sets
// the ones it is about.
const std::vector<std::string> no_locale = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

struct finished {
    std::string out;
    std::string err;
    int status = -1;
};

finished run_tour(std::vector<std::string> args, const std::vector<std::string>& locale) {
    std::vector<std::string> env = no_locale;
    env.insert(env.end(), locale.begin(), locale.end());
    auto tour = program::start("tour", {.args = std::move(args), .out = output::pipe, .env = env});
    finished f;
    EXPECT_TRUE(tour.read_to_end(60s)) << "the tour did not end within 60 s";
    for (const auto& l : tour.lines())
        f.out += l.text + "\n";
    f.out += tour.partial();
    f.err = tour.errors_to_end(5s);
    f.status = tour.wait_exit(10s).value_or(-1);
    return f;
}

// Lessons that end by themselves within a second or so.
const std::vector<std::string> quick_lessons = {"spawnloop", "spawntree", "counterrace"};

// What a run measured, apart from pids and times: the numbers of each
// lesson's closing paragraph, of the closing summary, and how many claims
// held and how many did not.
struct figures {
    std::vector<std::string> measured;  // one string of numbers per lesson
    std::string summary;
    int held = 0;
    int not_held = 0;
};

std::string numbers_in(const std::string& text) {
    static const std::regex number("[0-9]+");
    std::string all;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it)
        all += (all.empty() ? "" : " ") + it->str();
    return all;
}

figures figures_of(const std::string& out, const std::string& measured_word,
                   const std::string& held_word, const std::string& not_held_word) {
    figures f;
    std::istringstream lines(out);
    std::string line;
    std::string paragraph;
    bool in_measured = false;
    std::string last;
    while (std::getline(lines, line)) {
        if (line.starts_with("  " + measured_word + " ")) {
            in_measured = true;
            paragraph = line.substr(2 + measured_word.size());
        } else if (in_measured && line.starts_with("    ")) {
            paragraph += " " + line;
        } else if (in_measured) {
            f.measured.push_back(numbers_in(paragraph));
            in_measured = false;
        }
        if (line.starts_with("  " + held_word + "  "))
            ++f.held;
        if (line.starts_with("  " + not_held_word + "  "))
            ++f.not_held;
        if (!line.empty())
            last = line;
    }
    // The summary's last figure is the tour's time in all.
    const std::string numbers = numbers_in(last);
    f.summary = numbers.substr(0, numbers.rfind(' ', numbers.rfind(' ') - 1));
    return f;
}

std::ostream& operator<<(std::ostream& os, const figures& f) {
    for (const auto& m : f.measured)
        os << "measured: " << m << "\n";
    return os << "summary: " << f.summary << "\nheld " << f.held << ", not held " << f.not_held
              << "\n";
}

const finished& english_run() {
    static const finished run = run_tour(quick_lessons, {});
    return run;
}

}  // namespace

// ---------------------------------------------------------------- the catalog

TEST(TourCatalog, EveryMessageIsTranslatedAndNoneIsFuzzy) {
    if (!have("msgfmt"))
        GTEST_SKIP() << "msgfmt (GNU gettext) is not installed";
    const auto r = run("msgfmt --check --statistics --output-file=/dev/null " + quoted(catalog));
    EXPECT_EQ(r.status, 0) << r.out;
    // Only "N translated messages.": no "fuzzy", no "untranslated".
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+ translated messages?\\.\n"))) << r.out;
}

TEST(TourCatalog, TheTemplateAndTheTranslationHoldTheTextsOfTheSources) {
    if (!have("xgettext"))
        GTEST_SKIP() << "xgettext (GNU gettext) is not installed";
    temp_dir tmp;
    const fs::path fresh = tmp.path() / "tour.pot";
    std::string files;
    for (const auto& f : listed_sources())
        files += " " + quoted(source_dir / f);
    // The options of po/update.
    const auto r = run("xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ "
                       "--keyword=ngettext:1,2 --output=" + quoted(fresh) + files);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto from_sources = msgids(fresh);
    EXPECT_GT(from_sources.size(), 100u);
    EXPECT_EQ(joined(msgids(catalog_template)), joined(from_sources))
        << "po/tour.pot is not the sources' texts: run po/update";
    EXPECT_EQ(joined(msgids(catalog)), joined(from_sources))
        << "po/it.po does not hold the sources' texts: run po/update, then translate";
}

TEST(TourCatalog, EverySourceOfTheTourWithTextsIsListedForExtraction) {
    const auto listed = listed_sources();
    const std::set<std::string> known(listed.begin(), listed.end());
    std::string sources = TOUR_SOURCES;
    std::istringstream each(sources);
    for (std::string name; std::getline(each, name, ':');) {
        const fs::path file = source_dir / "tour" / name;
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const bool has_texts = text.str().find("_(\"") != std::string::npos ||
                               text.str().find("ngettext(") != std::string::npos;
        if (has_texts) {
            EXPECT_TRUE(known.contains("tour/" + name))
                << "tour/" << name << " has texts for the catalog but po/POTFILES.in lacks it";
        }
    }
}

TEST(TourCatalog, EveryWaitStateIsInTheCatalog) {
    const auto ids = msgids(catalog);
    for (int s = static_cast<int>(wait_state::running); s <= static_cast<int>(wait_state::gone);
         ++s) {
        const std::string words(describe(static_cast<wait_state>(s)));
        EXPECT_TRUE(ids.contains(words)) << "\"" << words << "\" is not in po/it.po";
    }
}

// ---------------------------------------------------------------- choosing the language

struct Language {
    const char* name;
    std::vector<std::string> locale;
    bool italian;
};

void PrintTo(const Language& c, std::ostream* os) { *os << c.name; }

class TourLanguage : public testing::TestWithParam<Language> {};

TEST_P(TourLanguage, FollowsTheEnvironment) {
    const Language& c = GetParam();
    auto help = run_tour({"--help"}, c.locale);
    EXPECT_EQ(describe_status(help.status), "exited 0") << help.err;
    EXPECT_EQ(help.out.starts_with("Uso: tour"), c.italian) << help.out;
    EXPECT_EQ(help.out.starts_with("Usage: tour"), !c.italian) << help.out;
    auto wrong = run_tour({"nosuch"}, c.locale);
    EXPECT_EQ(describe_status(wrong.status), "exited 2");
    EXPECT_EQ(wrong.err.find(c.italian ? "nessuna lezione di nome \"nosuch\""
                                       : "no lesson named \"nosuch\"") != std::string::npos,
              true)
        << wrong.err;
}

// This machine may have no Italian locale generated: the tour speaks
// Italian all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, TourLanguage,
    testing::Values(Language{"nolocale", {}, false},
                    Language{"langc", {"LANG=C"}, false},
                    Language{"langcutf8", {"LANG=C.UTF-8"}, false},
                    Language{"langenglish", {"LANG=en_US.UTF-8"}, false},
                    Language{"langitalian", {"LANG=it_IT.UTF-8"}, true},
                    Language{"langitalianshort", {"LANG=it"}, true},
                    Language{"langswissitalian", {"LANG=it_CH.UTF-8"}, true},
                    Language{"lcallitalian", {"LC_ALL=it_IT.UTF-8"}, true},
                    Language{"lcmessagesitalian", {"LC_MESSAGES=it_IT.UTF-8"}, true},
                    Language{"languageitalian", {"LANGUAGE=it"}, true},
                    Language{"languageitalianoverenglish", {"LANGUAGE=it", "LANG=en_US.UTF-8"},
                             true},
                    Language{"languagelistfrenchthenitalian", {"LANGUAGE=fr:it:en"}, true},
                    Language{"languagelistenglishfirst", {"LANGUAGE=en:it", "LANG=it_IT.UTF-8"},
                             false},
                    Language{"lcalloverlang", {"LC_ALL=en_US.UTF-8", "LANG=it_IT.UTF-8"}, false},
                    Language{"lcallc", {"LC_ALL=C", "LANGUAGE=it"}, false},
                    Language{"italianoverlang", {"LC_ALL=it_IT.UTF-8", "LANG=C"}, true},
                    Language{"otherlanguage", {"LANG=de_DE.UTF-8"}, false},
                    Language{"italicnotitalian", {"LANG=ita"}, false}),
    [](const testing::TestParamInfo<Language>& info) { return info.param.name; });

// ---------------------------------------------------------------- whole lessons

class TourInItalian : public testing::TestWithParam<Language> {};

TEST_P(TourInItalian, SaysEverythingInItalianWithTheSameFigures) {
    const Language& c = GetParam();
    const finished& english = english_run();
    ASSERT_EQ(describe_status(english.status), "exited 0") << english.out;
    const finished italian = run_tour(quick_lessons, c.locale);
    EXPECT_EQ(describe_status(italian.status), "exited 0") << italian.out;

    // The page's words, the lessons' prose, the wait states from /proc and
    // the plurals, in Italian; the programs' own lines as they printed them.
    for (const char* words : {"Su un terminale dedicato:", "STATO DI ATTESA",
                              "bloccato su una pipe piena", "Misurato:", "  visto  ",
                              "spawnloop, il primo processo",
                              "Lezioni che hanno mostrato ciò che affermano: 3 su 3",
                              "sono il processo padre ", "pid = "})
        EXPECT_NE(italian.out.find(words), std::string::npos) << words << "\n" << italian.out;
    for (const char* words : {"On a terminal of its own:", "WAIT STATE", "blocked writing",
                              "Measured:", "  ok  ", "NOT SHOWN", "NON VISTO", "lessons shown"})
        EXPECT_EQ(italian.out.find(words), std::string::npos) << words << "\n" << italian.out;

    const auto en = figures_of(english.out, "Measured:", "ok", "NOT SHOWN");
    const auto it = figures_of(italian.out, "Misurato:", "visto", "NON VISTO");
    ASSERT_EQ(en.measured.size(), quick_lessons.size()) << en << english.out;
    EXPECT_EQ(en.measured, it.measured) << "English:\n" << en << "Italian:\n" << it;
    EXPECT_EQ(en.summary, it.summary) << english.out << italian.out;
    EXPECT_EQ(en.summary, "3 3");
    EXPECT_EQ(it.held, en.held);
    EXPECT_GT(it.held, 15);
    EXPECT_EQ(it.not_held, 0) << italian.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TourInItalian,
    testing::Values(Language{"lang", {"LANG=it_IT.UTF-8"}, true},
                    Language{"language", {"LANGUAGE=it"}, true},
                    Language{"lcall", {"LC_ALL=it_IT.UTF-8"}, true}),
    [](const testing::TestParamInfo<Language>& info) { return info.param.name; });

size_t characters_in(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

size_t indent_of(const std::string& line) { return line.find_first_not_of(' '); }

// The page measures its lines in characters: Italian lines, whose letters
// take two bytes, fill the page as the English ones do and never pass it.
TEST(TourInItalianPage, LinesFillThePageAndNoLetterIsCut) {
    constexpr size_t page_width = 79;
    const finished italian = run_tour({"spawnloop", "counterrace"}, {"LANG=it_IT.UTF-8"});
    EXPECT_EQ(describe_status(italian.status), "exited 0") << italian.out;
    std::istringstream lines(italian.out);
    size_t accented = 0;
    std::string before;
    for (std::string line; std::getline(lines, line); before = line) {
        // Two lines of one paragraph of prose (the lessons' text at 2 or 4
        // columns, not a claim, a command or a program's line): the second
        // one's first word would not have fitted on the first.
        auto prose = [](const std::string& l) {
            const size_t at = indent_of(l);
            return !l.empty() && (at == 2 || at == 4) && l.find_first_of("0123456789$(|`", at) != at &&
                   l.compare(at, 5, "visto") != 0;
        };
        if (prose(before) && prose(line) && indent_of(before) == indent_of(line)) {
            const size_t at = indent_of(line);
            const std::string word = line.substr(at, line.find(' ', at) - at);
            EXPECT_GT(characters_in(before) + 1 + characters_in(word), page_width)
                << "wrapped too early:\n" << before << "\n" << line;
        }
        const size_t characters = characters_in(line);
        for (size_t k = 0; k < line.size(); ++k) {
            const auto byte = static_cast<unsigned char>(line[k]);
            // A lead byte is followed by its continuation byte.
            if (byte >= 0xC0) {
                EXPECT_TRUE(k + 1 < line.size() &&
                            (static_cast<unsigned char>(line[k + 1]) & 0xC0) == 0x80)
                    << "a letter cut in two: " << line;
            }
        }
        EXPECT_LE(characters, page_width) << line;
        accented += characters != line.size();
    }
    EXPECT_GT(accented, 3u) << "the run showed hardly any Italian letters:\n" << italian.out;
}

// ---------------------------------------------------------------- the layout in every language

namespace {

// The ways of asking for each language that the layout cases run in.
const std::vector<Language> layout_languages = {
    Language{"english", {}, false},
    Language{"lang", {"LANG=it_IT.UTF-8"}, true},
    Language{"language", {"LANGUAGE=it"}, true},
    Language{"lcall", {"LC_ALL=it_IT.UTF-8"}, true},
};

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A row of --list: the lesson's name, then its summary.
std::pair<std::string, std::string> list_row(const std::string& line) {
    const size_t space = line.find(' ');
    const size_t summary = line.find_first_not_of(' ', space);
    return {line.substr(0, space), summary == std::string::npos ? "" : line.substr(summary)};
}

}  // namespace

class TourLayout : public testing::TestWithParam<Language> {};

// --list names every lesson on a line of its own within 80 columns, and
// --help stays within its 79; in Italian each summary is the catalog's, none
// left in English (a summary the catalog lacks would come out in English).
TEST_P(TourLayout, ListAndHelpFitEightyColumnsEverySummaryInTheLanguage) {
    const Language& c = GetParam();
    const finished english = run_tour({"--list"}, {});
    const finished list = run_tour({"--list"}, c.locale);
    ASSERT_EQ(describe_status(list.status), "exited 0") << list.err;
    const auto english_rows = lines_in(english.out);
    const auto rows = lines_in(list.out);
    ASSERT_EQ(rows.size(), english_rows.size()) << list.out;
    EXPECT_GE(rows.size(), 13u) << list.out;
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k]);
        EXPECT_LE(characters_in(rows[k]), 80u);
        const auto [name, summary] = list_row(rows[k]);
        const auto [english_name, english_summary] = list_row(english_rows[k]);
        EXPECT_EQ(name, english_name);
        EXPECT_FALSE(summary.empty());
        if (c.italian) {
            EXPECT_NE(summary, english_summary) << "a summary left in English";
        }
    }
    const finished help = run_tour({"--help"}, c.locale);
    EXPECT_EQ(describe_status(help.status), "exited 0") << help.err;
    EXPECT_EQ(help.out.starts_with("Uso: tour"), c.italian) << help.out;
    for (const auto& line : lines_in(help.out))
        EXPECT_LE(characters_in(line), 79u) << line;
}

// Every lesson's heading ends in its rule of '=', three at least, and fits
// the page, at every width from the narrowest page to the widest.  With no
// program built the tour shows each lesson's heading and skips the lesson,
// so a whole tour takes a moment.
TEST_P(TourLayout, EveryHeadingEndsInItsRuleAtEveryWidth) {
    const Language& c = GetParam();
    temp_dir nothing_built;
    static const std::regex rule(" ={3,}$");
    for (unsigned short width = 40; width <= 80; ++width) {
        SCOPED_TRACE("a terminal of " + std::to_string(width) + " columns");
        std::vector<std::string> env = no_locale;
        env.insert(env.end(), c.locale.begin(), c.locale.end());
        env.push_back("SUITE_BIN_DIR=" + nothing_built.path().string());
        env.push_back("NO_COLOR=1");
        auto tour = program::start("tour", {.out = output::terminal,
                                            .window = {.rows = 24, .columns = width},
                                            .env = env});
        ASSERT_TRUE(tour.read_to_end(20s)) << "the tour did not end within 20 s";
        EXPECT_EQ(tour.wait_exit(10s).value_or(-1), 0);
        std::string text;
        for (const auto& l : tour.lines())
            text += l.text + "\n";
        const auto lines = lines_in(text);
        size_t headings = 0;
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_LT(characters_in(lines[k]), width) << lines[k];
            if (!lines[k].starts_with("== "))
                continue;
            ++headings;
            size_t last = k;  // the heading goes on under its start, indented by 3
            while (last + 1 < lines.size() && lines[last + 1].starts_with("   ") &&
                   !lines[last + 1].starts_with("    "))
                ++last;
            EXPECT_TRUE(std::regex_search(lines[last], rule))
                << "a heading without its rule:\n" << lines[last];
        }
        EXPECT_EQ(headings, 13u) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TourLayout, testing::ValuesIn(layout_languages),
                         [](const testing::TestParamInfo<Language>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------- the fault lessons' diffs

namespace {

// The comment at the end of a source line, without "//" and a diff's mark.
std::string comment_of(std::string_view line) {
    const size_t at = line.find("//");
    if (at == std::string_view::npos)
        return {};
    std::string_view comment = line.substr(at + 2);
    if (comment.starts_with('+') || comment.starts_with('-'))
        comment.remove_prefix(1);
    const size_t first = comment.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(comment.substr(first));
}

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::vector<std::string> source_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The variants and the programs they are shown beside, as the tour's build
// lists them for embedding.
std::vector<std::pair<std::string, std::string>> variant_pairs() {
    std::ifstream in(source_dir / "tour" / "lab" / "lab.cmake");
    static const std::regex pair("^\\s*(tour/lab/variants/\\S+\\.cpp)\\s+(\\S+\\.cpp)\\)?\\s*$");
    std::vector<std::pair<std::string, std::string>> pairs;
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, pair))
            pairs.emplace_back(m[1], m[2]);
    return pairs;
}

}  // namespace

// The comments on the lines that the fault lessons' diffs show carry the
// point of each difference: every one, on a variant's added line or on the
// program's line that a "//-" mark stands for (found in order, as the tour
// finds it), is in the catalog.
TEST(TourCatalog, EveryCommentTheDiffsShowIsInTheCatalog) {
    const auto ids = msgids(catalog);
    const auto pairs = variant_pairs();
    ASSERT_EQ(pairs.size(), 3u) << "tour/lab/lab.cmake lists no variant beside its program";
    size_t comments = 0;
    for (const auto& [variant, program_source] : pairs) {
        SCOPED_TRACE(variant + " beside " + program_source);
        const auto theirs = source_lines(source_dir / program_source);
        size_t from = 0;
        for (const auto& raw : source_lines(source_dir / variant)) {
            const std::string line = trimmed(raw);
            std::string shown;
            if (line.starts_with("//-")) {
                const std::string wanted = trimmed(line.substr(3));
                size_t at = from;
                while (at < theirs.size() && !trimmed(theirs[at]).starts_with(wanted))
                    ++at;
                ASSERT_LT(at, theirs.size()) << "\"" << wanted << "\" is not in " << program_source;
                shown = theirs[at];
                from = at + 1;
            } else if (!line.starts_with("//") && line.find("//+") != std::string::npos) {
                shown = line;
            }
            const std::string comment = comment_of(shown);
            if (comment.empty())
                continue;
            ++comments;
            EXPECT_TRUE(ids.contains(comment))
                << "\"" << comment << "\" (on \"" << trimmed(shown)
                << "\") is not in po/it.po: mark it in tour/lab/changes.cpp, run po/update";
        }
    }
    EXPECT_GE(comments, 3u);
}

// In Italian each diff row with a comment has the comment's translation
// under it, in brackets; in English the rows stand alone.
TEST(TourInItalianDiffs, EveryCommentOfADiffIsSaidUnderItsRow) {
    const std::vector<std::string> lessons = {"flushed_spawnloop", "lost_update"};
    const finished english = run_tour(lessons, {});
    const finished italian = run_tour(lessons, {"LANGUAGE=it"});
    ASSERT_EQ(describe_status(english.status), "exited 0") << english.out;
    ASSERT_EQ(describe_status(italian.status), "exited 0") << italian.out;
    // A row whose comment says something (a bare "//+" mark says nothing).
    static const std::regex row("^    [-+] +[0-9]+  .*//[-+]? *[^-+ ].*");
    static const std::regex under("^ {12,}\\((.+)\\)$");
    auto commented_rows = [](const std::vector<std::string>& lines) {
        std::vector<size_t> at;
        for (size_t k = 0; k < lines.size(); ++k)
            if (std::regex_match(lines[k], row))
                at.push_back(k);
        return at;
    };
    const auto en = lines_in(english.out);
    const auto it = lines_in(italian.out);
    const auto en_rows = commented_rows(en);
    const auto it_rows = commented_rows(it);
    ASSERT_GE(en_rows.size(), 2u) << english.out;
    ASSERT_EQ(it_rows.size(), en_rows.size()) << italian.out;
    std::smatch m;
    for (size_t k = 0; k < en_rows.size(); ++k) {
        const std::string& source = it[it_rows[k]];
        SCOPED_TRACE(source);
        EXPECT_EQ(source, en[en_rows[k]]) << "the source line itself is never translated";
        EXPECT_FALSE(en_rows[k] + 1 < en.size() && std::regex_match(en[en_rows[k] + 1], under))
            << en[en_rows[k] + 1];
        ASSERT_LT(it_rows[k] + 1, it.size());
        const std::string& said = it[it_rows[k] + 1];
        ASSERT_TRUE(std::regex_match(said, m, under)) << "no Italian under the row:\n" << said;
        EXPECT_EQ(source.find(m[1].str()), std::string::npos) << said;
        EXPECT_LE(characters_in(said), 79u) << said;
    }
}
