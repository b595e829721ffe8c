# The process fixture suite (process_fixture.cpp) for process_e2e_test.cpp:
# tests that fork, start shells and background processes, and exit.

add_executable(process_fixture process_fixture.cpp)
target_link_libraries(process_fixture PRIVATE brevoll_runner platform_internals platform_testing)
target_link_libraries(process_fixture PRIVATE brevoll_warnings)
set_target_properties(process_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)

pelk_native_path(process_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/process_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

pelk_build_paths(process_e2e_test PROCESS_FIXTURE_PATH "${process_fixture_path}")
add_dependencies(process_e2e_test process_fixture)
