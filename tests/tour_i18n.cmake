# The tour's Italian: its catalog against the sources, and whole lessons in
# both languages.  The catalog is built with the tour.
suite_test(tour_i18n SOURCES tour_i18n_test.cpp TIMEOUT 120)
add_dependencies(tour_i18n tour)
get_target_property(tour_sources tour SOURCES)
string(REPLACE ";" ":" tour_sources "${tour_sources}")
target_compile_definitions(tour_i18n PRIVATE
  TOUR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOUR_SOURCES="${tour_sources}")
