# allarme waits five seconds per cycle where a test lets its own alarm come.
suite_test(allarme_test SOURCES allarme_test.cpp TIMEOUT 120)
