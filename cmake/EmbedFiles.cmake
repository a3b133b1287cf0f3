# cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> [-DFUNCTION=<name>] -P EmbedFiles.cmake <files>...
#
# Writes a source file defining `embedded_files()` (or the function FUNCTION
# names): the files' names and contents, in the byte order of the names, as
# raw string literals.
if(NOT DEFINED FUNCTION)
  set(FUNCTION embedded_files)
endif()
set(files "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()
foreach(i RANGE ${first} ${last})
  list(APPEND files "${CMAKE_ARGV${i}}")
endforeach()
list(SORT files)

set(body "")
foreach(f ${files})
  get_filename_component(name ${f} NAME)
  file(READ ${f} content)
  string(APPEND body "      {\"${name}\", R\"qel_embed(${content})qel_embed\"},\n")
endforeach()

file(WRITE ${OUT} "// Generated from the files it embeds; do not edit.\n#include <string_view>\n#include <utility>\n#include <vector>\n\nnamespace ${NAMESPACE} {\n\nconst std::vector<std::pair<std::string_view, std::string_view>>& ${FUNCTION}() {\n  static const std::vector<std::pair<std::string_view, std::string_view>> files = {\n${body}  };\n  return files;\n}\n\n}  // namespace ${NAMESPACE}\n")
