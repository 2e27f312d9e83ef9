// The page the learner reads.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "tour/core/lesson.hpp"

namespace tour {

// ---------------------------------------------------------------- the page

namespace {

constexpr const char* bold = "1";
constexpr const char* dim = "2";
constexpr const char* red = "1;31";
constexpr const char* green = "32";
constexpr const char* cyan = "36";
constexpr const char* yellow = "33";

// The page's prose is filled to one column short of the terminal's width,
// at most 80 columns and 80 when the page goes elsewhere: a line that ends
// in the last column would leave some terminals' cursor on the next one.
// Process trees and timelines fit the same width, down to 60 columns.
constexpr size_t widest_page = 80;
constexpr size_t narrowest_page = 40;
constexpr size_t narrowest_rows = 60;
size_t page_width = widest_page - 1;
size_t row_width = widest_page - 1;

// Breaks text at spaces so that no line passes the page width (or `room`
// columns); the first line starts after `used` columns, the others after
// `indent` spaces.
std::string wrap(std::string_view text, size_t used, size_t indent, size_t room = page_width) {
    std::string out;
    size_t column = used;
    size_t spaces = 0;  // between the last word and the next: two after a sentence
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        if (word.empty()) {
            ++spaces;
            continue;
        }
        const size_t width = columns(word);
        if (!out.empty() && column + spaces + width > room) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else {
            out += std::string(spaces, ' ');
            column += spaces;
        }
        out += word;
        column += width;
        spaces = 1;
    }
    return out;
}

// The plain words of observe::describe, marked here for the catalog:
// wait_words, for the page and --watch, looks describe's text up through
// gettext, so these must stay the very texts describe gives (a test of the
// suite checks that each one is in the catalog).
[[maybe_unused]] constexpr const char* wait_state_words[] = {
    N_("running"),
    N_("blocked reading a pipe"),
    N_("blocked writing a full pipe"),
    N_("waiting in open for the other end of the FIFO"),
    N_("waiting in sigsuspend for a signal"),
    N_("waiting in pause for a signal"),
    N_("sleeping"),
    N_("waiting for its child"),
    N_("on the terminal"),
    N_("stopped"),
    N_("a zombie nobody collects"),
    N_("asleep"),
    N_("gone"),
};

}  // namespace

page::page(bool colour, size_t terminal_columns) : colour_(colour) {
    const size_t width = terminal_columns == 0 ? widest_page
                                               : std::clamp(terminal_columns, narrowest_page,
                                                            widest_page);
    page_width = width - 1;
    row_width = std::max(width, narrowest_rows) - 1;
}

// A muted page leaves the printing page's width alone.
page::page(muted m) : colour_(false), muted_(true), until_run_(m.until_run) {}

std::string page::paint(std::string_view text, const char* code) const {
    return tour::paint(text, code, colour_);
}

void page::emit(const std::string& text) {
    if (text.empty() || muted_)
        return;
    const auto before = steady::now();
    std::fputs(text.c_str(), stdout);
    // Every text the page emits ends with a line end.
    blank_ = text == "\n" || text.ends_with("\n\n");
    std::fflush(stdout);
    // A write held up (Ctrl-S at the terminal, a reader that does not read):
    // meanwhile the lines of the running program wait unread.
    constexpr auto held_write = 250ms;
    if (steady::now() - before > held_write)
        note_tour_held();
    // The reader of our output has gone (the tour into a pipe that was
    // closed, SIGPIPE ignored): stop as on Ctrl-C, cleaning up.
    if (std::ferror(stdout) && stop_signal == 0) {
        stop_signal = SIGPIPE;
        stop_flag = 1;
    }
}

void page::gap() {
    if (!blank_)
        emit("\n");
}

void page::heading(int number, int count, std::string_view name, std::string_view headline) {
    note(page_record::heading{number, count, std::string(name), std::string(headline)});
    lesson_ = name;
    std::string title =
        headline.empty()
            ? strf("== %d/%d  %.*s ", number, count, static_cast<int>(name.size()), name.data())
            : strf("== %d/%d  %.*s: %.*s ", number, count, static_cast<int>(name.size()),
                   name.data(), static_cast<int>(headline.size()), headline.data());
    // A title too long for the page goes on under its start; the last line
    // is filled with '=' to one column short of the page's width, and its
    // words leave room for a rule of a few '=' at least: a title that would
    // fill the line gives its last word to the next one.
    constexpr size_t shortest_rule = 3;
    title = wrap(title, 0, 3, page_width - 1 - shortest_rule - 1) + " ";
    const size_t last = columns(title.substr(title.rfind('\n') + 1));
    if (last + 1 < page_width)
        title += std::string(page_width - 1 - last, '=');
    gap();
    emit(paint(title, bold) + "\n\n");
}

void page::say(std::string_view text, size_t indent) {
    // Paragraphs are separated by an empty line; each is filled to the page
    // width.  Under --ask, before the run, a paragraph that tells what the
    // run will show waits until after it.
    // TRANSLATORS: must be the very word that begins the lessons' paragraphs
    // on what the run will show ("Watch: ...").
    const std::string_view watch = _("Watch:");
    std::string paragraph;
    auto flush = [&] {
        if (paragraph.empty())
            return;
        note(page_record::paragraph{paragraph, indent, holding_ && paragraph.starts_with(watch)});
        std::string filled = std::string(indent, ' ') + wrap(paragraph, indent, indent) + "\n";
        if (holding_ && paragraph.starts_with(watch)) {
            held_paragraphs_.push_back(std::move(filled));
        } else {
            gap();
            emit(filled + "\n");
        }
        paragraph.clear();
    };
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view one = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (one.empty()) {
            flush();
            continue;
        }
        // Two spaces after a sentence, as everywhere on the page.
        const char* join = paragraph.empty() ? "" : paragraph.ends_with('.') ? "  " : " ";
        paragraph += join + std::string(one);
    }
    flush();
}

namespace {

// Where a command too long for the page breaks: before its last option
// (" -") that starts within the page, outside quotes; npos when it fits or
// has no such place.
size_t command_break(std::string_view line, size_t room) {
    if (columns(line) <= room)
        return std::string_view::npos;
    size_t at = std::string_view::npos;
    char quote = 0;
    for (size_t k = 0; k + 1 < line.size() && columns(line.substr(0, k)) + 2 <= room; ++k) {
        const char c = line[k];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == ' ' && line[k + 1] == '-')
            at = k;
    }
    return at;
}

}  // namespace

void page::command(std::string_view line, std::string_view comment) {
    note(page_record::command{std::string(line), std::string(comment), holding_});
    constexpr size_t comment_column = 40;
    constexpr size_t command_indent = 6;  // "    $ "
    // A long command goes on as a shell continuation line, still one to paste.
    std::string shown(line);
    size_t column = command_indent + columns(line);
    if (const size_t at = command_break(line, page_width - command_indent);
        at != std::string_view::npos) {
        shown = std::string(line.substr(0, at)) + " \\\n" + std::string(command_indent + 2, ' ') +
                std::string(line.substr(at + 1));
        column = command_indent + 2 + columns(line.substr(at + 1));
    }
    std::string text = "    " + paint("$ " + shown, cyan);
    if (!comment.empty()) {
        const std::string note = "# " + std::string(comment);
        if (std::max(column + 2, comment_column) + columns(note) > page_width) {
            text += "\n";
            column = 0;
        }
        // On a line of its own the comment keeps its column if it fits there.
        const size_t wanted = column == 0 && comment_column + columns(note) > page_width
                                  ? std::max(command_indent, page_width - columns(note))
                                  : comment_column;
        const size_t pad = column + 2 > wanted ? 2 : wanted - column;
        text += std::string(pad, ' ') + paint(note, dim);
    }
    // Under --ask, before the run, the commands to try wait until after it:
    // their comments say what they show.
    if (holding_)
        held_commands_.push_back(text + "\n");
    else
        emit(text + "\n");
}

void page::step(std::string_view text) {
    if (until_run_)
        throw run_begins{};
    note(page_record::step{std::string(text)});
    holding_ = false;  // the run begins
    gap();
    emit("  " + paint(wrap(text, 2, 4), bold) + "\n");
}

void page::output(const observe::line& l, std::string_view note) {
    this->note(page_record::output{l.at, l.text, std::string(note)});
    std::string text = paint(strf("%8.2f", seconds(l.at)), dim) + "  " + l.text;
    if (!note.empty())
        text += "  " + paint("<- " + std::string(note), yellow);
    emit(text + "\n");
}

void page::elided(std::string_view text) {
    note(page_record::elided{std::string(text)});
    emit(paint("          " + wrap(text, 10, 10), dim) + "\n");
}

void page::tree(std::string_view caption, const std::vector<observe::proc_info>& procs,
                const std::map<pid_t, std::string>& roles) {
    note(page_record::tree{std::string(caption), procs, roles, getpid()});
    std::map<pid_t, std::vector<const observe::proc_info*>> children;
    std::vector<const observe::proc_info*> roots;
    for (const auto& p : procs) {
        if (find(procs, p.ppid) != nullptr && p.ppid != p.pid)
            children[p.ppid].push_back(&p);
        else
            roots.push_back(&p);
    }
    struct row {
        const observe::proc_info* p;
        std::string name;
    };
    std::vector<row> rows;
    std::function<void(const observe::proc_info*, const std::string&, const std::string&)> walk =
        [&](const observe::proc_info* p, const std::string& lead, const std::string& rest) {
            // A role says more than the command name, which all the
            // processes of a program share.
            auto r = roles.find(p->pid);
            std::string name = lead + (r != roles.end() ? r->second : p->comm);
            rows.push_back({p, name});
            const auto& kids = children[p->pid];
            for (size_t k = 0; k < kids.size(); ++k) {
                const bool last = k + 1 == kids.size();
                walk(kids[k], rest + (last ? "`- " : "|- "), rest + (last ? "   " : "|  "));
            }
        };
    for (const auto* r : roots)
        walk(r, "", "");

    // TRANSLATORS: the headings of the process tree's columns.
    const std::string process_title = _("PROCESS");
    const std::string pid_title = _("PID");
    const std::string parent_title = _("PARENT");
    const pid_t me = getpid();
    auto parent_of = [&](const observe::proc_info& p) {
        return p.ppid == me ? std::string("tour") : std::to_string(p.ppid);
    };
    // The pid column is as wide as its pids, and at least six columns: its
    // heading then stands clear of the caption's lines.
    constexpr size_t narrowest_pids = 6;
    size_t pid_width = std::max(columns(pid_title), narrowest_pids);
    size_t parent_width = columns(parent_title);
    size_t width = columns(process_title);
    size_t longest_state = 0;
    size_t longest_short_state = 0;
    for (const auto& r : rows) {
        pid_width = std::max(pid_width, std::to_string(r.p->pid).size());
        parent_width = std::max(parent_width, parent_of(*r.p).size());
        width = std::max(width, columns(r.name));
        const auto s = observe::state_of(*r.p);
        longest_state = std::max(longest_state, columns(wait_words(s)));
        longest_short_state = std::max(longest_short_state, columns(short_wait_words(s)));
    }
    // The rows fit the page: first the wait states take their shorter
    // words, then the process column narrows; a name wider than its column
    // has the line to itself and its state goes on the next, and a state
    // wider than what is left is filled onto more lines.  No word is cut.
    const size_t fixed = 2 + pid_width + 2 + parent_width + 2;
    const bool short_words = fixed + width + 2 + longest_state > row_width;
    const size_t longest = short_words ? longest_short_state : longest_state;
    // With room for a dozen columns of state the names keep theirs.
    constexpr size_t fewest_state_columns = 12;
    if (fixed + width + 2 + longest > row_width &&
        fixed + width + 2 + fewest_state_columns > row_width)
        width = std::max(columns(process_title),
                         row_width > fixed + 2 + longest ? row_width - fixed - 2 - longest : 0);
    const size_t state_column = fixed + width + 2;
    const size_t state_room = row_width > state_column ? row_width - state_column : 1;
    gap();
    std::string text = "  " + paint(wrap(caption, 2, 4), bold) + "\n";
    text += paint("  " + right(pid_title, pid_width) + "  " + right(parent_title, parent_width) +
                      "  " + fit(process_title, width) + "  " + _("WAIT STATE"),
                  dim) +
            "\n";
    for (const auto& r : rows) {
        const auto s = observe::state_of(*r.p);
        const std::string state = short_words ? short_wait_words(s) : wait_words(s);
        std::string line = "  " + right(std::to_string(r.p->pid), pid_width) + "  " +
                           right(parent_of(*r.p), parent_width) + "  ";
        if (columns(r.name) > width) {
            text += line + r.name + "\n";
            line = std::string(state_column, ' ');
        } else {
            line += r.name + std::string(width - columns(r.name), ' ') + "  ";
        }
        const auto parts = filled_lines(state, std::max(state_room, size_t{1}));
        for (size_t k = 0; k < parts.size(); ++k)
            text += (k == 0 ? line : std::string(state_column, ' ')) + parts[k] + "\n";
    }
    emit(text);
}

void page::timeline(const std::vector<std::string>& titles, std::vector<timeline_row> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const timeline_row& a, const timeline_row& b) { return a.at < b.at; });
    note(page_record::timeline{titles, rows});
    constexpr size_t time_width = 10;
    const size_t room =
        titles.empty() ? row_width : (row_width - time_width) / titles.size() - 2;
    std::vector<size_t> widths;
    for (const auto& c : titles)
        widths.push_back(columns(c));  // a title is never cut
    // A column is as wide as its texts, within its room, and never narrower
    // than its longest word: a word is never cut.
    auto longest_word = [](std::string_view text) {
        size_t longest = 0;
        while (!text.empty()) {
            const size_t space = text.find(' ');
            longest = std::max(longest, columns(text.substr(0, space)));
            if (space == std::string_view::npos)
                break;
            text.remove_prefix(space + 1);
        }
        return longest;
    };
    for (const auto& r : rows)
        if (r.column >= 0 && static_cast<size_t>(r.column) < widths.size())
            widths[static_cast<size_t>(r.column)] =
                std::max({widths[static_cast<size_t>(r.column)], std::min(room, columns(r.text)),
                          longest_word(r.text)});
    // TRANSLATORS: the heading of the timeline's column of seconds.
    const std::string time_title = _("time");
    auto heading_line = [&](const std::vector<std::string>& parts, std::string_view first) {
        std::string head = right(first, time_width);
        for (size_t c = 0; c < parts.size(); ++c)
            head += "  " + fit(parts[c], widths[c]);
        return without_trailing_spaces(head);
    };
    std::string head = heading_line(titles, time_title);
    if (columns(head) > row_width) {
        // Titles too wide for one line ("worker 0 4242") take two, split at
        // their last space; the columns narrow to the longer half.
        std::vector<std::string> upper;
        std::vector<std::string> lower;
        for (size_t c = 0; c < titles.size(); ++c) {
            const size_t space = titles[c].rfind(' ');
            upper.push_back(space == std::string::npos ? titles[c] : titles[c].substr(0, space));
            lower.push_back(space == std::string::npos ? "" : titles[c].substr(space + 1));
            size_t width = std::max(columns(upper.back()), columns(lower.back()));
            for (const auto& r : rows)
                if (r.column == static_cast<int>(c))
                    width = std::max({width, std::min(room, columns(r.text)), longest_word(r.text)});
            widths[c] = width;
        }
        head = heading_line(upper, "") + "\n" + heading_line(lower, time_title);
    }
    gap();
    std::string text = "  " + paint(_("Timeline, one column per process:"), bold) + "\n" +
                       paint(head, dim) + "\n";
    for (const auto& r : rows) {
        // A text wider than its column goes on over more lines, at spaces.
        const size_t c = static_cast<size_t>(std::max(r.column, 0));
        const auto parts = c < widths.size() ? filled_lines(r.text, widths[c])
                                             : std::vector<std::string>{};
        for (size_t k = 0; k < std::max<size_t>(parts.size(), 1); ++k) {
            std::string line = k == 0 ? strf("  %8.2f", seconds(r.at)) : std::string(10, ' ');
            for (size_t col = 0; col < titles.size(); ++col)
                line += "  " + fit(col == c && k < parts.size() ? parts[k] : "", widths[col]);
            text += without_trailing_spaces(line) + "\n";
        }
    }
    emit(text);
}

namespace {

// TRANSLATORS: the marks of a claim that held and of one that did not.
std::string_view held_mark() { return _("ok"); }
std::string_view failed_mark() { return _("NOT SHOWN"); }

}  // namespace

bool page::check(bool held, std::string_view claim, std::string_view came) {
    check_stop();
    note(page_record::check{held, std::string(claim), std::string(came)});
    if (held) {
        const size_t indent = 2 + columns(held_mark()) + 2;
        emit("  " + paint(held_mark(), green) + "  " + wrap(claim, indent, indent) + "\n");
        return true;
    }
    ++failures_;
    const size_t indent = 2 + columns(failed_mark()) + 2;
    std::string text = "  " + paint(failed_mark(), red) + "  " + wrap(claim, indent, indent);
    if (!came.empty()) {
        // TRANSLATORS: introduces what came in place of a claim that did not hold.
        const std::string instead = std::string(_("came:")) + " ";
        text += "\n" + std::string(indent, ' ') + instead +
                wrap(came, indent + columns(instead), indent + columns(instead));
    }
    emit(text + "\n");
    return false;
}

void page::not_timed(std::string_view claim) {
    check_stop();
    ++untimed_;
    // TRANSLATORS: the mark of a claim on times that could not be checked.
    const std::string_view mark = _("not timed");
    const size_t indent = 2 + columns(mark) + 2;
    const std::string_view why =
        _("the tour itself was stopped (Ctrl-Z) or its output held (Ctrl-S) while the "
          "program ran: the times shown are when the tour read the lines, not when they "
          "were written");
    emit("  " + paint(mark, yellow) + "  " + wrap(claim, indent, indent) + "\n" +
         std::string(indent, ' ') + wrap(why, indent, indent) + "\n");
}

void page::measured(std::string_view text) {
    note(page_record::measured{std::string(text)});
    gap();
    const std::string_view title = _("Measured:");
    emit("  " + paint(title, bold) + " " + wrap(text, 3 + columns(title), 4) + "\n");
}

void page::trouble(std::string_view text) {
    note(page_record::trouble{std::string(text)});
    ++failures_;
    const size_t indent = 2 + columns(failed_mark()) + 2;
    emit("  " + paint(failed_mark(), red) + "  " + wrap(text, indent, indent) + "\n");
}

void page::skipped(std::string_view text) {
    note(page_record::skipped{std::string(text)});
    emit("  " + paint(wrap(text, 2, 2), yellow) + "\n"); }

void page::plain(std::string_view text) {
    note(page_record::plain{std::string(text)});
    emit(std::string(text) + "\n");
}

// ---------------------------------------------------------------- --ask and --step

std::optional<std::string> page::read_line() {
    std::string got;
    for (;;) {
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1 && c == '\n')
            return got;
        if (n == 1) {
            got += c;
            continue;
        }
        if (n == -1 && errno == EINTR) {
            check_stop();  // Ctrl-C: the handler has asked for the stop
            continue;
        }
        // The end of the input (Ctrl-D), or a terminal that has gone.
        if (got.empty())
            return std::nullopt;
        return got;
    }
}

std::string page::ask(std::string_view question) {
    if (muted_) {
        note(page_record::question{std::string(question), {}});
        return {};
    }
    const std::string_view title = _("Question:");
    gap();
    emit("  " + paint(title, bold) + " " + wrap(question, 3 + columns(title), 4) + "\n");
    // TRANSLATORS: the prompt after a question of --ask; the answer is typed after it.
    std::fputs(("  " + paint(_("Your answer: "), bold)).c_str(), stdout);
    std::fflush(stdout);
    const auto answer = read_line();
    blank_ = false;
    if (!answer)
        emit("\n");  // the learner's Ctrl-D left the cursor after the prompt
    std::string text(answer.value_or(""));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
    note(page_record::question{std::string(question), text});
    return text;
}

void page::hold_back() {
    holding_ = true;
    held_paragraphs_.clear();
    held_commands_.clear();
    found_.clear();
}

void page::found(std::string measured, size_t question) {
    note(page_record::found{question, measured});
    found_[question] = std::move(measured);
}

namespace {

// The first number in text, as strtod reads it.
std::optional<double> first_number(const std::string& text) {
    const size_t at = text.find_first_of("-0123456789");
    if (at == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double n = std::strtod(text.c_str() + at, &end);
    if (end == text.c_str() + at)
        return std::nullopt;
    return n;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A small number said in words at the start of the answer ("three ticks",
// "uno"), in English or in the tour's language: the words for 0 to 20, in
// order, each one's forms separated by '/'.
std::optional<double> number_in_words(const std::string& answer) {
    const std::string first = lower(answer.substr(0, answer.find_first_of(" ,.;:")));
    if (first.empty())
        return std::nullopt;
    constexpr const char* english =
        "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen sixteen seventeen eighteen nineteen twenty";
    // TRANSLATORS: the words for the numbers 0 to 20, in order, separated by
    // spaces; a number's other forms after a '/' ("uno/una/un").  An answer
    // to a question of --ask may be one of them.
    const char* translated =
        _("zero one two three four five six seven eight nine ten eleven twelve thirteen "
          "fourteen fifteen sixteen seventeen eighteen nineteen twenty");
    for (const char* list : {translated, english}) {
        std::string_view words(list);
        for (int n = 0; !words.empty(); ++n) {
            const size_t space = words.find(' ');
            std::string_view forms = words.substr(0, space);
            words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
            while (!forms.empty()) {
                const size_t slash = forms.find('/');
                if (lower(std::string(forms.substr(0, slash))) == first)
                    return n;
                forms = slash == std::string_view::npos ? std::string_view{}
                                                        : forms.substr(slash + 1);
            }
        }
    }
    return std::nullopt;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether the learner's answer says what was measured: the same number, or
// for words, the one held in the other ("SIGPIPE" and "killed by SIGPIPE").
bool agrees(const std::string& answer, const std::string& measured) {
    auto said = first_number(answer);
    const auto was = first_number(measured);
    if (!said && was)
        said = number_in_words(answer);
    if (said && was)
        return std::abs(*said - *was) < 0.5;
    if (answer.empty() || said)
        return false;
    const std::string a = upper(answer);
    const std::string m = upper(measured);
    return m.find(a) != std::string::npos || a.find(m) != std::string::npos;
}

}  // namespace

void page::reveal(std::string_view headline, const std::vector<std::string_view>& questions,
                  const std::vector<std::string>& answers) {
    note(page_record::reveal{std::string(headline),
                        std::vector<std::string>(questions.begin(), questions.end()), answers,
                        found_});
    holding_ = false;
    gap();
    emit("  " + paint(_("Your answer beside what was measured:"), bold) + "\n");
    for (size_t k = 0; k < questions.size(); ++k) {
        const std::string answer = k < answers.size() ? answers[k] : "";
        const auto measured = found_.find(k);
        const std::string was =
            measured != found_.end() ? measured->second : std::string(_("nothing, the lesson did not get that far"));
        std::string line =
            answer.empty() ? strf(_("no answer; measured: %s"), was.c_str())
                           : strf(_("you said %s; measured: %s"), answer.c_str(), was.c_str());
        // A verdict for every answer, right or wrong.
        ++predictions_;
        if (answer.empty()) {
            unanswered_.push_back(lesson_);
        } else if (measured != found_.end() && agrees(answer, was)) {
            line += _(", as you said");
            ++agreed_;
        } else {
            line += _(", not so");
            disagreed_.push_back(strf(_("%s (you said %s)"), lesson_.c_str(), answer.c_str()));
        }
        emit("    " + wrap(questions[k], 4, 4) + "\n      " + wrap(line, 6, 8) + "\n");
    }
    if (!headline.empty()) {
        const std::string_view title = _("In short:");
        gap();
        emit("  " + paint(title, bold) + " " + wrap(headline, 3 + columns(title), 4) + "\n");
    }
    for (const auto& p : held_paragraphs_) {
        gap();
        emit(p + "\n");
    }
    if (!held_commands_.empty()) {
        step(_("To try by hand:"));
        for (const auto& c : held_commands_)
            emit(c);
    }
    held_paragraphs_.clear();
    held_commands_.clear();
}

void page::recap() {
    if (predictions_ == 0)
        return;
    const std::string_view title = _("Your predictions:");
    std::string text =
        strf(ngettext("%d of %d as measured.", "%d of %d as measured.",
                      static_cast<unsigned long>(predictions_)),
             agreed_, predictions_);
    auto listed = [](const std::vector<std::string>& items) {
        std::string all;
        for (const auto& item : items)
            all += (all.empty() ? "" : ", ") + item;
        return all;
    };
    if (!disagreed_.empty())
        text += "  " + strf(_("Not so: %s."), listed(disagreed_).c_str());
    if (!unanswered_.empty())
        text += "  " + strf(_("No answer: %s."), listed(unanswered_).c_str());
    gap();
    emit("  " + paint(title, bold) + " " + wrap(text, 3 + columns(title), 4) + "\n");
}

bool page::wait_for_enter() {
    if (muted_)
        return true;
    gap();
    std::fputs(("  " + paint(_("Press Enter for the next lesson (Ctrl-C ends the tour): "), bold))
                   .c_str(),
               stdout);
    std::fflush(stdout);
    const bool more = read_line().has_value();
    blank_ = false;
    emit("\n");
    return more;
}

}  // namespace tour
