# Refuses a quoted include in the program's sources that climbs out of its
# own folder ("../walk/walk.h", "sub/../../x.h") or names an absolute path.
# A quoted include is looked up beside the including file first, so such an
# include would build whatever the library's include view holds, and an
# include that points up the layers would go unnoticed.
#   cmake -DSOURCE_DIR=<top of the source tree> -P cmake/check-includes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give the top of the source tree as -DSOURCE_DIR=...")
endif()

set(folders system base console cmdline rewrite walk app)
set(refused "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)\\.\\.(/|$)" OR included MATCHES "^/" OR included MATCHES "\\\\")
        string(APPEND refused "  ${source}: #include \"${included}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(refused)
  message(FATAL_ERROR
    "These includes climb out of their folder. Name a header from the top of the source tree "
    "(\"walk/walk.h\"), and only one of a folder below the includer's: each library sees only the "
    "folders below it, and a path with \"..\" would reach past that view.\n${refused}")
endif()
