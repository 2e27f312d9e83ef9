// The page's record laid out as HTML, for the report and the worksheet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tour/core/lesson.hpp"

namespace tour::html {

// The entries of one lesson: from its heading up to the next.
struct lesson_record {
    const lesson* l = nullptr;
    page_record::heading heading;
    std::vector<page_record::entry> entries;
};

// The record cut at the lessons' headings.  The course's own paragraphs
// (those with no indent: the introduction, the summary) are not a lesson's:
// those before the first lesson go to before, the others to after.
struct course_record {
    std::vector<std::string> before;
    std::vector<lesson_record> lessons;
    std::vector<std::string> after;
};
course_record split(const std::vector<page_record::entry>& entries);

// The lesson's section: heading, prose, commands, lines, pictures, claims,
// the measured line, and the key to its questions.
std::string report_section(const lesson_record& r);

// "1/13 spawnloop" and the headline under it, as the section's heading.
std::string section_heading(const page_record::heading& h, std::string_view headline);

// A claim as an item of a list of claims: its mark (ok, NOT SHOWN), the
// claim, and for one that did not hold what came instead; then more, markup
// already escaped, inside the item.
std::string claim_item(bool held, std::string_view claim, std::string_view came,
                       std::string_view more = {});

// A command as the learner types it, with its comment when there is one.
std::string command_item(std::string_view line, std::string_view comment);

// An error on stderr for a file that cannot be written: 1.
int cannot_write(const std::string& file);

}  // namespace tour::html
