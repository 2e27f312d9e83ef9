# tour --watch: the live process tree of a program run by hand.  The library
# goes into the tour, whose page uses its text helpers (core/text.cpp) too;
# tour_watch is the same view on its own, beside the programs in build/bin,
# for its tests.
add_library(tour_watch_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/pick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/look.cpp ${CMAKE_CURRENT_LIST_DIR}/reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/draw.cpp ${CMAKE_CURRENT_LIST_DIR}/../core/text.cpp)
target_include_directories(tour_watch_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tour_watch_lib PUBLIC observe)
# The observation library's precompiled headers, and its lighter code (see
# observe/CMakeLists.txt).
target_precompile_headers(tour_watch_lib REUSE_FROM observe)
target_compile_options(tour_watch_lib PRIVATE ${OBSERVE_LIGHT_OPTIONS})

add_executable(tour_watch ${CMAKE_CURRENT_LIST_DIR}/watch_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../core/i18n.cpp)
target_link_libraries(tour_watch PRIVATE tour_watch_lib)
set_target_properties(tour_watch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_BIN_DIR})
