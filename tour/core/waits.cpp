// The helpers that wait for what a lesson shows.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "observe/observe.hpp"
#include "tour/core/lesson.hpp"

namespace tour {

observe::line expect_line(observe::program& p, std::string_view what, steady::duration timeout) {
    if (auto l = p.next_line(timeout))
        return *l;
    // A stop request also ends the wait without a line. Looking for it first lets the lesson end
    // as interrupted, not as broken with a message about a missing line.
    check_stop();
    const std::string came = p.partial().empty()
                                 ? std::string(_("nothing more"))
                                 : strf(_("nothing more than \"%s\""), p.partial().c_str());
    // A string_view need not end in a null, so its length is passed as the precision, which printf
    // wants as an int.
    throw broken{strf(_("expected %.*s within %.0f s; the program printed %s"),
                      static_cast<int>(what.size()), what.data(), seconds(timeout),
                      came.c_str())};
}

// Running out of time is not an error here: the last look comes back with as_wanted false, and the
// caller has to test it. Only a stop request throws.
snapshot settle(const std::vector<const observe::program*>& programs, const wanted_fn& wanted,
                steady::duration timeout) {
    snapshot s;
    bool ended = false;
    auto look = [&] {
        // Each look starts afresh, so the snapshot describes one look and not a mixture of
        // several.
        s.procs.clear();
        for (const observe::program* p : programs) {
            auto members = p->processes();
            s.procs.insert(s.procs.end(), members.begin(), members.end());
        }
        std::sort(s.procs.begin(), s.procs.end(),
                  [](const observe::proc_info& a, const observe::proc_info& b) {
                      return a.pid < b.pid;
                  });
        // Asked before the test for ended processes, so that a lesson waiting for zombies gets
        // as_wanted true.
        if (wanted(s.procs))
            return true;
        // Processes that have all ended will not change any more.
        ended = std::all_of(s.procs.begin(), s.procs.end(), [](const auto& p) {
            return observe::state_of(p) == observe::wait_state::zombie;
        });
        return ended;
    };
    // look also returns true when everything has ended, which is not what was wanted; ended tells
    // the two apart. It must be read after wait_until has run, as the order of && ensures.
    s.as_wanted = observe::wait_until(look, timeout) && !ended;
    check_stop();
    return s;
}

// An empty list gives false, so a program whose processes are gone does not pass as being in the
// state.
bool all_in(const std::vector<observe::proc_info>& procs, observe::wait_state s) {
    return !procs.empty() && std::all_of(procs.begin(), procs.end(), [s](const auto& p) {
        return observe::state_of(p) == s;
    });
}

// The pointer leads into procs and is good only while that vector lives unchanged.
const observe::proc_info* find(const std::vector<observe::proc_info>& procs, pid_t pid) {
    for (const auto& p : procs)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

observe::wait_state state_in(const std::vector<observe::proc_info>& procs, pid_t pid) {
    const auto* p = find(procs, pid);
    return p != nullptr ? observe::state_of(*p) : observe::wait_state::gone;
}

std::function<void()> fill_output_pipe() {
    return [] { observe::fill_output('\n'); };
}

std::vector<observe::line> printed_lines(const observe::program& p) {
    std::vector<observe::line> kept;
    for (const auto& l : p.lines())
        if (!l.text.empty())
            kept.push_back(l);
    return kept;
}

std::optional<int> number_after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size())
        return std::nullopt;
    const char* first = text.data() + prefix.size();
    const char* last = text.data() + text.size();
    // from_chars would take a minus sign; this test lets only digits begin the number.
    if (*first < '0' || *first > '9')
        return std::nullopt;
    int n = 0;
    auto [end, error] = std::from_chars(first, last, n);
    // The number must fit an int and reach the end of the text: after the prefix "tick ", "tick
    // 12" gives 12 and "tick 12a" gives nothing.
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return n;
}

std::string ps_by_name(std::string_view name) {
    // Only the text of the command is made here; $USER and the pgrep call are left for the shell
    // it is typed into.
    return strf("ps -o pid,ppid,pgid,stat,wchan:20,cmd -p \"$(pgrep -d, -u \"$USER\" -x %.*s)\"",
                static_cast<int>(name.size()), name.data());
}

bool built(std::string_view program) {
    return access(observe::program_path(program).c_str(), X_OK) == 0;
}

}  // namespace tour
