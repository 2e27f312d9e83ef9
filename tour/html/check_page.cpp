// tour --check ... --html FILE: the rows of the check, laid out as a page.
#include "tour/html/check_page.hpp"

#include <string>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/html/layout.hpp"
#include "tour/html/markup.hpp"

namespace tour::html {

namespace {

// Both the section's id and the link in the class table come from here. The two callers must pass
// the same number, counted from 1, or the links lead to the wrong program.
std::string program_id(size_t number) { return "program-" + std::to_string(number); }

std::string checks_held(const check::row& r) {
    // The plural follows the total, not the number that held: "1 of 1 check holds", but "1 of 3
    // checks hold".
    return strf(ngettext("%zu of %zu check holds", "%zu of %zu checks hold", r.checks), r.held,
                r.checks);
}

// One program's checks, as the terminal shows them: how the checker went
// about it, each check with its mark, and the count.
std::string program_section(const check::row& r, size_t number, size_t count) {
    // The program's path stands where a lesson's name would, and the headline stays empty.
    const page_record::heading h{static_cast<int>(number), static_cast<int>(count), r.path, {}};
    std::string out = "<section class=\"program\" id=\"" + program_id(number) + "\">\n" +
                      section_heading(h, {});
    for (const std::string& note : r.notes)
        out += element("p", "aside", note) + "\n";
    // Without results no empty list is written; the notes and the count still appear.
    if (!r.results.empty()) {
        out += "<ul class=\"claims\">\n";
        for (const check::result& c : r.results) {
            // What goes into more is already markup. It stays empty for a check that held, even if
            // a fault name or a hint is set.
            std::string more;
            if (!c.held && c.fault)
                more += element("span", "fault-name",
                                strf(_("fault found: %s"), c.fault_name.c_str()));
            // The span is put together by hand because of the arrow entity, so the hint has to be
            // escaped here.
            if (!c.held && !c.points_to.empty())
                more += "<span class=\"points\">&rarr; " + escaped(c.points_to) + "</span>";
            out += claim_item(c.held, c.claim, c.came, more);
        }
        out += "</ul>\n";
    }
    return out + element("p", r.held == r.checks ? "count" : "count short", checks_held(r)) +
           "\n</section>\n";
}

// The class table: one row per program, its path leading to its section.
std::string class_table(const std::vector<check::row>& rows) {
    std::string out = "<section class=\"summary\" id=\"class\">\n" +
                      element("h2", "", _("The class")) + "\n<table class=\"key checked\">\n<tr>" +
                      element("th", "", _("program")) + element("th", "", _("checks")) +
                      element("th", "", _("faults found")) + "</tr>\n";
    for (size_t k = 0; k < rows.size(); ++k) {
        const check::row& r = rows[k];
        std::string faults;
        for (const std::string& f : r.faults)
            faults += (faults.empty() ? "" : "; ") + element("span", "fault", f);
        // "none" is kept for a program whose checks all held. A dash means that some check failed
        // without a fault being named, so the row does not read as a clean result.
        if (faults.empty())
            faults = escaped(r.held == r.checks ? _("none") : "-");
        // The first literal is made a std::string because two character pointers cannot be joined
        // with +.
        out += std::string("<tr class=\"") + (r.held == r.checks ? "all-held" : "short") + "\">" +
               "<td class=\"path\"><a href=\"#" + program_id(k + 1) + "\"><code>" +
               escaped(r.path) + "</code></a></td>" +
               element("td", "checks", strf("%zu/%zu", r.held, r.checks)) +
               "<td class=\"faults\">" + faults + "</td></tr>\n";
    }
    return out + "</table>\n</section>\n";
}

}  // namespace

// The page is built whole in memory: the title and introduction, one section per program, then the
// class table that links back to them. The name is copied into a string first because %s needs a
// terminating null, which a view does not promise.
std::string check_page_text(std::string_view name, const std::vector<check::row>& rows) {
    const std::string program(name);
    // TRANSLATORS: the title of the page tour --check NAME ... --html FILE
    // writes; %s is NAME, one of the nine programs.
    const std::string title = strf(_("The class's builds of %s, checked"), program.c_str());
    std::string text = page_start(title) + "<header>\n" + element("h1", "", title) + "\n" +
                       element("p", "",
                               strf(_("Each program was run as the lesson of %s runs the "
                                      "suite's own, in a fresh directory and a process group of "
                                      "its own, with the faults its lesson is about made to "
                                      "happen from outside.  Under each check that did not "
                                      "hold, what it points to in the code."),
                                    program.c_str())) +
                       "\n</header>\n<main>\n";
    // The sections count from 1 in the order of rows, as class_table does.
    for (size_t k = 0; k < rows.size(); ++k)
        text += program_section(rows[k], k + 1, rows.size());
    text += class_table(rows) + "</main>\n" + page_end();
    return text;
}

// Writing an empty text shows whether the file can be written before there are any rows to lay
// out. A page already at that path is not kept, even if write is never called.
bool check_page::ready() {
    if (write_file(file_, ""))
        return true;
    cannot_write(file_);
    return false;
}

// The text is complete before the file is touched. A failure is reported here, so the caller only
// needs to act on the false.
bool check_page::write(const check::checked_program& checked, const std::vector<check::row>& rows) {
    if (write_file(file_, check_page_text(checked.name, rows)))
        return true;
    cannot_write(file_);
    return false;
}

}  // namespace tour::html
