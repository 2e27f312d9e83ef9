suite_test(fifo_hello_test SOURCES fifo_hello_test.cpp TIMEOUT 120)
