// The lessons of the course, in teaching order.
#include <string_view>
#include <vector>

#include "tour/core/lesson.hpp"
#include "tour/course/course.hpp"
#include "tour/lab/faults.hpp"
#include "tour/lessons/lessons.hpp"

namespace tour {

// An entry gives the name, the headline, the programs the lesson needs, the function that shows it
// and the questions for --ask. run_course skips a lesson if one of its programs is not built, so
// lost_update needs both counterrace and lab/counterrace_nolock. The texts are only marked with N_
// here and go through gettext when they are printed. They must stay string literals, because
// gettext is given the bare data() of a view and reads on to the null. The questions must not give
// away the headline, which --ask holds back until after the run.
const std::vector<lesson>& lessons() {
    // Each fault lesson comes right after the lesson of the program whose
    // fault it shows.
    static const std::vector<lesson> all = {
        {"spawnloop", N_("fork in a loop: 14 lines on a terminal, 24 into a pipe"),
         {"spawnloop"}, spawnloop_lesson,
         {N_("How many lines does spawnloop print into a pipe?")}},
        {"flushed_spawnloop", N_("spawnloop flushed before each fork: 14 lines into a pipe too"),
         {"spawnloop", "lab/spawnloop_flush"}, flushed_spawnloop_lesson,
         {N_("With its buffer flushed before each fork, how many lines does spawnloop print "
             "into a pipe?")}},
        {"spawnfan", N_("one parent, four children, all printing for ever"), {"spawnfan"},
         spawnfan_lesson,
         {N_("spawnfan prints into a pipe whose reader goes away: what ends its processes?")}},
        {"spawntree", N_("every process forks on: 16 processes, 16 lines"), {"spawntree"},
         spawntree_lesson, {N_("How many lines does spawntree print into a pipe?")}},
        {"pingpong", N_("parent and child take turns through two pipe semaphores"), {"pingpong"},
         pingpong_lesson,
         {N_("Between two exchanges, what is the child doing, as ps would show it?")}},
        {"counterrace", N_("two processes count in one file, taking turns"), {"counterrace"},
         counterrace_lesson,
         {N_("seqno holds 0 when counterrace starts: what does it hold at the end?")}},
        {"lost_update", N_("without the token: updates lost, seqno short of 200"),
         {"counterrace", "lab/counterrace_nolock"}, lost_update_lesson,
         {N_("Without the token, seqno holds 0 at the start: what does it hold at the end?")}},
        {"waker_sleep", N_("a scheduler whose tick is the dispatcher's own sleep"), {"waker_sleep"},
         waker_sleep_lesson,
         {N_("How many seconds after the start does waker_sleep print its first line?")}},
        {"waker_alarm", N_("the scheduler ticked by SIGALRM; ticks queue in clock"),
         {"waker_alarm"}, waker_alarm_lesson,
         {N_("The dispatcher is stopped while the ticks go on; what does it print after "
             "kill -CONT?"),
          N_("Once the ticker has been killed, which process is a zombie?")}},
        {"lost_alarm", N_("alarm, then pause: an early alarm stops the ticker for good"),
         {"waker_alarm", "lab/ticker_pause"}, lost_alarm_lesson,
         {N_("ticker_pause is held past its alarm, then let go: how many ticks follow, until "
             "the tour sends a signal?")}},
        {"merged_alarms", N_("SIGALRMs sent while one is pending: one tick"), {"waker_alarm"},
         merged_alarms_lesson,
         {N_("Three SIGALRMs are sent to the stopped ticker: how many ticks come when it goes "
             "on?")}},
        {"allarme", N_("a five-second alarm caught while waiting in sigsuspend"), {"allarme"},
         allarme_lesson,
         {N_("Into a file, two cycles and then SIGTERM: how many lines does the file hold?")}},
        {"fifo_hello", N_("a writer and a reader meet at the named pipe npipe"), {"fifo_hello"},
         fifo_hello_lesson, {N_("When the reader goes, what ends the writer?")}},
    };
    // The table is built on the first call and lives until the program exits, so references and
    // pointers to its lessons stay good for the whole run.
    return all;
}

// The name has to match in full: "waker" finds neither waker_sleep nor waker_alarm. The search
// runs in teaching order and the first match wins, so a second lesson of the same name would never
// be found. The pointer leads into the table itself, is not the caller's to delete, and is of the
// kind run_course takes in its list of chosen lessons.
const lesson* lesson_named(std::string_view name) {
    for (const lesson& l : lessons())
        if (l.name == name)
            return &l;
    return nullptr;
}

// A lesson's headline in the tour's language.
const char* headline(const lesson& l) {
    // The headlines are literals: each view ends where its literal does.
    return gettext(l.headline.data());
}

}  // namespace tour
