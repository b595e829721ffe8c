# brevoll_discover_tests(<target>
#     [EXTRA_ARGS <arg>...]
#     [WORKING_DIRECTORY <dir>]
#     [TEST_PREFIX <prefix>]
#     [TEST_SUFFIX <suffix>]
#     [LABELS <label>...]
#     [PROPERTIES <name> <value>...]
#     [TEST_LIST <variable>]
#     [DISCOVERY_TIMEOUT <seconds>]
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# Adds one CTest test per test of the suite program <target>. The program
# lists its tests (`--list --format json -Z unstable-options`); every listed
# test becomes the CTest test <prefix><name><suffix>, which runs
#
#     [emulator] <program> --exact [EXTRA_ARGS...] [--include-ignored] -- <name>
#
# in WORKING_DIRECTORY (default: the current binary directory). The name
# comes after "--", so a name that looks like an option is still a name.
#
# - Ignored tests are added with DISABLED (ctest shows them as "Not Run
#   (Disabled)"); their command carries --include-ignored, so running one by
#   hand runs it.
# - Benchmarks get the label "bench" besides LABELS; as a CTest test a
#   benchmark runs its body once, as the suite program does without --bench.
# - PROPERTIES are set on every test (e.g. TIMEOUT 30 ENVIRONMENT X=1).
# - The target's CROSSCOMPILING_EMULATOR (from CMAKE_CROSSCOMPILING_EMULATOR,
#   e.g. wine for a Windows build on Linux) runs the program both for the
#   listing and for the tests.
# - The listing ignores a test driver's variables (TEST_TOTAL_SHARDS,
#   TEST_SHARD_INDEX, TESTBRIDGE_TEST_ONLY, XML_OUTPUT_FILE, ...) set in the
#   environment of the build or of ctest: it always lists every test.
# - Only lines of the program's standard output that are JSON objects of the
#   listing count; anything else the program prints is skipped. A listing
#   that fails, times out (DISCOVERY_TIMEOUT, default 60 s) or breaks off
#   before its closing line is an error.
# - DISCOVERY_MODE POST_BUILD (the default, or the value of the variable
#   BREVOLL_DISCOVERY_MODE) lists the tests right after each link of the
#   program; PRE_TEST lists them when ctest starts, if the program is newer
#   than the last listing (for a program that cannot run on the build
#   machine at build time).
# - TEST_LIST names the variable, set while ctest reads the tests, that holds
#   the added test names (default <target>_TESTS).
#
# The function may be called several times for one target (e.g. with other
# EXTRA_ARGS and another TEST_PREFIX).

cmake_policy(PUSH)
cmake_policy(VERSION 3.19...3.25)

function(brevoll_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg
    ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE"
    "EXTRA_ARGS;LABELS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brevoll_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "brevoll_discover_tests: no target named \"${target}\"")
  endif()
  # The listing script beside this file (the function is global, variables
  # of the including directory are not).
  set(add_tests_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BrevollAddTests.cmake")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST "${target}_TESTS")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT arg_DISCOVERY_MODE)
    if(BREVOLL_DISCOVERY_MODE)
      set(arg_DISCOVERY_MODE "${BREVOLL_DISCOVERY_MODE}")
    else()
      set(arg_DISCOVERY_MODE POST_BUILD)
    endif()
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR "brevoll_discover_tests: DISCOVERY_MODE is POST_BUILD or PRE_TEST, not \"${arg_DISCOVERY_MODE}\"")
  endif()
  list(LENGTH arg_PROPERTIES property_words)
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "brevoll_discover_tests: PROPERTIES takes name/value pairs")
  endif()

  # Files of this call: <target>[<n>]_params.cmake (what the listing script
  # needs), _tests.cmake (the generated tests) and _include.cmake (read by
  # ctest). Per configuration with a multi-config generator.
  get_property(count TARGET ${target} PROPERTY BREVOLL_DISCOVERY_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY BREVOLL_DISCOVERY_COUNT ${count})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}[${count}]")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(config_suffix "-$<CONFIG>")
    set(ctest_config_suffix "-\${CTEST_CONFIGURATION_TYPE}")
  else()
    set(config_suffix "")
    set(ctest_config_suffix "")
  endif()
  set(params_file "${base}_params${config_suffix}.cmake")
  set(tests_file "${base}_tests${config_suffix}.cmake")
  set(ctest_params_file "${base}_params${ctest_config_suffix}.cmake")
  set(ctest_tests_file "${base}_tests${ctest_config_suffix}.cmake")
  set(include_file "${base}_include.cmake")

  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

  # The parameters go through a generated file, not the command line, so
  # arguments with spaces, quotes or brackets arrive unchanged.
  set(params "")
  _brevoll_set_line(params BREVOLL_TARGET "${target}")
  _brevoll_set_line(params BREVOLL_EXECUTABLE "$<TARGET_FILE:${target}>")
  _brevoll_set_line(params BREVOLL_EMULATOR ${emulator})
  _brevoll_set_line(params BREVOLL_WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  _brevoll_set_line(params BREVOLL_EXTRA_ARGS ${arg_EXTRA_ARGS})
  _brevoll_set_line(params BREVOLL_TEST_PREFIX "${arg_TEST_PREFIX}")
  _brevoll_set_line(params BREVOLL_TEST_SUFFIX "${arg_TEST_SUFFIX}")
  _brevoll_set_line(params BREVOLL_LABELS ${arg_LABELS})
  _brevoll_set_line(params BREVOLL_PROPERTIES ${arg_PROPERTIES})
  _brevoll_set_line(params BREVOLL_TEST_LIST "${arg_TEST_LIST}")
  _brevoll_set_line(params BREVOLL_TIMEOUT "${arg_DISCOVERY_TIMEOUT}")
  _brevoll_set_line(params BREVOLL_TESTS_FILE "${tests_file}")
  file(GENERATE OUTPUT "${params_file}" CONTENT "${params}")

  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}" "-DBREVOLL_PARAMS_FILE=${params_file}" -P "${add_tests_script}"
      COMMENT "Listing the tests of ${target}"
      VERBATIM)
    file(WRITE "${include_file}"
      "if(EXISTS \"${ctest_tests_file}\")\n"
      "  include(\"${ctest_tests_file}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  else()
    file(WRITE "${include_file}"
      "if(NOT EXISTS \"${ctest_tests_file}\"\n"
      "   OR NOT EXISTS \"${ctest_params_file}\"\n"
      "   OR \"${ctest_params_file}\" IS_NEWER_THAN \"${ctest_tests_file}\")\n"
      "  set(BREVOLL_PARAMS_FILE \"${ctest_params_file}\")\n"
      "  include(\"${add_tests_script}\")\n"
      "else()\n"
      "  include(\"${ctest_params_file}\")\n"
      "  if(NOT EXISTS \"\${BREVOLL_EXECUTABLE}\" OR \"\${BREVOLL_EXECUTABLE}\" IS_NEWER_THAN \"${ctest_tests_file}\")\n"
      "    set(BREVOLL_PARAMS_FILE \"${ctest_params_file}\")\n"
      "    include(\"${add_tests_script}\")\n"
      "  endif()\n"
      "endif()\n"
      "if(EXISTS \"${ctest_tests_file}\")\n"
      "  include(\"${ctest_tests_file}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# _brevoll_set_line(<out-var> <name> [<value>...])
#   Appends to <out-var> a set(<name> ...) line with each value as a bracket
#   argument, so no character of a value is interpreted when it is read.
function(_brevoll_set_line out_var name)
  set(line "set(${name}")
  foreach(value IN LISTS ARGN)
    _brevoll_bracket(quoted "${value}")
    string(APPEND line " ${quoted}")
  endforeach()
  string(APPEND line ")\n")
  set(${out_var} "${${out_var}}${line}" PARENT_SCOPE)
endfunction()

# _brevoll_bracket(<out-var> <value>)
#   <value> as a bracket argument: [[...]] with as many '=' as it takes for
#   the closing bracket not to occur inside (or at the end of) the value.
function(_brevoll_bracket out_var value)
  set(eq "")
  string(LENGTH "${value}" length)
  while(TRUE)
    string(FIND "${value}]${eq}]" "]${eq}]" at)
    if(at EQUAL length)
      break()
    endif()
    string(APPEND eq "=")
  endwhile()
  # A line feed right after the opening bracket is dropped when read.
  if(value MATCHES "^\n")
    set(value "\n${value}")
  endif()
  set(${out_var} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

cmake_policy(POP)
