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

set(brevoll_libraries platform runner runner_main)
set(brevoll_targets)
foreach(library IN LISTS brevoll_libraries)
  add_library(brevoll::${library} ALIAS brevoll_${library})
  target_compile_features(brevoll_${library} PUBLIC cxx_std_20)
  target_include_directories(brevoll_${library} PUBLIC $<INSTALL_INTERFACE:${BREVOLL_INSTALL_INCLUDEDIR}>)
  set_target_properties(brevoll_${library} PROPERTIES EXPORT_NAME ${library} OUTPUT_NAME brevoll_${library})
  list(APPEND brevoll_targets brevoll_${library})
endforeach()

if(NOT BREVOLL_INSTALL)
  return()
endif()

# What a suite includes is runner/include/runner/*.hpp; what those include
# in turn (the platform headers they name) comes along
# at the same relative place, so every include resolves the same way under
# include/brevoll/ as in this tree.
file(GLOB brevoll_public_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/runner/include/runner/*.hpp")
pelk_header_closure(brevoll_headers
  ROOTS "${PROJECT_SOURCE_DIR}/runner/include" "${PROJECT_SOURCE_DIR}"
  HEADERS ${brevoll_public_headers})
foreach(entry IN LISTS brevoll_headers)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 relative)
  list(GET entry 1 absolute)
  get_filename_component(relative_dir "${relative}" DIRECTORY)
  install(FILES "${absolute}" DESTINATION "${BREVOLL_INSTALL_INCLUDEDIR}/${relative_dir}" COMPONENT brevoll)
endforeach()

install(TARGETS ${brevoll_targets} EXPORT brevoll-targets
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
