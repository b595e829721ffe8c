# The suite of authoring_extras_fixture.cpp (runtime skips, table tests,
# fixtures), built with runner_main and, as authoring_extras_isolated, with a
# main that runs every test in a child process; authoring_extras_e2e_test.cpp
# runs both, and authoring_extras_discovery_e2e checks its CTest discovery.

add_executable(authoring_extras_fixture authoring_extras_fixture.cpp)
target_link_libraries(authoring_extras_fixture PRIVATE brevoll_runner_main brevoll_warnings)
add_executable(authoring_extras_isolated authoring_extras_fixture.cpp)
target_compile_definitions(authoring_extras_isolated PRIVATE AUTHORING_EXTRAS_ISOLATED)
target_link_libraries(authoring_extras_isolated PRIVATE brevoll_runner brevoll_warnings)
foreach(fixture authoring_extras_fixture authoring_extras_isolated)
  set_target_properties(${fixture} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
  pelk_native_path(${fixture}_path "${CMAKE_BINARY_DIR}/e2e-bin/${fixture}${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
endforeach()

pelk_build_paths(authoring_extras_e2e_test
  AUTHORING_EXTRAS_FIXTURE_PATH "${authoring_extras_fixture_path}"
  AUTHORING_EXTRAS_ISOLATED_PATH "${authoring_extras_isolated_path}")
add_dependencies(authoring_extras_e2e_test authoring_extras_fixture authoring_extras_isolated)

get_property(authoring_extras_emulator TARGET authoring_extras_fixture PROPERTY CROSSCOMPILING_EMULATOR)
add_test(NAME authoring_extras_discovery_e2e
  COMMAND ${CMAKE_COMMAND}
    "-DFIXTURE=$<TARGET_FILE:authoring_extras_fixture>"
    "-DEMULATOR=${authoring_extras_emulator}"
    "-DBREVOLL_CMAKE_DIR=${PROJECT_SOURCE_DIR}/cmake"
    "-DPROJECT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/authoring_extras_discovery"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/authoring_extras_discovery_e2e"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/authoring_extras_discovery_e2e.cmake)
set_tests_properties(authoring_extras_discovery_e2e PROPERTIES TIMEOUT 600)
