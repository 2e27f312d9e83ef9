# The tour runs the nine programs; its whole run takes some twenty seconds.
suite_test(tour_test SOURCES tour_test.cpp TIMEOUT 240)
add_dependencies(tour_test tour)
