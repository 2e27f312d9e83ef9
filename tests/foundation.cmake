suite_test(sem_test SOURCES sem_test.cpp LIBS sem)
suite_test(dispatch_test SOURCES dispatch_test.cpp LIBS waker_core)
suite_test(waker_sleep_test SOURCES waker_sleep_test.cpp TIMEOUT 180)
suite_test(observe_test SOURCES observe_test.cpp)
