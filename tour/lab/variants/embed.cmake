# Run as cmake -DROOT=... -DFILES=a|b|... -DOUT=... -P embed.cmake: writes OUT,
# a C++ file that holds the text of every file of FILES (paths relative to
# ROOT), so that the tour can show a variant's changed lines beside the sound
# program's wherever the tour is run from.
string(REPLACE "|" ";" files "${FILES}")
set(entries "")
foreach(relative ${files})
  file(READ ${ROOT}/${relative} text)
  string(FIND "${text}" ")source\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${relative} holds the raw string's closing delimiter")
  endif()
  string(APPEND entries "        {\"${relative}\", R\"source(${text})source\"},\n")
endforeach()
file(WRITE ${OUT}.new
  "// Generated from the sources named below; do not edit.\n"
  "#include \"tour/lab/faults.hpp\"\n\n"
  "namespace tour {\n\n"
  "std::span<const source_file> embedded_sources() {\n"
  "    static const source_file all[] = {\n"
  "${entries}"
  "    };\n"
  "    return all;\n"
  "}\n\n"
  "}  // namespace tour\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
