// tour --html and tour --worksheet: the tour on paper and on the projector.
//
// --html runs the chosen lessons as the tour does, the terminal showing
// them as always, and then lays out what the page recorded as one
// self-contained HTML file: a section per lesson with its prose, commands,
// lines, claims and measured line, its process trees and timelines as SVG
// pictures, and its questions beside what was measured (the teacher's key).
// --worksheet runs nothing: per lesson the commands to type and in which
// terminal, the questions with room for the answers, and an empty frame to
// draw the process tree in.
#pragma once

#include <string>
#include <vector>

#include "tour/core/lesson.hpp"

namespace tour {

// Runs the course as run_course does and writes the report to file; the
// tour's exit status, or 1 when the file cannot be written (said on stderr;
// checked before any lesson runs).
int run_with_report(const std::string& file, const std::vector<const lesson*>& chosen, bool ask,
                    bool step);

// Writes the worksheet of the chosen lessons to file: 0, or 1 when it cannot.
int write_worksheet(const std::string& file, const std::vector<const lesson*>& chosen);

}  // namespace tour
