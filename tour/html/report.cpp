// tour --html: the course run as always, then its record laid out as one
// self-contained HTML page, a section per lesson.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/course/course.hpp"
#include "tour/html/drawings.hpp"
#include "tour/html/html.hpp"
#include "tour/html/layout.hpp"
#include "tour/html/markup.hpp"

namespace tour {

namespace html {

namespace {

// Joins the lambdas given to std::visit into one object with an overload for each entry kind.
// Visiting needs a match for every alternative, so a kind that adds nothing to the section still
// has its empty lambda, and a new kind without a match fails to compile.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// Consecutive entries of one kind share one list or table: the section is
// built as a run of blocks, and a block is closed when an entry of another
// kind comes.
class section_writer {
public:
    // Returns the text to append to, with a block of this kind open. start and end are used only
    // when the kind changes, so calls with the same kind must pass the same pair. Output, elided,
    // output makes one table; a paragraph in between makes two.
    std::string& open(std::string_view kind, std::string_view start, std::string_view end) {
        if (kind != kind_) {
            close();
            kind_ = kind;
            end_ = end;
            text_ += start;
        }
        return text_;
    }
    // For markup that stands on its own: closing first keeps a paragraph or figure from landing
    // inside an open list or table.
    std::string& loose() {
        close();
        return text_;
    }
    // Closes the last block and moves the text out, so it has to be the last call on the writer.
    std::string done() {
        close();
        return std::move(text_);
    }

private:
    // With no block open, end_ is empty and this adds nothing. Clearing kind_ makes the next
    // open() write its start again, even for the same kind.
    void close() {
        text_ += end_;
        end_.clear();
        kind_.clear();
    }
    std::string text_;
    std::string kind_;
    std::string end_;
};

}  // namespace

course_record split(const std::vector<page_record::entry>& entries) {
    course_record c;
    for (const auto& e : entries) {
        if (const auto* h = std::get_if<page_record::heading>(&e)) {
            // report_section copes with a null lesson pointer: it then leaves out the question
            // table and the fallback headline.
            c.lessons.push_back({lesson_named(h->name), *h, {}});
            continue;
        }
        // Tested before the entry can go to a lesson: an unindented paragraph that follows a
        // heading goes to after, even when more lessons come, and so ends up in the page's footer.
        if (const auto* p = std::get_if<page_record::paragraph>(&e); p != nullptr && p->indent == 0) {
            (c.lessons.empty() ? c.before : c.after).push_back(p->text);
            continue;
        }
        // Other entries ahead of the first heading have no lesson to belong to and are dropped.
        if (!c.lessons.empty())
            c.lessons.back().entries.push_back(e);
    }
    return c;
}

std::string section_heading(const page_record::heading& h, std::string_view headline) {
    std::string out = "<h2><span class=\"number\">" + escaped(strf("%d/%d", h.number, h.count)) +
                      "</span> " + escaped(h.name) + "</h2>\n";
    if (!headline.empty())
        out += element("p", "headline", headline) + "\n";
    return out;
}

// more goes in unescaped, while claim and came are escaped here. came is ignored for a claim that
// held.
std::string claim_item(bool held, std::string_view claim, std::string_view came,
                       std::string_view more) {
    std::string item = "<li class=\"claim " + std::string(held ? "ok" : "failed") + "\">" +
                       element("span", "mark", held ? _("ok") : _("NOT SHOWN")) + escaped(claim);
    if (!held && !came.empty())
        item += element("span", "came", std::string(_("came:")) + " " + std::string(came));
    return item + std::string(more) + "</li>\n";
}

std::string command_item(std::string_view line, std::string_view comment) {
    std::string out = "<li class=\"command\"><code>$ " + escaped(line) + "</code>";
    if (!comment.empty())
        out += "<span class=\"comment\"># " + escaped(comment) + "</span>";
    return out + "</li>\n";
}

// One pass over the entries builds the body in w and sets aside the answers and the measured
// values; the question table needs all of them, so it is written after the body.
std::string report_section(const lesson_record& r) {
    section_writer w;
    // Keyed by question index, so there may be gaps, and a later value for the same question
    // replaces the earlier one. The answers are kept in the order recorded.
    std::map<size_t, std::string> found;
    std::vector<std::string> answers;
    for (const auto& e : r.entries)
        std::visit(
            overloaded{
                [&](const page_record::heading&) {},
                [&](const page_record::paragraph& p) {
                    w.loose() += element("p", p.indent > 2 ? "aside" : "", p.text) + "\n";
                },
                [&](const page_record::command& c) {
                    w.open("commands", "<ul class=\"commands\">\n", "</ul>\n") +=
                        command_item(c.line, c.comment);
                },
                [&](const page_record::step& s) { w.loose() += element("h3", "", s.text) + "\n"; },
                [&](const page_record::output& o) {
                    // The note cell is written even when empty, so that the row has its three
                    // columns; an elided row gets there with a colspan of 2.
                    std::string row = "<tr><td class=\"at\">" +
                                      escaped(strf("%.2f", seconds(o.at))) + "</td><td>" +
                                      escaped(o.text) + "</td><td class=\"note\">";
                    if (!o.note.empty())
                        row += "&larr; " + escaped(o.note);
                    w.open("lines", "<table class=\"lines\">\n", "</table>\n") += row + "</td></tr>\n";
                },
                [&](const page_record::elided& x) {
                    w.open("lines", "<table class=\"lines\">\n", "</table>\n") +=
                        "<tr class=\"elided\"><td class=\"at\"></td><td colspan=\"2\">" +
                        escaped(x.text) + "</td></tr>\n";
                },
                [&](const page_record::tree& t) {
                    // tree_svg() returns finished markup, so it is joined as it is; only the
                    // caption is escaped.
                    w.loose() += "<figure class=\"tree\">" + element("figcaption", "", t.caption) +
                                 tree_svg(t) + "</figure>\n";
                },
                [&](const page_record::timeline& t) {
                    w.loose() += "<figure class=\"timeline\">" +
                                 element("figcaption", "", _("Timeline, one lane per process:")) +
                                 lanes_svg(t) + "</figure>\n";
                },
                [&](const page_record::check& c) {
                    w.open("claims", "<ul class=\"claims\">\n", "</ul>\n") +=
                        claim_item(c.held, c.claim, c.came);
                },
                [&](const page_record::measured& m) {
                    w.loose() += "<p class=\"measured\"><strong>" + escaped(_("Measured:")) +
                                 "</strong> " + escaped(m.text) + "</p>\n";
                },
                [&](const page_record::trouble& t) {
                    w.loose() += "<p class=\"trouble\">" + escaped(_("NOT SHOWN")) + " " +
                                 escaped(t.text) + "</p>\n";
                },
                [&](const page_record::skipped& s) { w.loose() += element("p", "skipped", s.text) + "\n"; },
                [&](const page_record::plain& p) { w.loose() += element("pre", "plain", p.text) + "\n"; },
                [&](const page_record::question& q) { answers.push_back(q.answer); },
                [&](const page_record::found& f) { found[f.question] = f.measured; },
                [&](const page_record::reveal&) {},
            },
            e);

    // The recorded headline comes first; the lesson's own is used only when that one is empty and
    // the lesson is known.
    std::string out = "<section class=\"lesson\" id=\"" + escaped(section_id(r.heading.name)) +
                      "\">\n" +
                      section_heading(r.heading, r.heading.headline.empty() && r.l != nullptr
                                                     ? std::string_view(headline(*r.l))
                                                     : std::string_view(r.heading.headline)) +
                      w.done();
    if (r.l != nullptr && !r.l->questions.empty()) {
        // The column of answers appears only if at least one question was recorded.
        const bool asked = !answers.empty();
        out += element("h3", "", _("The questions, and what was measured")) +
               "\n<table class=\"key\">\n<tr>" + element("th", "", _("Question")) +
               element("th", "", _("Measured")) +
               (asked ? element("th", "", _("The answer given")) : "") + "</tr>\n";
        // k finds the measured value by index and the answer by position. With three questions,
        // values for 0 and 2 and one answer, the second row says nothing was measured, and the
        // second and third have an empty answer cell.
        for (size_t k = 0; k < r.l->questions.size(); ++k) {
            const auto was = found.find(k);
            out += "<tr>" + element("td", "question", gettext(r.l->questions[k].data())) +
                   element("td", "found",
                           was != found.end() ? was->second
                                              : _("nothing, the lesson did not get that far")) +
                   (asked ? element("td", "", k < answers.size() ? answers[k] : "") : "") +
                   "</tr>\n";
        }
        out += "</table>\n";
    }
    return out + "</section>\n";
}

// Call it straight after the failed write, as the reason is read from errno. Callers return its 1
// as their exit status.
int cannot_write(const std::string& file) {
    std::fprintf(stderr, "tour: %s\n",
                 strf(_("cannot write %s: %s"), file.c_str(), std::strerror(errno)).c_str());
    return 1;
}

}  // namespace html

// The trial write of an empty text goes through the same temporary file and rename as the final
// one, so a missing directory or permission shows up before the course starts.
int run_with_report(const std::string& file, const std::vector<const lesson*>& chosen, bool ask,
                    bool step) {
    // Whether the file can be written is known before the lessons take their time.
    if (!html::write_file(file, ""))
        return html::cannot_write(file);
    std::vector<page_record::entry> entries;
    // The status is only kept here, not acted on: the page is written whatever it is, and the
    // caller gets it at the end.
    const int status = run_course(chosen, ask, step, &entries);
    const auto course = html::split(entries);
    // TRANSLATORS: the title of the page tour --html writes.
    const std::string title = _("The tour of the suite: what each lesson showed");
    std::string text = html::page_start(title) + "<header>\n" + html::element("h1", "", title) + "\n";
    for (const auto& p : course.before)
        text += html::element("p", "", p) + "\n";
    text += "</header>\n<main>\n";
    for (const auto& l : course.lessons)
        text += html::report_section(l);
    text += "</main>\n<footer>\n";
    for (const auto& p : course.after)
        text += html::element("p", "", p) + "\n";
    text += "</footer>\n" + html::page_end();
    // Replaces the empty file of the trial write. A failure here returns 1 in place of the
    // course's status.
    if (!html::write_file(file, text))
        return html::cannot_write(file);
    return status;
}

}  // namespace tour
