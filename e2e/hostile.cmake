# The hostile fixture suite (hostile_fixture.cpp) for hostile_e2e_test.cpp:
# tests that leave the process, crash, write past the capture, start plain
# threads or hold temporary directories while the run ends.

add_executable(hostile_fixture hostile_fixture.cpp)
target_link_libraries(hostile_fixture PRIVATE brevoll_runner platform_testing)
target_link_libraries(hostile_fixture PRIVATE brevoll_warnings)
set_target_properties(hostile_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)

pelk_native_path(hostile_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/hostile_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

pelk_build_paths(hostile_e2e_test HOSTILE_FIXTURE_PATH "${hostile_fixture_path}")
add_dependencies(hostile_e2e_test hostile_fixture)
