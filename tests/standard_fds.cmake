# The programs that make semaphores, started with 0, 1 or 2 closed.
suite_test(standard_fds_test SOURCES standard_fds_test.cpp TIMEOUT 60)
add_dependencies(standard_fds_test counterrace waker_sleep waker_alarm pingpong)
