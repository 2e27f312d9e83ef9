// tour --worksheet: the student's sheet, written at once, running nothing.
//
// Each lesson's show function runs against a page that only records and
// that stops the lesson where its run would begin (page::muted with
// until_run), as --ask holds back before the run: what is recorded up to
// there is the lesson's explanation and its commands to try by hand.  The
// sheet keeps what --ask shows before the run: the lesson's name without its
// headline, its explanation without the "Watch:" paragraphs, and the
// commands without their comments, which tell what they show.  Then the
// questions with room for the answers and an empty frame for the process
// tree: no answer, no measurement.
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/html/html.hpp"
#include "tour/html/layout.hpp"
#include "tour/html/markup.hpp"

namespace tour {

namespace {

// The terminal a command goes in: one that runs one of the suite's programs
// holds the first terminal while it runs; one that looks at it or signals it
// (ps, kill, cat, od) goes in a second.
int terminal_of(std::string_view command) {
    return command.find("build/bin/") != std::string_view::npos ? 1 : 2;
}

std::string worksheet_section(const lesson& l, int number, int count) {
    page out(page::muted{.until_run = true});
    out.hold_back();  // marks the paragraphs and commands that tell the answers
    try {
        l.show(out);
    } catch (const page::run_begins&) {
        // where the lesson's first program would start
    } catch (const broken&) {
    } catch (const std::exception&) {
    }
    const page_record::heading h{number, count, std::string(l.name), {}};
    std::string text = "<section class=\"lesson\" id=\"" + html::escaped(html::section_id(l.name)) +
                       "\">\n" + html::section_heading(h, {});
    std::vector<const page_record::command*> commands;
    for (const auto& e : out.entries()) {
        if (const auto* p = std::get_if<page_record::paragraph>(&e); p != nullptr && !p->held)
            text += html::element("p", p->indent > 2 ? "aside" : "", p->text) + "\n";
        if (const auto* c = std::get_if<page_record::command>(&e))
            commands.push_back(c);
    }
    if (!commands.empty()) {
        text += html::element("h3", "", _("To run by hand")) + "\n<table class=\"key\">\n<tr>" +
                html::element("th", "", _("Terminal")) + html::element("th", "", _("Command")) +
                "</tr>\n";
        for (const auto* c : commands)
            text += "<tr>" +
                    html::element("td", "terminal", strf(_("terminal %d"), terminal_of(c->line))) +
                    "<td><code>$ " + html::escaped(c->line) + "</code></td></tr>\n";
        text += "</table>\n";
    }
    if (!l.questions.empty()) {
        text += html::element("h3", "", _("Questions")) + "\n";
        for (std::string_view q : l.questions)
            text += html::element("p", "question", gettext(q.data())) +
                    "\n<div class=\"answer\"></div>\n";
    }
    text += html::element("h3", "", _("The process tree, as you saw it")) + "\n" +
            html::element("p", "aside",
                          _("A box for each process with its pid and what it waits in; a line "
                            "from each parent to each child.")) +
            "\n<div class=\"frame\"></div>\n";
    return text + "</section>\n";
}

}  // namespace

int write_worksheet(const std::string& file, const std::vector<const lesson*>& chosen) {
    // TRANSLATORS: the title of the page tour --worksheet writes.
    const std::string title = _("The suite's programs by hand: a worksheet");
    std::string text = html::page_start(title) + "<header>\n" + html::element("h1", "", title) +
                       "\n" +
                       html::element("p", "",
                                     _("Run each program as the commands say, watch it, and "
                                       "answer the questions; then compare with tour --ask.")) +
                       "\n" + html::element("p", "", _("Name: ____________________")) +
                       "\n</header>\n<main>\n";
    int number = 0;
    for (const lesson* l : chosen)
        text += worksheet_section(*l, ++number, static_cast<int>(chosen.size()));
    text += "</main>\n" + html::page_end();
    if (!html::write_file(file, text))
        return html::cannot_write(file);
    return 0;
}

}  // namespace tour
