// Text for the terminal: see text.hpp.
#include "tour/core/text.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "tour/core/i18n.hpp"

namespace tour {

// The text is formatted twice: the first pass, with no buffer, only returns the length, and the
// second writes into a string of that size. vsnprintf uses up the argument list it is given, so
// the second pass needs the copy made before the first one runs.
std::string strf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative n is a formatting error; it gives an empty string, as an empty result does.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size passed counts the terminating null, which lands on the string's own terminator.
    // Without the + 1 the last character would be lost.
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const char* wait_words(observe::wait_state s) {
    // describe's texts are literals: the view ends where the literal does.
    return gettext(observe::describe(s).data());
}

namespace {

bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::string_view(term) == "dumb";
}

}  // namespace

// TRANSLATORS: the wait states in fewer words, for a narrow terminal.
const char* short_wait_words(observe::wait_state s) {
    using observe::wait_state;
    switch (s) {
    case wait_state::pipe_read: return _("reading a pipe");
    case wait_state::pipe_write: return _("writing a full pipe");
    case wait_state::fifo_open: return _("in open of a FIFO");
    case wait_state::sigsuspend: return _("in sigsuspend");
    case wait_state::pause: return _("in pause");
    case wait_state::child_wait: return _("waiting for a child");
    case wait_state::zombie: return _("zombie, not collected");
    default: return wait_words(s);
    }
}

bool wants_colour() {
    const char* no_colour = std::getenv("NO_COLOR");
    return cursor_moves() && (no_colour == nullptr || *no_colour == '\0');
}

bool cursor_moves() { return isatty(STDOUT_FILENO) == 1 && !dumb_terminal(); }

// columns() counts the bytes of the escape sequences too, so text that must have a given width has
// to be fitted first and painted afterwards.
std::string paint(std::string_view text, const char* code, bool colour) {
    if (!colour || text.empty())
        return std::string(text);
    return std::string("\033[") + code + "m" + std::string(text) + "\033[0m";
}

std::string without_trailing_spaces(std::string line) {
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The tour's texts are English and Italian in UTF-8, whose letters (è, à)
// each take one column: a character is a byte that does not continue
// another one.  Counting bytes would make Italian lines short and could cut
// a letter in two.
size_t columns(std::string_view text) {
    // The bytes of the form 10xxxxxx continue a character. "è" is C3 A8: C3 & C0 is C0 and counts,
    // A8 & C0 is 80 and does not, so the letter takes one column.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string_view first_columns(std::string_view text, size_t width) {
    size_t used = 0;
    // The cut falls at the first byte of character width + 1, so the last one kept has all its
    // bytes. With "città" and width 4, the four letters bring used to 4 and the start of "à" ends
    // the result at "citt".
    for (size_t k = 0; k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && used++ == width)
            return text.substr(0, k);
    return text;
}

std::string cut(std::string_view text, size_t width) {
    if (columns(text) <= width)
        return std::string(text);
    // Below two columns there is no room for the dots, so the text is cut without them.
    if (width < 2)
        return std::string(first_columns(text, width));
    return std::string(first_columns(text, width - 2)) + "..";
}

std::string fit(std::string_view text, size_t width) {
    const std::string kept = cut(text, width);
    // cut never returns more than width columns, so this unsigned subtraction cannot wrap.
    return kept + std::string(width - columns(kept), ' ');
}

std::string right(std::string_view text, size_t width) {
    const size_t used = columns(text);
    // Text wider than width comes back whole, not cut as in fit.
    return std::string(used < width ? width - used : 0, ' ') + std::string(text);
}

std::vector<std::string> filled_lines(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // Two spaces in a row, or one at the start, give an empty word; skipping it leaves single
        // spaces between words.
        if (word.empty())
            continue;
        // The 1 is the space before the word. At width 7, "one two" makes 3 + 1 + 3 = 7 and stays
        // on one line; adding "three" would make 13, so it starts the next line.
        if (!line.empty() && columns(line) + 1 + columns(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + cut(word, width);
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace tour
