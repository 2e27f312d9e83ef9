// The pictures of the HTML page, in place of the terminal's text drawings:
// a process tree as boxes and lines, a timeline as a sequence diagram with a
// lane per process.  Each returns one <svg> element, black on white, that
// reads on paper without colour.
#pragma once

#include <string>

#include "tour/core/record.hpp"

namespace tour::html {

// The widest a drawing is laid out at, in CSS pixels: the width of an A4
// page within its margins, so that on paper too the drawings keep their
// size.  A tree wider than that is laid out another way, a timeline's lanes
// are narrowed.
constexpr double widest_drawing = 688;

// One box per process: its pid, its role (or command name) and its wait
// state in words; a line from each parent to each child.  A zombie has a
// dashed border and a hatched fill, a stopped process a dotted double
// border, both with the word in capitals.  Small trees are drawn top down;
// one too wide for the page goes sideways, one process a row, each child
// indented under its parent.
std::string tree_svg(const page_record::tree& t);

// A lane per process, time going down: each event a dot on its lane at its
// time with its text beside it, its time on the left; a token or a signal
// that the lesson knows of is an arrow from the sender's lane to the
// receiver's event.  Long silences are shortened, and marked so.
std::string lanes_svg(const page_record::timeline& t);

}  // namespace tour::html
