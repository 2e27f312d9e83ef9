suite_test(seqno_test SOURCES seqno_test.cpp LIBS seqno)
suite_test(counterrace_test SOURCES counterrace_test.cpp TIMEOUT 180)
