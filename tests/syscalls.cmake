# The pipe semaphore's success path, counted call by call under strace.
# The driver is a test helper, not one of the suite's programs.
add_executable(sem_driver sem_driver.cpp)
target_link_libraries(sem_driver PRIVATE sem)
set_target_properties(sem_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_DIR})

suite_test(sem_syscalls_test SOURCES sem_syscalls_test.cpp TIMEOUT 120)
target_compile_definitions(sem_syscalls_test PRIVATE SEM_DRIVER_PATH="$<TARGET_FILE:sem_driver>")
add_dependencies(sem_syscalls_test sem_driver)
