// What a lesson put on its page, as plain data: the page keeps a record of
// every heading, paragraph, command, line and drawing beside what it prints,
// so that a second writer (an HTML page, a checker) can lay the same lesson
// out in its own way.  The record holds the texts as the lesson gave them,
// not filled to a width and without colour.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "observe/observe.hpp"

namespace tour {

// One row of a timeline: what each process did at one moment.
struct timeline_row {
    observe::steady::duration at;
    int column;
    std::string text;
    // When the event is the arrival of something another column sent (a
    // semaphore's token, a signal): that column, and what came ("s1",
    // "SIGALRM").  -1 when the lesson knows of no sender.
    int from = -1;
    std::string via = {};
};

namespace page_record {

// A lesson's heading; headline is empty under --ask, before the run.
struct heading {
    int number;
    int count;
    std::string name;
    std::string headline;
};
// One paragraph of explanation, its lines joined with spaces (two after a
// sentence).  held: under --ask it waited until after the run (a "Watch:"
// paragraph); the reveal below marks when it was shown.
struct paragraph {
    std::string text;
    size_t indent;
    bool held;
};
// A command for the learner to type, with what it shows; held as above.
struct command {
    std::string line;
    std::string comment;
    bool held;
};
// Names a part of the lesson; the first one begins the run.
struct step {
    std::string text;
};
// One line a program printed, with the time since it started.
struct output {
    observe::steady::duration at;
    std::string text;
    std::string note;
};
struct elided {
    std::string text;
};
// A process tree as /proc showed it; tour is the pid of the tour, the parent
// of each program's first process.
struct tree {
    std::string caption;
    std::vector<observe::proc_info> procs;
    std::map<pid_t, std::string> roles;
    pid_t tour;
};
// A timeline: one column per title, the rows in order of time.
struct timeline {
    std::vector<std::string> titles;
    std::vector<timeline_row> rows;
};
struct check {
    bool held;
    std::string claim;
    std::string came;
};
struct measured {
    std::string text;
};
struct trouble {
    std::string text;
};
struct skipped {
    std::string text;
};
struct plain {
    std::string text;
};
// --ask: a question before the run and the learner's answer.
struct question {
    std::string text;
    std::string answer;
};
// What the lesson measured for its question number `question`.
struct found {
    size_t question;
    std::string measured;
};
// --ask, after the run: the answers beside what was measured, then the
// headline and what was held back.
struct reveal {
    std::string headline;
    std::vector<std::string> questions;
    std::vector<std::string> answers;
    std::map<size_t, std::string> found;
};

using entry = std::variant<heading, paragraph, command, step, output, elided, tree, timeline,
                           check, measured, trouble, skipped, plain, question, found, reveal>;

}  // namespace page_record

}  // namespace tour
