# pelk_find_googletest()
#   Makes GTest::gtest_main available: the installed GoogleTest package when
#   there is one, else the sources in BREVOLL_GTEST_SOURCE_DIR, built with our
#   compiler and flags. BREVOLL_GTEST_FROM_SOURCE skips the package (sanitizer,
#   fuzz and cross builds, where a prebuilt library would not match).
function(pelk_find_googletest)
  if(NOT BREVOLL_GTEST_FROM_SOURCE)
    find_package(GTest QUIET)
    if(TARGET GTest::gtest_main)
      message(STATUS "GoogleTest: installed package ${GTest_DIR}")
      return()
    endif()
  endif()
  if(NOT EXISTS "${BREVOLL_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest: no installed package and no sources in BREVOLL_GTEST_SOURCE_DIR="
      "\"${BREVOLL_GTEST_SOURCE_DIR}\" (scripts/install-deps installs libgtest-dev)")
  endif()
  message(STATUS "GoogleTest: built from ${BREVOLL_GTEST_SOURCE_DIR}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${BREVOLL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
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
  if(NOT BREVOLL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} GTest::gtest_main brevoll_warnings)
    add_test(NAME ${stem} COMMAND ${stem})
    set_tests_properties(${stem} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# pelk_fuzz_targets(<dir> LIBS <libs...>)
#   Every <dir>/*_fuzz.cpp becomes a libFuzzer program when BREVOLL_FUZZ is on.
function(pelk_fuzz_targets dir)
  if(NOT BREVOLL_FUZZ OR NOT BREVOLL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS "${dir}/*_fuzz.cpp")
  foreach(src IN LISTS fuzz_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} brevoll_warnings)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# pelk_benchmarks(<dir> LIBS <libs...>)
#   Every <dir>/*_bench.cpp becomes a program that prints figures (not a test).
function(pelk_benchmarks dir)
  if(NOT BREVOLL_BENCHMARKS OR NOT BREVOLL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS "${dir}/*_bench.cpp")
  foreach(src IN LISTS bench_sources)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} brevoll_warnings)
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
#     pelk_build_paths(t PELK_PATH "${p}")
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

# pelk_build_paths(<target> <NAME> <path> [<NAME> <path>]...)
#   Gives the sources of <target> the macros NAME, each a C string naming a
#   path in this build (already in the form pelk_native_path(... ESCAPED)
#   gives), through a header "build_paths.hpp" generated for the target:
#     #include "build_paths.hpp"
#     const std::string kFixture = E2E_FIXTURE_PATH;
#   The header holds only names; the paths themselves are in one small
#   generated source of the target. An absolute build path on the command
#   line of a large test file would make every other checkout (each CI run is
#   a fresh clone) miss the compiler cache for that file.
function(pelk_build_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "pelk_build_paths(${target}): expected NAME path pairs")
  endif()
  get_property(known TARGET ${target} PROPERTY PELK_BUILD_PATH_NAMES)
  if(NOT known)
    # Written once every call for the target has been made: at the end of
    # this directory.
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/build_paths/${target}")
    target_include_directories(${target} PRIVATE "${dir}")
    target_sources(${target} PRIVATE "${dir}/build_paths.cpp")
    set_source_files_properties("${dir}/build_paths.cpp" PROPERTIES GENERATED TRUE)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _pelk_write_build_paths [[${target}]] [[${dir}]])")
  endif()
  while(pairs)
    list(POP_FRONT pairs name path)
    set_property(TARGET ${target} APPEND PROPERTY PELK_BUILD_PATH_NAMES "${name}")
    set_property(TARGET ${target} PROPERTY "PELK_BUILD_PATH_${name}" "${path}")
  endwhile()
endfunction()

function(_pelk_write_build_paths target dir)
  get_property(names TARGET ${target} PROPERTY PELK_BUILD_PATH_NAMES)
  set(header "// Generated by CMake for ${target}: where this build put what its tests run.\n#pragma once\n")
  set(source "// Generated by CMake for ${target}.\n#include \"build_paths.hpp\"\n")
  foreach(name IN LISTS names)
    get_property(path TARGET ${target} PROPERTY "PELK_BUILD_PATH_${name}")
    string(APPEND header "extern const char* const pelk_build_path_${name};\n#define ${name} pelk_build_path_${name}\n")
    string(APPEND source "const char* const pelk_build_path_${name} = \"${path}\";\n")
  endforeach()
  # CONFIGURE rewrites a file only when its text changes, so a new configure
  # run rebuilds nothing.
  file(CONFIGURE OUTPUT "${dir}/build_paths.hpp" CONTENT "${header}" @ONLY)
  file(CONFIGURE OUTPUT "${dir}/build_paths.cpp" CONTENT "${source}" @ONLY)
endfunction()

# brevoll_include_root(<out-var> <name> [<relative> <absolute>]...)
#   A folder of the build tree holding only the given files and folders, each
#   at <relative> as a symbolic link to <absolute>: an include path through
#   which a target sees exactly what it may include, although the headers of
#   every layer live side by side in the source tree. Made anew at each
#   configure. Where the file system has no links, the entries are copied
#   (a changed header then needs a configure to be seen).
function(brevoll_include_root out_var name)
  set(root "${PROJECT_BINARY_DIR}/include_roots/${name}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  set(entries ${ARGN})
  while(entries)
    list(POP_FRONT entries relative absolute)
    get_filename_component(parent "${root}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${absolute}" "${root}/${relative}" RESULT result SYMBOLIC)
    if(NOT result STREQUAL "0")
      if(IS_DIRECTORY "${absolute}")
        file(COPY "${absolute}/" DESTINATION "${root}/${relative}")
      else()
        file(COPY_FILE "${absolute}" "${root}/${relative}")
      endif()
    endif()
  endwhile()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# pelk_header_closure(<out-var> ROOTS <dir>... HEADERS <file>...)
#   The headers and every header they include with #include "...", found
#   the way the compiler finds them (the including file's folder, then the
#   ROOTS in order), each as "<root-relative path>|<absolute path>".
function(pelk_header_closure out_var)
  cmake_parse_arguments(ARG "" "" "ROOTS;HEADERS" ${ARGN})
  set(pending ${ARG_HEADERS})
  set(seen "")
  set(result "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${header}")
    # Installed relative to the innermost root that holds it.
    set(relative "")
    foreach(root IN LISTS ARG_ROOTS)
      cmake_path(IS_PREFIX root "${header}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH relative "${root}" "${header}")
        break()
      endif()
    endforeach()
    if(relative STREQUAL "")
      message(FATAL_ERROR "${header} is outside the header roots ${ARG_ROOTS}")
    endif()
    list(APPEND result "${relative}|${header}")

    get_filename_component(folder "${header}" DIRECTORY)
    file(STRINGS "${header}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS include_lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
      set(found "")
      foreach(dir IN ITEMS "${folder}" ${ARG_ROOTS})
        if(EXISTS "${dir}/${name}")
          get_filename_component(found "${dir}/${name}" ABSOLUTE)
          break()
        endif()
      endforeach()
      if(found STREQUAL "")
        message(FATAL_ERROR "${header} includes \"${name}\", which is in none of ${ARG_ROOTS}")
      endif()
      list(APPEND pending "${found}")
    endforeach()
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()
