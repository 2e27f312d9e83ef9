suite_test(seqno_test SOURCES seqno_test.cpp LIBS seqno)
