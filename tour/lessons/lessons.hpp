// The nine lessons, one for each of the suite's programs; the list that puts
// them in teaching order, with the fault lessons, is the course's.
#pragma once

#include "tour/core/lesson.hpp"

namespace tour {

// How many children each process has, largest first, as "3 2 1 1 0 0 0 0":
// the shape of a tree, for the lessons and the checker alike.
std::string tree_shape(const std::vector<observe::proc_info>& procs);

void spawnloop_lesson(page& out);
void spawnfan_lesson(page& out);
void spawntree_lesson(page& out);
void pingpong_lesson(page& out);
void counterrace_lesson(page& out);
void waker_sleep_lesson(page& out);
void waker_alarm_lesson(page& out);
void allarme_lesson(page& out);
void fifo_hello_lesson(page& out);

}  // namespace tour
