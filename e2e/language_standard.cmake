# A translation unit built for C++17 that includes a public header stops with
# the runner's own message as its first error. One unit including every
# public header, built for C++20 on the same command line, compiles (so the
# failures are the standard's, not a broken command line).
#
#   cmake -DCOMPILER=<c++> -DINCLUDE_DIRS=<dir;...> -DHEADER_DIR=<runner/include/runner>
#         -DWORK_DIR=<dir> -P language_standard.cmake
foreach(var COMPILER INCLUDE_DIRS HEADER_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "language_standard.cmake: ${var} is not set")
  endif()
endforeach()

set(include_flags)
foreach(dir IN LISTS INCLUDE_DIRS)
  list(APPEND include_flags "-I${dir}")
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
file(GLOB headers "${HEADER_DIR}/*.hpp")
if(NOT headers)
  message(FATAL_ERROR "no public headers in ${HEADER_DIR}")
endif()

set(all_source "${WORK_DIR}/all_headers.cpp")
set(all_text "")
foreach(header IN LISTS headers)
  get_filename_component(name "${header}" NAME)
  string(APPEND all_text "#include \"runner/${name}\"\n")
endforeach()
file(WRITE "${all_source}" "${all_text}")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${include_flags} "${all_source}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the public headers do not compile as C++20:\n${out}")
endif()

set(problems)
foreach(header IN LISTS headers)
  get_filename_component(name "${header}" NAME)
  set(source "${WORK_DIR}/${name}.cpp")
  file(WRITE "${source}" "#include \"runner/${name}\"\n")

  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${include_flags} "${source}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    list(APPEND problems "${name}: compiles as C++17")
    continue()
  endif()
  string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${out}")
  if(NOT first_error MATCHES "the brevoll test runner needs C\\+\\+20 or later")
    list(APPEND problems "${name}: the first error as C++17 is not the runner's message: ${first_error}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH headers count)
message(STATUS "${count} public headers: C++20 compiles, C++17 stops with the runner's message")
