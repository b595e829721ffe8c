# CTest discovery of table tests and fixtures, run by CTest as
#   cmake -DFIXTURE=<program> -DEMULATOR=<emulator> -DBREVOLL_CMAKE_DIR=<dir>
#         -DPROJECT_DIR=<e2e/authoring_extras_discovery> -DWORK_DIR=<dir> -P ...
#
# Every case of a table and every fixture test is a CTest test of its own,
# named as the suite lists it; running them through ctest passes and fails
# them one by one (the gib case and the overdrawing account fail).

cmake_minimum_required(VERSION 3.25)

foreach(var FIXTURE BREVOLL_CMAKE_DIR PROJECT_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "authoring_extras_discovery_e2e: -D${var}=... is required")
  endif()
endforeach()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${build}"
    "-DFIXTURE=${FIXTURE}" "-DEMULATOR=${EMULATOR}" "-DBREVOLL_CMAKE_DIR=${BREVOLL_CMAKE_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}\n${err}")
endif()

execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1
  RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed:\n${shown}\n${err}")
endif()
string(JSON count LENGTH "${shown}" tests)
set(names "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${shown}" tests ${i} name)
  list(APPEND names "${name}")
endforeach()
set(expected_names
  "Account::overdraws" "Account::withdraws" "device::helper_skips" "device::reads"
  "sizes::digits::0" "sizes::digits::1" "sizes::digits::2"
  "sizes::parse::gib" "sizes::parse::kib" "sizes::parse::mib")
if(NOT names STREQUAL expected_names)
  message(FATAL_ERROR "discovered tests:\n  ${names}\nexpected:\n  ${expected_names}")
endif()

execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -R "^(sizes|Account)::"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "[0-9]+ - [A-Za-z:_0-9]+ \\(Failed\\)" failed "${out}")
list(TRANSFORM failed REPLACE "^[0-9]+ - " "")
list(SORT failed)
if(NOT failed STREQUAL "Account::overdraws (Failed);sizes::parse::gib (Failed)")
  message(FATAL_ERROR "expected Account::overdraws and sizes::parse::gib alone to fail, ctest says:\n${out}\n${err}")
endif()
if(NOT out MATCHES "75% tests passed, 2 tests failed out of 8")
  message(FATAL_ERROR "expected 6 of the 8 to pass:\n${out}")
endif()
