# The repository added to another project, run by CTest as
#   cmake -DBREVOLL_DIR=<repository> -DPROJECT_DIR=<e2e/subproject>
#         -DWORK_DIR=<scratch dir> [-DGENERATOR=...] [-DCXX=...] [-DLAUNCHER=...]
#         -P subproject_e2e.cmake
#
# The project in e2e/subproject has targets named platform, runner,
# runner_main and pelk_warnings of its own. Checks:
#   1. added once, it configures and builds: the suite links brevoll::runner_main
#      and its own runner library, and passes under ctest; the consumer's CTest
#      holds its own test alone (none of the repository's checks); a file of
#      the suite that includes anything of the repository but the public
#      headers does not compile;
#   2. installed from that build (BREVOLL_INSTALL=ON) and found with
#      find_package: the same suite builds and passes, the same includes fail;
#   3. added twice, runner/ added after the root, and runner/ alone, it
#      configures; without BREVOLL_INSTALL it adds no install rules;
#   4. an option set under its old name (PELK_INSTALL) still works, with a
#      deprecation message.

cmake_minimum_required(VERSION 3.25)

foreach(var BREVOLL_DIR PROJECT_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "subproject_e2e: -D${var}=... is required")
  endif()
endforeach()

set(failures 0)
macro(fail message)
  message(SEND_ERROR "subproject_e2e: ${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

function(run out_var)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var}_status "${status}" PARENT_SCOPE)
  set(${out_var}_out "${out}" PARENT_SCOPE)
  set(${out_var}_err "${err}" PARENT_SCOPE)
endfunction()

# Headers of the repository that are not public: the runner's machinery,
# test support, the tool, the intake suite, the platform's insides.
set(probe_headers run/engine.hpp cli/options.hpp console/entry.hpp support/json_check.hpp
  pelk/alarm.hpp tests/tool.hpp platform/fs.hpp platform/common/internal.hpp
  platform/testing/platform_testing.hpp)
string(REPLACE ";" "," probe_list "${probe_headers}")
set(common -DCMAKE_BUILD_TYPE=Release "-DBREVOLL_DIR=${BREVOLL_DIR}" "-DPROBE_HEADERS=${probe_list}")
if(GENERATOR)
  list(APPEND common -G "${GENERATOR}")
endif()
if(CXX)
  list(APPEND common "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
if(LAUNCHER)
  list(APPEND common "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()

# configure(<mode> [cmake arguments...]): the build folder in `build`.
macro(configure mode)
  set(build "${WORK_DIR}/${mode}")
  file(REMOVE_RECURSE "${build}")
  run(configure "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${build}" ${common} "-DMODE=${mode}" ${ARGN})
  if(NOT configure_status EQUAL 0)
    fail("${mode}: configuring failed:\n${configure_out}\n${configure_err}")
  endif()
endmacro()

# build_and_run(<mode>): the suite builds and passes, under ctest and alone;
# every probe fails to compile at its include.
macro(build_and_run mode)
  run(build "${CMAKE_COMMAND}" --build "${build}" --target consumer_suite)
  if(NOT build_status EQUAL 0)
    fail("${mode}: building failed:\n${build_out}\n${build_err}")
  else()
    run(test "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
    if(NOT test_status EQUAL 0 OR NOT test_out MATCHES "100% tests passed, 0 tests failed out of 1")
      fail("${mode}: ctest failed:\n${test_out}\n${test_err}")
    endif()
    run(suite "${build}/consumer_suite")
    if(NOT suite_status EQUAL 0 OR NOT suite_out MATCHES "test own_runner_library_answers \\.\\.\\. ok")
      fail("${mode}: the suite did not pass (status ${suite_status}):\n${suite_out}\n${suite_err}")
    endif()
  endif()
  foreach(header IN LISTS probe_headers)
    string(MAKE_C_IDENTIFIER "${header}" name)
    string(REPLACE "." "\\." pattern "${header}")
    run(probe "${CMAKE_COMMAND}" --build "${build}" --target probe_${name})
    if(probe_status EQUAL 0)
      fail("${mode}: a suite file including \"${header}\" compiled")
    elseif(NOT "${probe_out}${probe_err}" MATCHES "${pattern}: No such file|'${pattern}' file not found")
      fail("${mode}: a suite file including \"${header}\" failed otherwise:\n${probe_out}\n${probe_err}")
    endif()
  endforeach()
endmacro()

# 1. Added once: builds, runs, adds nothing to the consumer's tests.
configure(once -DBREVOLL_INSTALL=ON)
if(configure_status EQUAL 0)
  run(show "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N)
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${show_out}")
  if(NOT listed MATCHES "^Test +#1: consumer_suite$")
    fail("once: the consumer's CTest should hold consumer_suite alone, it holds: ${listed}")
  endif()
  build_and_run(once)

  # 2. Installed from there.
  set(prefix "${WORK_DIR}/prefix")
  file(REMOVE_RECURSE "${prefix}")
  run(install "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
  if(NOT install_status EQUAL 0)
    fail("installed: installing failed:\n${install_out}\n${install_err}")
  else()
    configure(installed "-DCMAKE_PREFIX_PATH=${prefix}")
    if(configure_status EQUAL 0)
      build_and_run(installed)
    endif()
  endif()
endif()

# 3. Added more than once, or by its runner/ folder.
foreach(mode IN ITEMS twice runner_after_root runner_alone)
  configure(${mode})
endforeach()
if(configure_status EQUAL 0)
  file(READ "${build}/brevoll_runner/brevoll/cmake_install.cmake" install_rules)
  if(install_rules MATCHES "brevoll-targets")
    fail("runner_alone: the repository added install rules to a project that did not ask for them")
  endif()
endif()

# 4. The old spelling of an option.
configure(old_option -DPELK_INSTALL=ON)
if(configure_status EQUAL 0)
  if(NOT configure_err MATCHES "PELK_INSTALL is deprecated: set BREVOLL_INSTALL instead")
    fail("old_option: no deprecation message for PELK_INSTALL:\n${configure_err}")
  endif()
  file(READ "${build}/brevoll/cmake_install.cmake" install_rules)
  if(NOT install_rules MATCHES "brevoll-targets")
    fail("old_option: PELK_INSTALL=ON did not add the install rules")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "subproject_e2e: ${failures} check(s) failed")
endif()
message(STATUS "subproject_e2e: all checks passed")
