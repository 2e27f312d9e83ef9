# A period of pingpong is ten seconds and nothing can hasten it from outside.
suite_test(pingpong_test SOURCES pingpong_test.cpp TIMEOUT 120)
