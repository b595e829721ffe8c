# pelk_find_googletest()
#   Makes GTest::gtest_main available: the installed GoogleTest package when
#   there is one, else the sources in PELK_GTEST_SOURCE_DIR, built with our
#   compiler and flags. PELK_GTEST_FROM_SOURCE skips the package (sanitizer,
#   fuzz and cross builds, where a prebuilt library would not match).
function(pelk_find_googletest)
  if(NOT PELK_GTEST_FROM_SOURCE)
    find_package(GTest QUIET)
    if(TARGET GTest::gtest_main)
      message(STATUS "GoogleTest: installed package ${GTest_DIR}")
      return()
    endif()
  endif()
  if(NOT EXISTS "${PELK_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest: no installed package and no sources in PELK_GTEST_SOURCE_DIR="
      "\"${PELK_GTEST_SOURCE_DIR}\" (scripts/install-deps installs libgtest-dev)")
  endif()
  message(STATUS "GoogleTest: built from ${PELK_GTEST_SOURCE_DIR}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${PELK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()

# pelk_forbid_variable(<name> <advice>)
#   Makes any read of a retired variable a configure error with <advice>, so a
#   leftover use (e.g. from a branch merged later) cannot quietly expand to
#   nothing.
function(pelk_forbid_variable name advice)
  set_property(GLOBAL PROPERTY "PELK_FORBIDDEN_${name}" "${advice}")
  variable_watch(${name} pelk_forbidden_variable_read)
endfunction()

function(pelk_forbidden_variable_read name access)
  if(access MATCHES "READ_ACCESS")
    get_property(advice GLOBAL PROPERTY "PELK_FORBIDDEN_${name}")
    message(FATAL_ERROR "${name} is gone: ${advice}")
  endif()
endfunction()

# pelk_unit_tests(<dir> LIBS <libs...>)
#   Every <dir>/*_test.cpp becomes its own GoogleTest program and CTest test,
#   named after the file. One program per file keeps a broken test file from
#   stopping the others from building.
function(pelk_unit_tests dir)
  if(NOT PELK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} GTest::gtest_main pelk_warnings)
    add_test(NAME ${stem} COMMAND ${stem})
    set_tests_properties(${stem} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# pelk_fuzz_targets(<dir> LIBS <libs...>)
#   Every <dir>/*_fuzz.cpp becomes a libFuzzer program when PELK_FUZZ is on.
function(pelk_fuzz_targets dir)
  if(NOT PELK_FUZZ OR NOT PELK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS "${dir}/*_fuzz.cpp")
  foreach(src IN LISTS fuzz_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} pelk_warnings)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# pelk_benchmarks(<dir> LIBS <libs...>)
#   Every <dir>/*_bench.cpp becomes a program that prints figures (not a test).
function(pelk_benchmarks dir)
  if(NOT PELK_BENCHMARKS OR NOT PELK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS "${dir}/*_bench.cpp")
  foreach(src IN LISTS bench_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} pelk_warnings)
  endforeach()
endfunction()

# Library sources of a directory tree: every .cpp that is not a test, fuzz
# target or benchmark.
function(pelk_library_sources out_var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

# pelk_native_path(<out-var> <path> [ESCAPED])
#   The form of a build-tree path that the built programs can open. Natively
#   that is the path itself. In the Windows build the programs run under wine,
#   which shows the Linux root as drive Z:, so "/work/x/y.exe" becomes
#   "Z:\work\x\y.exe". With ESCAPED each backslash is doubled, for use inside
#   a C/C++ string literal, e.g.
#     pelk_native_path(p "${CMAKE_BINARY_DIR}/pelk/pelk${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
#     target_compile_definitions(t PRIVATE PELK_BUILD_PATH="${p}")
function(pelk_native_path out_var path)
  cmake_parse_arguments(ARG "ESCAPED" "" "" ${ARGN})
  set(result "${path}")
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows" AND CMAKE_CROSSCOMPILING)
    if(result MATCHES "^/")
      set(result "Z:${result}")
    endif()
    string(REPLACE "/" "\\" result "${result}")
  elseif(WIN32)
    file(TO_NATIVE_PATH "${result}" result)
  endif()
  if(ARG_ESCAPED)
    string(REPLACE "\\" "\\\\" result "${result}")
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()
