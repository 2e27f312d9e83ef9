# tour --html and --worksheet: the pages read back with libxml2's HTML parser
# and rendered by headless Chromium where it is installed (the tests that
# need the browser skip without it).  Built only where libxml2 is found
# (libxml2-dev, which brings zlib for reading the screenshots); the tour
# itself never needs either.
find_package(LibXml2 QUIET)
find_package(ZLIB QUIET)
if(LibXml2_FOUND AND ZLIB_FOUND)
  suite_test(tour_html_test
    SOURCES tour_html_test.cpp
      ${PROJECT_SOURCE_DIR}/tour/html/markup.cpp ${PROJECT_SOURCE_DIR}/tour/core/text.cpp
    LIBS LibXml2::LibXml2 ZLIB::ZLIB
    TIMEOUT 300)
  # The check's page is read back for a class with a faulty build in it.
  add_dependencies(tour_html_test tour programs faulty_programs)
  target_compile_definitions(tour_html_test PRIVATE FAULTY_BIN_DIR="${SUITE_TEST_DIR}/faulty")
else()
  message(STATUS "libxml2 not found: the tests of tour --html are left out (apt-get install libxml2-dev)")
endif()
