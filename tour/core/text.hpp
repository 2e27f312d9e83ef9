// Text for the terminal, shared by the tour's page and tour --watch: printf
// into a string, wait states in words, colours, and the columns that UTF-8
// text takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "observe/observe.hpp"

namespace tour {

// printf into a std::string.
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));

double seconds(std::chrono::steady_clock::duration d);

// A wait state in plain words, in the tour's language.
const char* wait_words(observe::wait_state s);
// The same in fewer words, where a row has little room: "reading a pipe".
const char* short_wait_words(observe::wait_state s);

// Colour on a terminal, unless NO_COLOR is set to something (set but empty
// keeps the colour) or TERM is dumb.
bool wants_colour();
// Output to a terminal that takes cursor movements: not one whose TERM is dumb.
bool cursor_moves();
// The text in the colour of an SGR code ("1", "1;31") when colour is on and
// there is text to colour; else the text as it is.
std::string paint(std::string_view text, const char* code, bool colour);
// The line without its trailing spaces.
std::string without_trailing_spaces(std::string line);

// The columns a UTF-8 text takes on the page: one per character.
size_t columns(std::string_view text);
// The longest start of text that fits in width columns, never cut inside a
// character.
std::string_view first_columns(std::string_view text, size_t width);

// At most width columns: what does not fit ends in "..".
std::string cut(std::string_view text, size_t width);
// Exactly width columns: padded with spaces, or cut.
std::string fit(std::string_view text, size_t width);
// Padded on the left to width columns.
std::string right(std::string_view text, size_t width);

// Words filled into lines of at most width columns, one space between two;
// a word longer than a line is cut.
std::vector<std::string> filled_lines(std::string_view text, size_t width);

}  // namespace tour
