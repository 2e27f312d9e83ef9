# The tour's fault lessons, run again and again pinned to two CPUs.  Only in a
# tree whose tour has them.
if(TARGET tour_lab_variants)
  suite_test(tour_faults_test SOURCES tour_faults_test.cpp TIMEOUT 240)
  add_dependencies(tour_faults_test tour tour_lab_variants)
endif()
