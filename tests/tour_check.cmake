# tour --check on the suite's nine programs, on the faulty listings of
# tests/faulty (each caught by the check that names its fault), on a runaway
# program, and its usage errors.
set(FAULTY_BIN_DIR ${SUITE_TEST_DIR}/faulty)
add_subdirectory(faulty)
suite_test(tour_check_test SOURCES tour_check_test.cpp TIMEOUT 240)
add_dependencies(tour_check_test tour programs faulty_programs)
target_compile_definitions(tour_check_test PRIVATE FAULTY_BIN_DIR="${FAULTY_BIN_DIR}")
