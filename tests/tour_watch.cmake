# tour --watch, through tour_watch, the same view on its own.
suite_test(tour_watch_test SOURCES tour_watch_test.cpp TIMEOUT 120)
add_dependencies(tour_watch_test tour_watch waker_alarm allarme pingpong spawnfan)
