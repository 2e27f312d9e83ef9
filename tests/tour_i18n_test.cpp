// Checks the tour's Italian: a catalog with every message translated and in step with the sources, the language the environment chooses, and figures that do not change with it.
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
                              "spawnloop, il primo processo", "3 su 3 lezioni mostrate come affermato",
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
