# Renders the manual page doc/brelvan.1 as plain text, the manual that the
# Windows zip carries.
#
#   cmake -P cmake/manual-text.cmake
#       regenerates doc/brelvan.txt, the committed copy (needs groff); run
#       it after every change to doc/brelvan.1.
#
#   cmake -DOUTPUT=<file> [-DGROFF=<path>] [-DCRLF=ON] -P cmake/manual-text.cmake
#       writes the text to <file>, as the Windows build does: rendered with
#       groff when GROFF names it, else copied from doc/brelvan.txt; with
#       CRLF, every line ends in CR LF, as Windows editors expect.
cmake_minimum_required(VERSION 3.16)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(page "${root}/doc/brelvan.1")
set(committed "${root}/doc/brelvan.txt")

if(NOT DEFINED OUTPUT)
  set(OUTPUT "${committed}")
  if(NOT GROFF)
    find_program(GROFF groff)
  endif()
  if(NOT GROFF)
    message(FATAL_ERROR "groff is needed to regenerate ${committed}")
  endif()
endif()

if(GROFF)
  # ASCII only, no overstriking for bold or underline, no terminal escapes.
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -P-o -ww "${page}"
    OUTPUT_VARIABLE text
    ERROR_VARIABLE problems
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "groff failed on ${page} (${status}):\n${problems}")
  endif()
else()
  file(READ "${committed}" text)
endif()

if(CRLF)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUTPUT}" "${text}")
