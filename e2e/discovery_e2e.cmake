# End-to-end check of brevoll_discover_tests, run by CTest as
#   cmake -DFIXTURE=<program> -DEMULATOR=<emulator> -DBREVOLL_CMAKE_DIR=<dir>
#         -DPROJECT_DIR=<e2e/discovery> -DWORK_DIR=<scratch dir> -P discovery_e2e.cmake
#
# Configures the one-program project in e2e/discovery (the fixture suite of
# discovery_fixture.cpp, discovered when ctest starts) and checks, with the
# real ctest:
#   1. the CTest tests: one per listed test, in listing order, with the
#      prefix and suffix, the exact command (emulator, program, --exact,
#      extra arguments, --include-ignored for ignored tests), DISABLED for the
#      ignored ones, the labels (plus bench for the benchmark) and the given
#      properties; the stray lines of the program add nothing;
#   2. a run: every test passes except the two failing tests (one of them
#      named --help), which fail alone; the ignored ones are not run;
#   3. a test driver's variables in ctest's environment do not reduce the
#      list (a shard, a filter), now or later;
#   4. a listing that breaks off, and a program that fails while listing,
#      are errors that name the program, not an empty test list.

cmake_minimum_required(VERSION 3.25)

foreach(var FIXTURE BREVOLL_CMAKE_DIR PROJECT_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "discovery_e2e: -D${var}=... is required")
  endif()
endforeach()

set(failures 0)
macro(fail message)
  message(SEND_ERROR "discovery_e2e: ${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

function(run out_var)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var}_status "${status}" PARENT_SCOPE)
  set(${out_var}_out "${out}" PARENT_SCOPE)
  set(${out_var}_err "${err}" PARENT_SCOPE)
endfunction()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
run(configure "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${build}"
  "-DFIXTURE=${FIXTURE}" "-DEMULATOR=${EMULATOR}" "-DBREVOLL_CMAKE_DIR=${BREVOLL_CMAKE_DIR}")
if(NOT configure_status EQUAL 0)
  message(FATAL_ERROR "discovery_e2e: configuring failed:\n${configure_out}\n${configure_err}")
endif()

# 1. The tests as ctest sees them.
run(show "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1)
if(NOT show_status EQUAL 0)
  message(FATAL_ERROR "discovery_e2e: ctest --show-only failed:\n${show_out}\n${show_err}")
endif()

# The fixture's names, one variable each (some hold list separators and
# unbalanced brackets, which a CMake list would mangle).
set(name_0 "--help")
set(name_1 "a plain name with spaces")
set(name_2 "bench::measure")
set(name_3 "brackets [x] ]] ]=] [[")
set(name_4 "fails::on_purpose")
set(name_5 "ignored::no_reason")
set(name_6 "ignored::with_reason")
set(name_7 "quote\"back\\slash$dollar;semi#hash")
set(name_8 "should_fail::and_does")
set(name_9 "unicode::smörgås")
set(expected_count 10)

string(JSON test_count LENGTH "${show_out}" tests)
if(NOT test_count EQUAL expected_count)
  message(FATAL_ERROR "discovery_e2e: expected ${expected_count} CTest tests, found ${test_count}:\n${show_out}")
endif()

list(LENGTH EMULATOR emulator_words)
math(EXPR last "${expected_count} - 1")
foreach(i RANGE ${last})
  set(name "${name_${i}}")
  string(JSON ctest_name GET "${show_out}" tests ${i} name)
  if(NOT ctest_name STREQUAL "d/${name}!")
    fail("test ${i} is named \"${ctest_name}\", expected \"d/${name}!\"")
  endif()

  # The command: [emulator...] program --exact --test-threads 1 [--include-ignored] -- <name>
  set(ignored FALSE)
  if(name MATCHES "^ignored::")
    set(ignored TRUE)
  endif()
  set(word_count 0)
  foreach(word IN LISTS EMULATOR)
    set(word_${word_count} "${word}")
    math(EXPR word_count "${word_count} + 1")
  endforeach()
  foreach(word "${FIXTURE}" "--exact" "--test-threads" "1")
    set(word_${word_count} "${word}")
    math(EXPR word_count "${word_count} + 1")
  endforeach()
  if(ignored)
    set(word_${word_count} "--include-ignored")
    math(EXPR word_count "${word_count} + 1")
  endif()
  set(word_${word_count} "--")
  math(EXPR word_count "${word_count} + 1")
  set(word_${word_count} "${name}")
  math(EXPR word_count "${word_count} + 1")
  string(JSON words LENGTH "${show_out}" tests ${i} command)
  if(NOT words EQUAL word_count)
    string(JSON command GET "${show_out}" tests ${i} command)
    fail("\"${ctest_name}\": command ${command} has ${words} words, expected ${word_count}")
  else()
    math(EXPR last_word "${words} - 1")
    foreach(w RANGE ${last_word})
      string(JSON word GET "${show_out}" tests ${i} command ${w})
      if(NOT word STREQUAL word_${w})
        fail("\"${ctest_name}\": command word ${w} is \"${word}\", expected \"${word_${w}}\"")
      endif()
    endforeach()
  endif()

  # Properties: DISABLED, LABELS, TIMEOUT, ENVIRONMENT.
  set(disabled FALSE)
  set(labels "")
  set(timeout "")
  set(environment "")
  string(JSON property_count LENGTH "${show_out}" tests ${i} properties)
  math(EXPR last_property "${property_count} - 1")
  foreach(p RANGE ${last_property})
    string(JSON property GET "${show_out}" tests ${i} properties ${p} name)
    string(JSON value GET "${show_out}" tests ${i} properties ${p} value)
    if(property STREQUAL "DISABLED")
      set(disabled ${value})
    elseif(property STREQUAL "LABELS")
      string(JSON label_count LENGTH "${show_out}" tests ${i} properties ${p} value)
      math(EXPR last_label "${label_count} - 1")
      foreach(l RANGE ${last_label})
        string(JSON label GET "${show_out}" tests ${i} properties ${p} value ${l})
        list(APPEND labels "${label}")
      endforeach()
    elseif(property STREQUAL "TIMEOUT")
      set(timeout ${value})
    elseif(property STREQUAL "ENVIRONMENT")
      string(JSON environment GET "${show_out}" tests ${i} properties ${p} value 0)
    endif()
  endforeach()
  if(ignored AND NOT disabled)
    fail("\"${ctest_name}\" is ignored but not DISABLED")
  elseif(NOT ignored AND disabled)
    fail("\"${ctest_name}\" is DISABLED")
  endif()
  set(expected_labels e2e "two words")
  if(name STREQUAL "bench::measure")
    list(APPEND expected_labels bench)
  endif()
  list(SORT expected_labels)
  list(SORT labels)
  if(NOT labels STREQUAL expected_labels)
    fail("\"${ctest_name}\": labels \"${labels}\", expected \"${expected_labels}\"")
  endif()
  if(NOT timeout EQUAL 120)
    fail("\"${ctest_name}\": TIMEOUT \"${timeout}\", expected 120")
  endif()
  if(NOT environment STREQUAL "FIXTURE_SEES=this")
    fail("\"${ctest_name}\": ENVIRONMENT \"${environment}\", expected FIXTURE_SEES=this")
  endif()
endforeach()

# 2. A run: only fails::on_purpose and --help fail (the latter is a test
# that fails, not a request for the usage), the ignored tests do not run.
run(ctest "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
if(ctest_status EQUAL 0)
  fail("ctest passed, but fails::on_purpose fails:\n${ctest_out}")
endif()
set(failed_log "${build}/Testing/Temporary/LastTestsFailed.log")
set(failed_tests "")
if(EXISTS "${failed_log}")
  file(STRINGS "${failed_log}" failed_tests)
endif()
list(SORT failed_tests)
if(NOT failed_tests MATCHES "^[0-9]+:d/--help!;[0-9]+:d/fails::on_purpose!$")
  fail("expected \"d/--help!\" and \"d/fails::on_purpose!\" alone to fail, ctest lists \"${failed_tests}\":\n${ctest_out}")
endif()
if(NOT ctest_out MATCHES "2 tests failed out of 8\n")
  fail("expected 8 tests to run and 2 to fail:\n${ctest_out}")
endif()
foreach(name "ignored::no_reason" "ignored::with_reason")
  if(NOT ctest_out MATCHES "d/${name}! [ .]*[*][*][*]Not Run [(]Disabled[)]")
    fail("\"d/${name}!\" is not shown as disabled:\n${ctest_out}")
  endif()
endforeach()

# 3. A test driver's variables in the environment of ctest (and so of the
# listing) do not reduce the list, neither for that ctest nor, through the
# kept list, for a later plain one.
file(REMOVE_RECURSE "${build}")
run(configure "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${build}"
  "-DFIXTURE=${FIXTURE}" "-DEMULATOR=${EMULATOR}" "-DBREVOLL_CMAKE_DIR=${BREVOLL_CMAKE_DIR}")
run(sharded "${CMAKE_COMMAND}" -E env TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=0 TESTBRIDGE_TEST_ONLY=bench
  "XML_OUTPUT_FILE=${WORK_DIR}/listing/r.xml" "TEST_PREMATURE_EXIT_FILE=${WORK_DIR}/premature"
  "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1)
run(plain "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1)
foreach(listing sharded plain)
  if(NOT ${listing}_status EQUAL 0)
    fail("ctest --show-only (${listing}) failed:\n${${listing}_out}\n${${listing}_err}")
    continue()
  endif()
  string(JSON count LENGTH "${${listing}_out}" tests)
  if(NOT count EQUAL expected_count)
    fail("with a driver's variables set, the ${listing} listing has ${count} tests, expected ${expected_count}")
  endif()
endforeach()
if(EXISTS "${WORK_DIR}/listing" OR EXISTS "${WORK_DIR}/premature")
  fail("the listing for discovery wrote a driver's files")
endif()

# 4. Broken listings are errors. The listing runs when ctest reads the
# tests (PRE_TEST), so each case starts from a fresh configuration.
foreach(mode unfinished broken)
  file(REMOVE_RECURSE "${build}")
  run(configure "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${build}"
    "-DFIXTURE=${FIXTURE}" "-DEMULATOR=${EMULATOR}" "-DBREVOLL_CMAKE_DIR=${BREVOLL_CMAKE_DIR}")
  run(show "${CMAKE_COMMAND}" -E env "DISCOVERY_FIXTURE_MODE=${mode}"
    "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=human)
  set(text "${show_out}${show_err}")
  if(mode STREQUAL "unfinished" AND NOT text MATCHES "the listing of fixture has no closing line")
    fail("an unfinished listing is not reported:\n${text}")
  endif()
  if(mode STREQUAL "broken" AND NOT text MATCHES "listing the tests of fixture failed [(]3[)]")
    fail("a failing listing is not reported:\n${text}")
  endif()
  if(text MATCHES "Test +#[0-9]+: d/lonely")
    fail("a test of an unfinished listing was added:\n${text}")
  endif()
  if(show_status EQUAL 0)
    fail("ctest succeeds although the listing (${mode}) failed:\n${text}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "discovery_e2e: ${failures} checks failed")
endif()
message(STATUS "discovery_e2e: all checks passed")
