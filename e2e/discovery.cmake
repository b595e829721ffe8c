# End-to-end check of brevoll_discover_tests (discovery_e2e.cmake) on a
# fixture suite with awkward names and stray output (discovery_fixture.cpp),
# natively and, in the Windows build, through the emulator.

add_executable(discovery_fixture discovery_fixture.cpp)
target_link_libraries(discovery_fixture PRIVATE brevoll_runner platform_internals brevoll_warnings)
set_target_properties(discovery_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)

get_property(discovery_emulator TARGET discovery_fixture PROPERTY CROSSCOMPILING_EMULATOR)
add_test(NAME discovery_e2e
  COMMAND ${CMAKE_COMMAND}
    "-DFIXTURE=$<TARGET_FILE:discovery_fixture>"
    "-DEMULATOR=${discovery_emulator}"
    "-DBREVOLL_CMAKE_DIR=${PROJECT_SOURCE_DIR}/cmake"
    "-DPROJECT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/discovery"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/discovery_e2e"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/discovery_e2e.cmake)
set_tests_properties(discovery_e2e PROPERTIES TIMEOUT 600)
