# The tour's fault lessons: short faulty variants of three programs, built for
# the tour only, into build/bin/lab (they are not among the suite's programs),
# and the sources the tour shows side by side, built into the tour itself.
set(LAB_BIN_DIR ${SUITE_BIN_DIR}/lab)
add_custom_target(tour_lab_variants)

function(lab_variant name)
  add_executable(lab_${name} lab/variants/${name}.cpp)
  target_include_directories(lab_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(lab_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${LAB_BIN_DIR})
  add_dependencies(tour_lab_variants lab_${name})
endfunction()

lab_variant(counterrace_nolock)
target_link_libraries(lab_counterrace_nolock PRIVATE seqno)
lab_variant(ticker_pause)
lab_variant(spawnloop_flush)

# Each variant and the program it differs from, relative to the top of the
# repository: the tour shows the marked lines of both.
set(lab_sources
  tour/lab/variants/counterrace_nolock.cpp counterrace/counterrace.cpp
  tour/lab/variants/ticker_pause.cpp waker/waker_alarm.cpp
  tour/lab/variants/spawnloop_flush.cpp spawn/spawnloop.cpp)
set(lab_embedded ${CMAKE_CURRENT_BINARY_DIR}/lab_sources.cpp)
set(lab_depends)
foreach(source ${lab_sources})
  list(APPEND lab_depends ${PROJECT_SOURCE_DIR}/${source})
endforeach()
string(REPLACE ";" "|" lab_files "${lab_sources}")
add_custom_command(OUTPUT ${lab_embedded}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFILES=${lab_files}
    -DOUT=${lab_embedded} -P ${CMAKE_CURRENT_LIST_DIR}/variants/embed.cmake
  DEPENDS ${lab_depends} ${CMAKE_CURRENT_LIST_DIR}/variants/embed.cmake
  COMMENT "Embedding the fault lessons' sources into the tour"
  VERBATIM)
target_sources(tour PRIVATE ${lab_embedded})
add_dependencies(tour tour_lab_variants)
