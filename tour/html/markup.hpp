// The pieces of a self-contained HTML page: text made safe for markup, the
// page's frame with its style sheet, and the shared measures of its SVG
// drawings.  Every text that comes from a program or a lesson goes through
// escaped(): a program's output is data, never markup.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tour::html {

// The text with &, <, >, " and ' as character references; bytes that are
// not UTF-8 become U+FFFD and control characters other than tab their
// caret form ("^["), so that the page stays well-formed whatever a program
// printed.
std::string escaped(std::string_view text);

// <tag class="cls">escaped text</tag>; no class when cls is empty.
std::string element(std::string_view tag, std::string_view cls, std::string_view text);

// The page up to its <body>: the language of the tour's texts, the title,
// the style sheet for screen and print.
std::string page_start(std::string_view title);
std::string page_end();

// Writes the page to path, replacing it whole (through a temporary file
// beside it); false, with errno set, when it cannot.
bool write_file(const std::string& path, const std::string& text);

// The id of a lesson's section: "lesson-NAME".
std::string section_id(std::string_view lesson);

// ---------------------------------------------------------------- drawings

// The SVG drawings are laid out in user units that are CSS pixels at full
// size; each scales down to the width of the page (viewBox).  Text widths
// are estimated: a character of the drawings' sans-serif font at font_size
// takes about char_width on average.
constexpr double font_size = 12;
constexpr double char_width = 6.6;
constexpr double line_height = 15;

// The estimated width of a text in the drawings.
double text_width(std::string_view text);
// Words filled into lines of at most width units; a word longer than a line
// is cut, ending in "..".
std::vector<std::string> drawing_lines(std::string_view text, double width);
// A number for an SVG attribute: at most one decimal, a decimal point.
std::string num(double value);
// <text x= y= class=>escaped text</text>
std::string svg_text(double x, double y, std::string_view cls, std::string_view text,
                     std::string_view anchor = "start");

}  // namespace tour::html
