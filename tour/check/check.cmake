# tour --check: a learner's build of one of the nine programs, checked from
# outside.  The sandbox and the record (runner.cpp), the checks of each
# program (fanout.cpp, turns.cpp, alarms.cpp, fifo.cpp), running them and
# laying them out (check.cpp).
target_sources(tour PRIVATE
  check/check.cpp check/runner.cpp
  check/fanout.cpp check/turns.cpp check/alarms.cpp check/fifo.cpp)
