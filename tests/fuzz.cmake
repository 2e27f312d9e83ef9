# The fuzz target's saved corpus, replayed once per input through the same
# entry point: a regression test in the normal and the sanitized suite.
# (make fuzz runs the target itself under libFuzzer, in a tree of its own.)
if(TARGET seqno)
  add_executable(seqno_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/seqno_fuzz.cpp
                                   ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(seqno_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(seqno_fuzz_replay PRIVATE seqno)
  set_target_properties(seqno_fuzz_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_DIR})
  add_test(NAME seqno_fuzz_corpus
           COMMAND seqno_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  set_tests_properties(seqno_fuzz_corpus PROPERTIES TIMEOUT 60 LABELS seqno_fuzz_replay)
endif()
