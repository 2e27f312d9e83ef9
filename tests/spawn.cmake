suite_test(spawn_test SOURCES spawn_test.cpp TIMEOUT 120)
