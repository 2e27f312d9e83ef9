// tour --check: the nine programs it knows, the checks of each learner's
// program in turn, each check on a line of its own, and the class table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sys/ioctl.h>
#include <unistd.h>

#include "tour/check/check.hpp"

namespace tour::check {

namespace fs = std::filesystem;

namespace {

// Runs the checks of one named program on each path given and turns the results into output and an
// exit status. The name is looked up in a fixed table, every path is tested before the first
// program starts, and each path then yields a row that is shown at once. With several rows a class
// table follows, and the optional page is written last. The exit status is 0 only if every check
// of every row held.
constexpr int status_fell_short = 1;
constexpr int status_unwritten = 1;  // as tour --html's
constexpr int status_usage = 2;

// Gives 0 where standard output is no terminal or its size cannot be had.
size_t terminal_columns() {
    winsize size{};
    if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == -1)
        return 0;
    return size.ws_col;
}

// One program's checks, laid out: the checks in order, what each failed one
// points to under it, and the count.
void show(page& out, const checked_program& p, const row& done) {
    out.step(strf(_("%.*s, as built in %s:"), static_cast<int>(p.name.size()), p.name.data(),
                  done.path.c_str()));
    for (const std::string& note : done.notes)
        out.say(note, 4);
    // A hint appears only under a check that failed. Its indent is measured on the translated "NOT
    // SHOWN", so the two line up in any language.
    for (const result& c : done.results) {
        out.check(c.held, c.claim, c.came);
        if (!c.held && !c.points_to.empty())
            out.say("-> " + c.points_to, 4 + columns(_("NOT SHOWN")));
    }
    out.plain(strf(ngettext("  %zu of %zu check holds", "  %zu of %zu checks hold", done.checks),
                   done.held, done.checks));
}

// The class table: one row per program.
void table(page& out, const std::vector<row>& rows) {
    out.step(_("The class:"));
    size_t width = columns(_("program"));
    for (const row& r : rows)
        width = std::max(width, columns(r.path));
    // At least seven columns, enough for "100/100", however short the translated heading is.
    const size_t counts = std::max<size_t>(columns(_("checks")), 7);
    out.plain("  " + fit(_("program"), width) + "  " + fit(_("checks"), counts) + "  " +
              _("faults found"));
    for (const row& r : rows) {
        // With no named fault the cell says "none" only if all checks held; "-" marks a row where
        // some check failed without naming a fault.
        std::string faults;
        for (const std::string& f : r.faults)
            faults += (faults.empty() ? "" : "; ") + f;
        out.plain(without_trailing_spaces(
            "  " + fit(r.path, width) + "  " + fit(strf("%zu/%zu", r.held, r.checks), counts) + "  " +
            (faults.empty() ? std::string(r.held == r.checks ? _("none") : "-") : faults)));
    }
}

}  // namespace

// The number in each entry is the least count of checks a row is measured against. The table is
// built once and never changed, so the pointers program_named hands out stay valid.
const std::vector<checked_program>& programs() {
    static const std::vector<checked_program> all = {
        {"spawnloop", check_spawnloop, 5},
        {"spawnfan", check_spawnfan, 3},
        {"spawntree", check_spawntree, 3},
        {"pingpong", check_pingpong, 5},
        {"counterrace", check_counterrace, 4},
        {"waker_sleep", check_waker_sleep, 5},
        {"waker_alarm", check_waker_alarm, 6},
        {"allarme", check_allarme, 4},
        {"fifo_hello", check_fifo_hello, 8},
    };
    return all;
}

const checked_program* program_named(std::string_view name) {
    for (const auto& p : programs())
        if (p.name == name)
            return &p;
    return nullptr;
}

row check_one(const checked_program& checked, const std::string& path) {
    // The program runs in a directory of its own: it is named by its full path.
    observe::use_program(checked.name, fs::absolute(path));
    record r;
    // Results recorded before an exception are kept, and the row is still made. A stop by signal
    // has to pass both handlers and reach check_main, so interrupted must not derive from either
    // type.
    try {
        checked.checks(r);
    } catch (const broken& b) {
        r.could_not(_("the check could go on"), b.what);
    } catch (const std::exception& e) {
        r.could_not(_("the check could go on"), e.what());
    }
    // Checks never reached count as not held: two results, both held, against a count of 6 give
    // 2/6. If more results came than the table says, their number is used.
    row done{path, r.held(), std::max(checked.count, r.results().size()), {}, r.results(),
             r.notes()};
    for (const result& c : r.results())
        if (c.fault && !c.held)
            done.faults.push_back(c.fault_name);
    return done;
}

int check_main(std::string_view name, const std::vector<std::string>& paths, rows_page* also) {
    const checked_program* checked = program_named(name);
    if (checked == nullptr) {
        std::string names;
        for (const auto& p : programs())
            names += (names.empty() ? "" : ", ") + std::string(p.name);
        std::fprintf(stderr, "tour: %s\n",
                     strf(_("--check: no program named \"%.*s\" (one of %s)"),
                          static_cast<int>(name.size()), name.data(), names.c_str())
                         .c_str());
        return status_usage;
    }
    if (paths.empty()) {
        std::fprintf(stderr, "tour: %s\n", _("--check NAME needs the path of a program to check"));
        return status_usage;
    }
    // All paths are tested first, so a mistyped last one is reported before time goes into the
    // others. The error code keeps status from throwing.
    for (const std::string& path : paths) {
        std::error_code ec;
        const auto kind = fs::status(path, ec);
        const char* wrong = nullptr;
        if (!fs::exists(kind))
            wrong = _("--check: %s: no such file");
        else if (!fs::is_regular_file(kind) || access(path.c_str(), X_OK) != 0)
            wrong = _("--check: %s is not an executable file");
        if (wrong != nullptr) {
            std::fprintf(stderr, "tour: %s\n", strf(wrong, path.c_str()).c_str());
            return status_usage;
        }
    }

    // Whether the page can be written is known before the programs take their time.
    if (also != nullptr && !also->ready())
        return status_unwritten;
    catch_stop_signals();
    page out(wants_colour(), terminal_columns());
    std::vector<row> rows;
    for (const std::string& path : paths) {
        try {
            rows.push_back(check_one(*checked, path));
        } catch (const interrupted&) {
            std::fprintf(stderr, "tour: %s\n",
                         strf(_("stopped by SIG%s"), sigabbrev_np(stop_signal)).c_str());
            // The shell's convention for death by a signal: SIGINT, number 2, gives 130. Rows
            // already shown stay on the screen, but neither table nor page is written.
            return 128 + stop_signal;
        }
        show(out, *checked, rows.back());
    }
    if (rows.size() > 1)
        table(out, rows);
    // Comes before the verdict, so the page is written for failed checks too.
    if (also != nullptr && !also->write(*checked, rows))
        return status_unwritten;
    for (const row& r : rows)
        if (r.held != r.checks)
            return status_fell_short;
    return 0;
}

}  // namespace tour::check
