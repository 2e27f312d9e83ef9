// The nine lessons, one for each of the suite's programs; the list that puts
// them in teaching order, with the fault lessons, is the course's.
#pragma once

#include "tour/core/lesson.hpp"

namespace tour {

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
