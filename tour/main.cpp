// tour: runs the suite's nine programs one after another and shows what each
// one teaches, with the faults they avoid shown live beside them.
//
// Usage: tour [--ask] [--step] [NAME...]   the lessons named, or all of them
//        tour --watch NAME|PID...           a program run by hand, live
//        tour --html FILE [NAME...]         the lessons, and a page to print
//        tour --worksheet FILE [NAME...]    the student's sheet, nothing run
//        tour --check NAME PROGRAM... [--html FILE]
//                                           learners' builds of NAME, checked
//        tour --list | --help
//
// --ask asks each lesson's question before its run, holds back what would
// tell the answer, and sets the learner's answer beside what was measured;
// --step waits for Enter between lessons; both read from a terminal.
// Each lesson says what its program shows and what to type to run it by hand,
// runs it in a fresh directory and a process group of its own, prints every
// line it writes with the seconds since it started, draws its process tree
// from /proc at the telling moment (who is whose parent, and what each process
// is blocked in), and checks its own claims.  Programs whose output differs on
// a terminal run on a pseudo-terminal of their own, also when the tour's
// output goes into a pipe or a file.  Slow programs show one cycle at their
// own pace and are then driven from outside with SIGALRM.
//
// Exit status: 0 when every lesson showed what it says, 1 when one did not,
// 2 for a wrong command line, 128 + N when signal N (Ctrl-C: 130) stopped it;
// the running lesson's processes are ended and its directory removed first.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "tour/check/check.hpp"
#include "tour/core/lesson.hpp"
#include "tour/course/course.hpp"
#include "tour/html/check_page.hpp"
#include "tour/html/html.hpp"
#include "tour/watch/watch.hpp"

namespace {

using namespace tour;

constexpr int status_usage = 2;

constexpr size_t help_width = 79;

void usage(std::FILE* to) {
    std::fputs(_("Usage: tour [--ask] [--step] [NAME...]   the lessons named, or all of them\n"
                 "       tour --watch NAME|PID...           a program run by hand, live\n"
                 "       tour --html FILE [NAME...]         the lessons, and a page to print\n"
                 "       tour --worksheet FILE [NAME...]    the student's sheet, nothing run\n"
                 "       tour --check NAME PROGRAM...       a learner's build of NAME, checked\n"
                 "       tour --list | --help\n"),
               to);
}

// text filled to the help's width, its lines after the first indented.
std::string filled(std::string_view text, size_t indent) {
    std::string out;
    for (const std::string& line : filled_lines(text, help_width - indent))
        out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
    return out;
}

void help() {
    usage(stdout);
    std::fputs(_("\n"
                 "Each lesson runs one of the suite's programs in a fresh directory, in a\n"
                 "process group of its own, shows its lines, its process tree with the wait\n"
                 "state of every process, and checks its own claims.  The fault lessons show\n"
                 "what the programs avoid, made to happen, beside the sound program.\n"
                 "\n"
                 "Options:\n"
                 "  --list            name the lessons, one line each\n"
                 "  --ask             before each lesson's run, ask its question and read the\n"
                 "                    answer; after the run, set it beside what was measured\n"
                 "                    (needs a terminal)\n"
                 "  --step            wait for Enter between lessons (needs a terminal)\n"
                 "  --watch NAME|PID...  the live process tree of a program run by hand in\n"
                 "                    another terminal: your own newest NAME of this login\n"
                 "                    (fifo_hello: each of its ends), or that PID\n"
                 "  --html FILE       run the lessons as always and also write FILE, one HTML\n"
                 "                    page with the trees and timelines drawn, the teacher's\n"
                 "                    key beside each lesson; to print or project\n"
                 "  --worksheet FILE  write the student's sheet to FILE and run nothing: the\n"
                 "                    commands, the questions with room for the answers\n"
                 "  --check NAME PROGRAM...\n"
                 "                    run each PROGRAM, a learner's build of NAME, as NAME's\n"
                 "                    lesson would, with its faults made to happen from\n"
                 "                    outside: one line per check, then a table of them all;\n"
                 "                    with --html FILE, the same as a page in FILE too\n"
                 "  --help            show this text\n"
                 "\n"
                 "Lessons, in teaching order:\n"),
               stdout);
    constexpr int name_width = 18;
    for (const lesson& l : lessons())
        std::printf("  %-*.*s %s\n", name_width, static_cast<int>(l.name.size()), l.name.data(),
                    filled(headline(l), 3 + name_width).c_str());
    std::fputs(_("\n"
                 "Colour only on a terminal, and not when NO_COLOR is set and not empty, nor\n"
                 "when TERM is dumb (nor cursor movements then).  The prose fills the\n"
                 "terminal's width, at most 80 columns.  Ctrl-C, Ctrl-\\ or any other signal\n"
                 "that would end the tour ends the running lesson's processes and removes its\n"
                 "directory, then the tour.\n"
                 "\n"
                 "Exit status:\n"
                 "  0    every lesson showed what it says; --watch: the processes have gone\n"
                 "  1    a lesson did not; --watch: nothing by that name or pid, or the\n"
                 "       output cannot take the view; --check: a check did not hold\n"
                 "  2    a wrong command line, or --ask or --step without a terminal;\n"
                 "       --watch: what is neither a name nor a pid\n"
                 "  128+N  stopped by signal N: 130 for Ctrl-C\n"),
               stdout);
}

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "tour: %s\n", what.c_str());
    usage(stderr);
    std::exit(status_usage);
}

}  // namespace

int main(int argc, char** argv) {
    setup_language();
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"list", no_argument, nullptr, 'l'},
        {"ask", no_argument, nullptr, 'a'},
        {"step", no_argument, nullptr, 's'},
        {"watch", required_argument, nullptr, 'w'},
        {"html", required_argument, nullptr, 'H'},
        {"worksheet", required_argument, nullptr, 'W'},
        {"check", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // our own message, then the usage
    bool list = false;
    bool ask = false;
    bool step = false;
    std::optional<std::string> watched;
    std::optional<std::string> report;
    std::optional<std::string> worksheet;
    std::optional<std::string> checked;
    for (int c; (c = getopt_long(argc, argv, ":hl", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            help();
            return 0;
        case 'l':
            list = true;
            break;
        case 'a':
            ask = true;
            break;
        case 's':
            step = true;
            break;
        case 'w':
            watched = optarg;
            break;
        case 'H':
            report = optarg;
            break;
        case 'W':
            worksheet = optarg;
            break;
        case 'c':
            checked = optarg;
            break;
        case ':':
            if (optopt == 'H' || optopt == 'W')
                usage_error(strf(_("%s needs a file name"), argv[optind - 1]));
            usage_error(strf(optopt == 'c' ? _("%s needs the name of one of the nine programs")
                                           : _("%s needs a name or a pid"),
                             argv[optind - 1]));
        default: {
            // A long option is named as it was typed, a short one by its letter.
            const std::string_view typed = argv[optind - 1];
            usage_error(typed.starts_with("--") || optopt == 0
                            ? strf(_("unknown option %s"), argv[optind - 1])
                            : strf(_("unknown option -%c"), optopt));
        }
        }
    }

    if (checked) {
        if (list || ask || step || watched)
            usage_error(_("--check takes no --list, --ask, --step or --watch"));
        if (worksheet) {
            std::fprintf(stderr, "tour: %s\n",
                         _("--check takes no --worksheet: its page is written with --html FILE"));
            return status_usage;
        }
        // With --html, the rows the terminal shows are laid out as a page too.
        std::optional<html::check_page> page;
        if (report)
            page.emplace(*report);
        return check::check_main(*checked, std::vector<std::string>(argv + optind, argv + argc),
                                 page ? &*page : nullptr);
    }

    if (watched) {
        // tour --watch fifo_hello 4242: the names and pids after the first too.
        if (ask || step || list)
            usage_error(_("--watch takes no lessons, --ask or --step"));
        if (report || worksheet)
            usage_error(_("--watch takes no --html or --worksheet"));
        std::vector<std::string> all{*watched};
        all.insert(all.end(), argv + optind, argv + argc);
        return watch(all, wants_colour());
    }
    std::vector<const lesson*> chosen;
    for (int k = optind; k < argc; ++k) {
        const lesson* l = lesson_named(argv[k]);
        if (l == nullptr)
            usage_error(strf(_("no lesson named \"%s\" (tour --list names them)"), argv[k]));
        chosen.push_back(l);
    }
    // One capability for each run: the list, the live view, or the course.
    if (list) {
        for (const lesson& l : lessons())
            std::printf("%-17.*s %s\n", static_cast<int>(l.name.size()), l.name.data(),
                        headline(l));
        return 0;
    }
    if (report && worksheet)
        usage_error(_("--html and --worksheet are two runs: one at a time"));
    if (worksheet) {
        if (ask || step)
            usage_error(_("--worksheet runs nothing and takes no --ask or --step"));
        if (chosen.empty())
            for (const lesson& l : lessons())
                chosen.push_back(&l);
        return write_worksheet(*worksheet, chosen);
    }
    // The answers and the Enter come from a learner at a terminal.
    for (auto [wanted, option] : {std::pair{ask, "--ask"}, std::pair{step, "--step"}})
        if (wanted && isatty(STDIN_FILENO) != 1) {
            std::fprintf(stderr, "tour: %s\n",
                         strf(_("%s needs a terminal to read from, and standard input is not "
                                "one"),
                              option)
                             .c_str());
            return status_usage;
        }
    if (chosen.empty())
        for (const lesson& l : lessons())
            chosen.push_back(&l);

    if (report)
        return run_with_report(*report, chosen, ask, step);
    return run_course(chosen, ask, step);
}
