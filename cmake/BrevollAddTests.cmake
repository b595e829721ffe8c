# Lists the tests of a suite program and writes the CTest file that adds one
# test per listed test (see BrevollDiscoverTests.cmake). Runs as a script
# (`cmake -DBREVOLL_PARAMS_FILE=<file> -P BrevollAddTests.cmake`, after the
# program is linked) or is included by ctest when it reads the tests.
#
# The listing is the program's JSON discovery stream, one object per line:
#   { "type": "suite", "event": "discovery" }
#   { "type": "test"|"benchmark", "event": "discovered", "name": ..., "ignore": true|false, ... }
#   { "type": "suite", "event": "completed", ..., "total": N, ... }
# Every other line of standard output is skipped, and the count of
# discovered lines must match the closing line's total.

cmake_policy(PUSH)
cmake_policy(VERSION 3.19...3.25)

include("${CMAKE_CURRENT_LIST_DIR}/BrevollDiscoverTests.cmake")

function(_brevoll_add_tests params_file)
  include("${params_file}")
  set(program "${BREVOLL_EXECUTABLE}")
  if(NOT EXISTS "${program}")
    string(CONCAT problem "brevoll_discover_tests: ${program} does not exist")
    _brevoll_discovery_error("${problem}")
    return()
  endif()

  # The JSON format is an unstable option, which the program accepts only
  # with TEST_ALLOW_UNSTABLE set; it is set for the listing alone (in
  # PRE_TEST mode this runs inside ctest, whose tests must not inherit it).
  # A test driver's variables (a shard, an extra filter, report files) are
  # taken away for the listing alone: it must list every test whatever the
  # environment of the build or of ctest holds, since the list is kept
  # until the program changes.
  set(driver_variables TEST_ALLOW_UNSTABLE TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE
    TESTBRIDGE_TEST_ONLY XML_OUTPUT_FILE TEST_PREMATURE_EXIT_FILE)
  foreach(variable IN LISTS driver_variables)
    if(DEFINED ENV{${variable}})
      set(saved_${variable} "$ENV{${variable}}")
      unset(ENV{${variable}})
    endif()
  endforeach()
  set(ENV{TEST_ALLOW_UNSTABLE} 1)
  execute_process(
    COMMAND ${BREVOLL_EMULATOR} "${program}" --list --format json -Z unstable-options
    WORKING_DIRECTORY "${BREVOLL_WORKING_DIRECTORY}"
    TIMEOUT ${BREVOLL_TIMEOUT}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  foreach(variable IN LISTS driver_variables)
    if(DEFINED saved_${variable})
      set(ENV{${variable}} "${saved_${variable}}")
    else()
      unset(ENV{${variable}})
    endif()
  endforeach()
  if(NOT status EQUAL 0)
    string(CONCAT problem
      "brevoll_discover_tests: listing the tests of ${BREVOLL_TARGET} failed (${status}):\n"
      "  ${BREVOLL_EMULATOR} ${program} --list --format json -Z unstable-options\n"
      "standard output:\n${output}\nstandard error:\n${errors}")
    _brevoll_discovery_error("${problem}")
    return()
  endif()

  # Split into lines without CMake's list rules getting in the way: the
  # characters that mean something in a list become control characters for
  # the split. A JSON line never holds those unescaped, so they are restored
  # exactly in every line that matters.
  string(ASCII 1 open_bracket)
  string(ASCII 2 close_bracket)
  string(ASCII 3 semicolon)
  string(ASCII 4 backslash)
  string(REPLACE "\\" "${backslash}" text "${output}")
  string(REPLACE "[" "${open_bracket}" text "${text}")
  string(REPLACE "]" "${close_bracket}" text "${text}")
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  _brevoll_bracket(quoted_dir "${BREVOLL_WORKING_DIRECTORY}")
  set(script "")
  set(added "")
  set(found 0)
  set(in_listing FALSE)
  unset(total)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*{")
      continue()
    endif()
    string(REPLACE "${backslash}" "\\" line "${line}")
    string(REPLACE "${open_bracket}" "[" line "${line}")
    string(REPLACE "${close_bracket}" "]" line "${line}")
    string(REPLACE "${semicolon}" ";" line "${line}")
    string(REGEX REPLACE "\r$" "" line "${line}")
    string(JSON event ERROR_VARIABLE problem GET "${line}" event)
    if(problem)
      continue()
    endif()
    string(JSON type ERROR_VARIABLE problem GET "${line}" type)
    if(problem)
      continue()
    endif()

    if(type STREQUAL "suite" AND event STREQUAL "discovery")
      set(in_listing TRUE)
      set(script "")
      set(added "")
      set(found 0)
    elseif(in_listing AND type STREQUAL "suite" AND event STREQUAL "completed")
      string(JSON total ERROR_VARIABLE problem GET "${line}" total)
      if(problem)
        unset(total)
      endif()
      break()
    elseif(in_listing AND event STREQUAL "discovered" AND type MATCHES "^(test|benchmark)$")
      string(JSON name ERROR_VARIABLE problem GET "${line}" name)
      if(problem)
        continue()
      endif()
      string(JSON ignore ERROR_VARIABLE problem GET "${line}" ignore)
      if(problem)
        set(ignore OFF)
      endif()
      math(EXPR found "${found} + 1")
      _brevoll_test_lines(lines_of_test "${name}" "${type}" "${ignore}" "${quoted_dir}")
      string(APPEND script "${lines_of_test}")
      _brevoll_bracket(quoted_name "${BREVOLL_TEST_PREFIX}${name}${BREVOLL_TEST_SUFFIX}")
      string(APPEND added " ${quoted_name}")
    endif()
  endforeach()

  if(NOT DEFINED total)
    string(CONCAT problem
      "brevoll_discover_tests: the listing of ${BREVOLL_TARGET} has no closing line "
      "(${found} tests seen); standard output:\n${output}\nstandard error:\n${errors}")
    _brevoll_discovery_error("${problem}")
    return()
  endif()
  if(NOT found EQUAL total)
    string(CONCAT problem
      "brevoll_discover_tests: the listing of ${BREVOLL_TARGET} shows ${found} tests but "
      "counts ${total}; standard output:\n${output}")
    _brevoll_discovery_error("${problem}")
    return()
  endif()

  file(WRITE "${BREVOLL_TESTS_FILE}"
    "# Generated from the test listing of ${BREVOLL_TARGET}; do not edit.\n"
    "set(${BREVOLL_TEST_LIST}${added})\n"
    "${script}")
endfunction()

# _brevoll_discovery_error(<message>)
#   Reports a failed discovery; the caller returns. After a build the script
#   then ends with an error (the build fails); in ctest (PRE_TEST) the error
#   is shown and ctest fails. The stale test file goes, so no test of an
#   older build is run.
function(_brevoll_discovery_error text)
  file(REMOVE "${BREVOLL_TESTS_FILE}")
  message(SEND_ERROR "${text}")
endfunction()

# _brevoll_test_lines(<out-var> <name> <kind> <ignored> <quoted-dir>)
#   The add_test and set_tests_properties lines of one listed test.
function(_brevoll_test_lines out_var name kind ignored quoted_dir)
  set(command ${BREVOLL_EMULATOR} "${BREVOLL_EXECUTABLE}")
  _brevoll_arguments(quoted_command ${command})
  _brevoll_bracket(quoted_name "${BREVOLL_TEST_PREFIX}${name}${BREVOLL_TEST_SUFFIX}")
  _brevoll_bracket(quoted_exact "${name}")
  _brevoll_arguments(quoted_extra ${BREVOLL_EXTRA_ARGS})
  # The name comes last, after "--": a name that looks like an option (a
  # test called --help) is a name, not an option.
  set(line "add_test(${quoted_name} ${quoted_command} --exact")
  if(quoted_extra)
    string(APPEND line " ${quoted_extra}")
  endif()
  if(ignored)
    string(APPEND line " --include-ignored")
  endif()
  string(APPEND line " -- ${quoted_exact})\n")

  set(labels ${BREVOLL_LABELS})
  if(kind STREQUAL "benchmark")
    list(APPEND labels bench)
  endif()
  string(APPEND line "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${quoted_dir}")
  if(labels)
    list(JOIN labels ";" joined)
    _brevoll_bracket(quoted_labels "${joined}")
    string(APPEND line " LABELS ${quoted_labels}")
  endif()
  if(ignored)
    string(APPEND line " DISABLED TRUE")
  endif()
  # A name the program no longer selects would run nothing and pass.
  string(APPEND line " FAIL_REGULAR_EXPRESSION [[(^|\n)running 0 tests]]")
  if(BREVOLL_PROPERTIES)
    _brevoll_arguments(quoted_properties ${BREVOLL_PROPERTIES})
    string(APPEND line " ${quoted_properties}")
  endif()
  string(APPEND line ")\n")
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

# _brevoll_arguments(<out-var> [<value>...])
#   List items as bracket arguments separated by spaces (for the emulator,
#   extra arguments and properties; single values go through _brevoll_bracket).
function(_brevoll_arguments out_var)
  set(result "")
  foreach(value IN LISTS ARGN)
    _brevoll_bracket(quoted "${value}")
    list(APPEND result "${quoted}")
  endforeach()
  list(JOIN result " " result)
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

if(NOT BREVOLL_PARAMS_FILE)
  message(FATAL_ERROR "BrevollAddTests.cmake needs -DBREVOLL_PARAMS_FILE=<file>")
endif()
_brevoll_add_tests("${BREVOLL_PARAMS_FILE}")

cmake_policy(POP)
