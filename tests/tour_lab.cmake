# The tour's lab options on pseudo-terminals: --ask, --step, the width, --help.
suite_test(tour_lab_test SOURCES tour_lab_test.cpp TIMEOUT 240)
add_dependencies(tour_lab_test tour)
