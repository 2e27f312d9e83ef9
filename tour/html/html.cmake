# tour --html and tour --worksheet: the page's record as HTML with SVG
# drawings, written by the tour itself, with nothing beyond the C++ library;
# and tour --check ... --html, the rows of the check as a page.
# Included from tour/, as lab.cmake: the paths are relative to it.
target_sources(tour PRIVATE
  html/report.cpp html/worksheet.cpp html/check_page.cpp html/markup.cpp
  html/tree_svg.cpp html/lanes_svg.cpp)
