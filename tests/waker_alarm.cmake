suite_test(waker_alarm_test SOURCES waker_alarm_test.cpp TIMEOUT 180)
