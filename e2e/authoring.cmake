# Suites declared with the authoring macros, for authoring_e2e_test.cpp: one
# with failing checks, helper threads and an escaping exception, one that
# declares a name twice, and one with no tests at all. All use runner_main.

foreach(fixture authoring_fixture duplicate_fixture empty_fixture)
  add_executable(${fixture} ${fixture}.cpp)
  target_link_libraries(${fixture} PRIVATE brevoll_runner_main brevoll_warnings)
  set_target_properties(${fixture} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
  pelk_native_path(${fixture}_path "${CMAKE_BINARY_DIR}/e2e-bin/${fixture}${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
endforeach()

pelk_build_paths(authoring_e2e_test
  AUTHORING_FIXTURE_PATH "${authoring_fixture_path}"
  DUPLICATE_FIXTURE_PATH "${duplicate_fixture_path}"
  EMPTY_FIXTURE_PATH "${empty_fixture_path}")
add_dependencies(authoring_e2e_test authoring_fixture duplicate_fixture empty_fixture)
