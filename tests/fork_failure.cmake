# The programs that report a failed fork, in one table.
suite_test(fork_failure_test SOURCES fork_failure_test.cpp TIMEOUT 60)
add_dependencies(fork_failure_test waker_alarm waker_sleep pingpong)
