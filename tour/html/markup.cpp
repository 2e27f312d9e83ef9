// Text made safe for markup, the page's frame and style sheet, and the
// measures shared by the drawings.
#include "tour/html/markup.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"

namespace tour::html {

namespace {

// The length of the UTF-8 sequence at the start of text, 0 when it is not one.
size_t utf8_length(std::string_view text) {
    // Text must not be empty, as the first byte is read unchecked; escaped() calls this only while
    // bytes are left.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(0);
    size_t n = 0;
    if (c < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out because they could only begin an overlong form of an ASCII
    // character. For example e2 82 ac, the euro sign, gives n = 3; both later bytes pass the mask
    // test, so 3 is returned.
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef)
        n = 3;
    else if (c >= 0xf0 && c <= 0xf4)
        n = 4;
    else
        return 0;
    // Must come before the loop and the checks on b(1): a sequence cut off at the end of the text
    // is refused before anything past the end is read.
    if (text.size() < n)
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(k) & 0xc0) != 0x80)
            return 0;
    // No overlong forms, surrogates or code points past U+10FFFF.
    if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) > 0x9f) || (c == 0xf0 && b(1) < 0x90) ||
        (c == 0xf4 && b(1) > 0x8f))
        return 0;
    return n;
}

// For screen and print: black on white, every mark in words or lines as
// well as in colour, each lesson on a new A4 page, nothing wider than the
// page.
constexpr const char* style_sheet = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 16px;
  line-height: 1.45; color: #000; background: #fff; max-width: 1120px; margin: 0 auto;
  padding: 8px 24px 32px; box-sizing: border-box; overflow-wrap: anywhere; }
h1 { font-size: 1.7em; margin: 0.4em 0; }
h2 { font-size: 1.35em; margin: 1em 0 0.3em; border-bottom: 2px solid #000; }
h2 .number { font-weight: normal; }
h3 { font-size: 1.05em; margin: 1em 0 0.3em; }
p { margin: 0.4em 0; }
p.headline { font-style: italic; margin-top: 0; }
p.aside { margin-left: 1.5em; }
code, pre, .lines td, .command { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace;
  font-size: 0.9em; }
pre { white-space: pre-wrap; margin: 0.3em 0; }
.commands { margin: 0.4em 0 0.6em; padding: 0; list-style: none; }
.command { display: block; padding: 2px 0 2px 12px; border-left: 3px solid #000; }
.command .comment { color: #333; font-style: italic; margin-left: 1.5em; }
table { border-collapse: collapse; max-width: 100%; }
table.lines { width: 100%; table-layout: fixed; margin: 0.3em 0; }
.lines td { padding: 1px 6px; vertical-align: top; white-space: pre-wrap; }
.lines td.at { width: 5.5em; text-align: right; color: #333; }
.lines td.note { width: 30%; font-family: inherit; font-style: italic; }
.lines tr.elided td { font-style: italic; color: #333; }
.claims { list-style: none; padding: 0; margin: 0.4em 0; }
.claim { padding: 1px 0 1px 6.5em; text-indent: -6.5em; }
.claim .mark { display: inline-block; width: 6em; text-indent: 0; font-weight: bold; }
.claim.failed { border-left: 4px double #000; }
.claim.failed .mark { text-decoration: underline; }
.claim .came { display: block; }
.claim .fault-name { display: block; font-weight: bold; }
.claim .points { display: block; font-style: italic; }
.measured, .count { border: 1.5px solid #000; padding: 6px 10px; margin: 0.8em 0; }
.trouble { border: 2px dashed #000; padding: 6px 10px; font-weight: bold; }
.skipped { font-style: italic; }
.time { color: #333; font-size: 0.9em; }
figure { margin: 0.8em 0; break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 0.2em; }
svg { display: block; max-width: 100%; height: auto; }
svg text { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 12px; }
svg .pid { font-weight: bold; }
svg .mark { font-weight: bold; letter-spacing: 1px; }
svg .small { font-size: 10.5px; }
.key { width: 100%; margin: 0.4em 0; }
.key th, .key td { border: 1px solid #000; padding: 4px 8px; text-align: left; vertical-align: top; }
.answer { height: 4.5em; border: 1px solid #000; margin: 0.3em 0 0.9em; }
.frame { height: 16em; border: 1.5px dashed #000; margin: 0.3em 0; }
.terminal { font-weight: bold; white-space: nowrap; width: 8em; }
pre.diff { border-left: 3px solid #000; padding-left: 8px; }
footer { margin-top: 1.5em; border-top: 1px solid #000; }
section.lesson + section.lesson { margin-top: 2.5em; }
.count.short { border-width: 3px; border-style: double; }
table.checked td.checks { white-space: nowrap; }
table.checked tr.short td.checks { font-weight: bold; text-decoration: underline; }
table.checked a { color: inherit; }
section.program + section { margin-top: 2.5em; }
@media print {
  @page { size: A4; margin: 14mm 14mm 16mm; }
  body { max-width: none; padding: 0; font-size: 10.5pt; }
  section.lesson + section.lesson, section.program + section { break-before: page; margin-top: 0; }
  h2 { margin-top: 0; }
  .measured, .count, .claims li, tr, table.key { break-inside: avoid; }
  table.checked { break-inside: auto; }
  h3, figcaption { break-after: avoid; }
}
)";

}  // namespace

// Takes one UTF-8 sequence at a time, so a multi-byte character is copied whole. Both kinds of
// quote are replaced too, so the result also fits inside a quoted attribute. Escape a text once
// only: a second pass would escape the ampersands of the first.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const char c = text[0];
        const size_t n = utf8_length(text);
        // Only one byte is dropped and the next is tried afresh, so valid text after a bad byte
        // survives. A cut-off e2 82 gives two replacement characters.
        if (n == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // Tab and newline pass; ESC becomes ^[ because 0x1b + 0x40 is 0x5b. Without the cast to
        // unsigned, the first byte of a multi-byte character would be negative where char is
        // signed, and count as a control character.
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                out += c == 0x7f ? std::string("^?") : std::string{'^', static_cast<char>(c + 0x40)};
            else
                out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

// Only text is escaped; tag and cls go in as given, so they have to be fixed names. Content that
// is already markup, such as a drawing, must not pass through here.
std::string element(std::string_view tag, std::string_view cls, std::string_view text) {
    std::string open = "<" + std::string(tag);
    if (!cls.empty())
        open += " class=\"" + std::string(cls) + "\"";
    return open + ">" + escaped(text) + "</" + std::string(tag) + ">";
}

std::string page_start(std::string_view title) {
    // TRANSLATORS: the language code of the HTML pages (<html lang="...">):
    // "it" in the Italian catalog.
    const std::string lang = _("en");
    // Leaves html and body open for page_end() to close. The style sheet goes in unescaped, as
    // character references are not decoded inside a style element.
    return "<!DOCTYPE html>\n<html lang=\"" + escaped(lang) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           escaped(title) + "</title>\n<style>" + style_sheet + "</style>\n</head>\n<body>\n";
}

std::string page_end() { return "</body>\n</html>\n"; }

// The temporary file takes the place of path only once it is complete, so a failed write leaves an
// earlier file at path as it was. It lies in the same directory because rename() cannot move a
// file to another file system.
bool write_file(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closed whether or not the write went through, so the file does not stay open. The result
    // counts too: buffered bytes may be written only here, and a full disk may show up no earlier.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink() may change errno, which cannot_write() turns into the message for the user, so
        // the value is kept across the clean-up.
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::string section_id(std::string_view lesson) { return "lesson-" + std::string(lesson); }

double text_width(std::string_view text) { return static_cast<double>(columns(text)) * char_width; }

// Turns the width into whole character columns, rounded down: 100 units give 100 / 6.6 = 15.15, so
// 15 columns. At least one is kept, because a lane narrowed to fit the page can leave a width
// below one character, or even a negative one.
std::vector<std::string> drawing_lines(std::string_view text, double width) {
    const auto room = static_cast<size_t>(std::max(1.0, std::floor(width / char_width)));
    return filled_lines(text, room);
}

std::string num(double value) {
    std::string text = strf("%.1f", value);
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    return text;
}

// y is the baseline of the text, not its top. cls and anchor go in unescaped; anchor is left out
// when it is start, the default in SVG.
std::string svg_text(double x, double y, std::string_view cls, std::string_view text,
                     std::string_view anchor) {
    std::string out = "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"";
    if (!cls.empty())
        out += " class=\"" + std::string(cls) + "\"";
    if (anchor != "start")
        out += " text-anchor=\"" + std::string(anchor) + "\"";
    return out + ">" + escaped(text) + "</text>";
}

}  // namespace tour::html
