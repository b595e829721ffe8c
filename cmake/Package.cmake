# The runner as a CMake package named `brevoll`.
#
# - Namespaced targets, the same whether the package comes from an installed
#   prefix (find_package(brevoll CONFIG)) or from this tree (add_subdirectory,
#   FetchContent): brevoll::runner, brevoll::runner_main (a ready-made
#   main), brevoll::platform.
# - They require C++20 of whoever links them.
# - Installed: the libraries (as libbrevoll_<name>), the public headers and
#   the one platform header they name (source_location.hpp), under
#   include/brevoll/,
#   and lib/cmake/brevoll/ with the package config, its version file, the
#   exported targets and brevoll_discover_tests().

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BREVOLL_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/brevoll")
set(BREVOLL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/brevoll")

set(brevoll_libraries platform runner)
if(TARGET runner_main)
  list(APPEND brevoll_libraries runner_main)
endif()

foreach(library IN LISTS brevoll_libraries)
  add_library(brevoll::${library} ALIAS ${library})
  target_compile_features(${library} PUBLIC cxx_std_20)
  target_include_directories(${library} PUBLIC $<INSTALL_INTERFACE:${BREVOLL_INSTALL_INCLUDEDIR}>)
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${library} OUTPUT_NAME brevoll_${library})
endforeach()

if(NOT PELK_INSTALL)
  return()
endif()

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

# What a suite includes is runner/include/runner/*.hpp; what those include
# in turn (the platform headers they name) comes along
# at the same relative place, so every include resolves the same way under
# include/brevoll/ as in this tree.
file(GLOB brevoll_public_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/runner/include/runner/*.hpp")
pelk_header_closure(brevoll_headers
  ROOTS "${PROJECT_SOURCE_DIR}/runner/include" "${PROJECT_SOURCE_DIR}/runner" "${PROJECT_SOURCE_DIR}"
  HEADERS ${brevoll_public_headers})
foreach(entry IN LISTS brevoll_headers)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 relative)
  list(GET entry 1 absolute)
  get_filename_component(relative_dir "${relative}" DIRECTORY)
  install(FILES "${absolute}" DESTINATION "${BREVOLL_INSTALL_INCLUDEDIR}/${relative_dir}" COMPONENT brevoll)
endforeach()

install(TARGETS ${brevoll_libraries} EXPORT brevoll-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT brevoll
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT brevoll
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT brevoll)
install(EXPORT brevoll-targets
  NAMESPACE brevoll::
  FILE brevoll-targets.cmake
  DESTINATION ${BREVOLL_INSTALL_CMAKEDIR}
  COMPONENT brevoll)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/brevoll-config.cmake.in"
  "${PROJECT_BINARY_DIR}/brevoll-config.cmake"
  INSTALL_DESTINATION ${BREVOLL_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
# 0.x: a newer minor version may change the interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/brevoll-config-version.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/brevoll-config.cmake"
    "${PROJECT_BINARY_DIR}/brevoll-config-version.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/BrevollDiscoverTests.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/BrevollAddTests.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/BrevollSourceRoot.cmake"
  DESTINATION ${BREVOLL_INSTALL_CMAKEDIR}
  COMPONENT brevoll)
