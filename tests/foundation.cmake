add_executable(sem_probe sem_probe.cpp)
target_link_libraries(sem_probe PRIVATE sem)
set_target_properties(sem_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_DIR})
suite_test(sem_test SOURCES sem_test.cpp LIBS sem)
add_dependencies(sem_test sem_probe)
suite_test(observe_test SOURCES observe_test.cpp)

add_executable(dispatch_driver dispatch_driver.cpp)
target_link_libraries(dispatch_driver PRIVATE waker_core)
set_target_properties(dispatch_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_DIR})
suite_test(dispatch_test SOURCES dispatch_test.cpp)
add_dependencies(dispatch_test dispatch_driver)

suite_test(waker_sleep_test SOURCES waker_sleep_test.cpp TIMEOUT 120)
