// The fault lessons' diffs: where a variant differs from its program, read
// from the marks in the variant and checked against both sources, with the
// lines' numbers in their own files.
//
// The comments on those lines carry the point of each difference ("the other
// process gets in here"), and the sources are in English: a page in another
// language shows each comment's translation under its line.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tour/lab/faults.hpp"

namespace tour {

namespace {

constexpr std::string_view removed_mark = "//-";
constexpr std::string_view added_mark = "//+";

// The comments that the diffs show, marked here for the catalog: each is
// the very text after the "//" (and the mark) of a line the diffs show.  A
// test of the suite checks that every such comment of the variants and of
// their programs' lines is here, translated.
[[maybe_unused]] constexpr const char* shown_comments[] = {
    // counterrace_nolock.cpp
    N_("the other process gets in here"),
    N_("microseconds between a read and its write"),
    N_("the sleep's length may be given"),
    N_("as atoi reads it: the checks are counterrace's"),
    N_("counterrace says why, with fail()"),
    N_("counterrace says why, with give_up()"),
    N_("counterrace's switch refuses the rest"),
    N_("not looked at"),
    // ticker_pause.cpp and waker_alarm.cpp
    N_("an alarm handled before this line is lost"),
    N_("always -1 with EINTR, once catcher has run"),
    N_("the ticker alone"),
    // spawnloop_flush.cpp
    N_("nothing left in the buffer for fork to copy"),
};

std::string_view trimmed(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    line.remove_prefix(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

// A line's code, without its indentation and its comment: empty for a
// comment line or an empty one.  (No "//" in these sources' strings.)
std::string_view code_of(std::string_view line) {
    line = trimmed(line);
    if (const size_t comment = line.find("//"); comment != std::string_view::npos)
        line = trimmed(line.substr(0, comment));
    return line;
}

// The diff's rows fit 80 columns.
constexpr size_t page_width = 79;

std::string file_name(std::string_view path) {
    return std::filesystem::path(path).filename().string();
}

// The comment at the end of a source line, without its "//" and mark; empty
// when the line has none.
std::string_view comment_of(std::string_view line) {
    const size_t at = line.find("//");
    if (at == std::string_view::npos)
        return {};
    std::string_view comment = line.substr(at + 2);
    if (comment.starts_with('+') || comment.starts_with('-'))
        comment.remove_prefix(1);
    return trimmed(comment);
}

// A line's comment in the page's language, in brackets under the comment
// (or, when it would not fit there, under the row's code): nothing when the
// page is in the sources' language.
std::string translated_comment(std::string_view line, const std::string& row) {
    const std::string comment(comment_of(line));
    if (comment.empty())
        return {};
    const std::string translated = gettext(comment.c_str());
    if (translated == comment)
        return {};
    const std::string text = "(" + translated + ")";
    constexpr size_t code_column = 12;  // after "    + 1234  "
    const size_t at = row.find("//");
    const size_t comment_column =
        at == std::string::npos ? code_column : columns(first_columns(row, at));
    const size_t column =
        comment_column + columns(text) <= page_width ? comment_column : code_column;
    std::string lines;
    for (const std::string& l : filled_lines(text, page_width - column))
        lines += std::string(column, ' ') + l + "\n";
    return lines;
}

}  // namespace

std::optional<std::string_view> embedded_source(std::string_view path) {
    for (const auto& f : embedded_sources())
        if (f.path == path)
            return f.text;
    return std::nullopt;
}

variant_changes changes_between(std::string_view variant, std::string_view program) {
    variant_changes changes;
    const auto ours = lines_of(variant);
    const auto theirs = lines_of(program);
    // The program's code lines, each as often as it comes there.
    std::map<std::string_view, int> in_program;
    for (std::string_view line : theirs)
        if (const auto code = code_of(line); !code.empty())
            ++in_program[code];
    std::map<std::string_view, int> in_variant;
    size_t from = 0;  // where the next "-" mark is looked for in the program
    for (size_t k = 0; k < ours.size(); ++k) {
        const std::string_view line = trimmed(ours[k]);
        if (line.starts_with(removed_mark)) {
            const std::string_view wanted = trimmed(line.substr(removed_mark.size()));
            size_t at = from;
            while (at < theirs.size() && !trimmed(theirs[at]).starts_with(wanted))
                ++at;
            if (wanted.empty() || at == theirs.size()) {
                changes.missing.emplace_back(wanted);
                continue;
            }
            changes.lines.push_back({false, static_cast<int>(at + 1), std::string(trimmed(theirs[at]))});
            // Shown: not among what else is left out.
            ++in_variant[code_of(theirs[at])];
            from = at + 1;
            continue;
        }
        const std::string_view code = code_of(line);
        if (code.empty())
            continue;
        ++in_variant[code];
        const bool marked = line.find(added_mark) != std::string_view::npos;
        // A line of code the program does not hold is one the variant
        // differs in, marked or not: shown all the same, and said.
        auto there = in_program.find(code);
        const bool in_the_program = there != in_program.end() && there->second > 0;
        if (in_the_program && !marked)
            --there->second;
        if (marked || !in_the_program) {
            changes.lines.push_back({true, static_cast<int>(k + 1), std::string(line)});
            if (!marked)
                changes.unmarked.emplace_back(code);
        }
    }
    // What else the program holds, not shown.
    for (std::string_view line : theirs) {
        const auto code = code_of(line);
        if (code.empty())
            continue;
        if (auto seen = in_variant.find(code); seen != in_variant.end() && seen->second > 0)
            --seen->second;
        else
            ++changes.left_out;
    }
    return changes;
}

void show_changes(page& out, std::string_view variant_path, std::string_view program_path,
                  std::string_view what_else) {
    const auto variant = embedded_source(variant_path);
    const auto sound = embedded_source(program_path);
    if (!variant || !sound)
        cannot(strf(_("the tour was built without the source of %.*s"),
                          static_cast<int>((variant ? program_path : variant_path).size()),
                          (variant ? program_path : variant_path).data()));
    const auto changes = changes_between(*variant, *sound);
    out.step(strf(_("Where %s differs from %s:"), file_name(variant_path).c_str(),
                  file_name(program_path).c_str()));
    out.say(strf(_("\"-\" marks a line of %.*s, left out of the variant, \"+\" a line the "
                   "variant %.*s adds; each with its number in its own file."),
                 static_cast<int>(program_path.size()), program_path.data(),
                 static_cast<int>(variant_path.size()), variant_path.data()),
            4);
    // A line too long for the page loses its comment, not its code.
    std::string text;
    for (const auto& l : changes.lines) {
        std::string row = strf("    %c %4d  %s", l.added ? '+' : '-', l.number, l.text.c_str());
        if (columns(row) > page_width)
            row = strf("    %c %4d  %s", l.added ? '+' : '-', l.number,
                       std::string(code_of(l.text)).c_str());
        text += cut(row, page_width) + "\n" + translated_comment(l.text, row);
    }
    text.pop_back();
    out.plain(text);
    if (changes.left_out > 0)
        out.say(strf(ngettext("Not shown: %d more line of %.*s that the variant does without: %.*s.",
                              "Not shown: %d more lines of %.*s that the variant does without: %.*s.",
                              static_cast<unsigned long>(changes.left_out)),
                     changes.left_out, static_cast<int>(file_name(program_path).size()),
                     file_name(program_path).data(), static_cast<int>(what_else.size()),
                     what_else.data()),
                4);
    std::string stale;
    for (const auto& m : changes.missing)
        stale += (stale.empty() ? "\"" : ", \"") + m + "\"";
    out.check(changes.missing.empty() && !changes.lines.empty(),
              strf(_("each line marked \"-\" in the variant stands, in this order, in %.*s"),
                   static_cast<int>(program_path.size()), program_path.data()),
              strf(_("not found there: %s"), stale.c_str()));
    std::string unmarked;
    for (const auto& u : changes.unmarked)
        unmarked += (unmarked.empty() ? "\"" : ", \"") + u + "\"";
    out.check(changes.unmarked.empty(),
              strf(_("every line of the variant that %.*s does not hold is marked \"+\""),
                   static_cast<int>(program_path.size()), program_path.data()),
              strf(_("not marked: %s"), unmarked.c_str()));
}

}  // namespace tour
