# The suite that includes the test header first, for light_header_e2e_test.cpp.

add_executable(light_header_fixture light_header_fixture.cpp)
target_link_libraries(light_header_fixture PRIVATE brevoll_runner_main brevoll_warnings)
set_target_properties(light_header_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
pelk_native_path(light_header_fixture_path "${CMAKE_BINARY_DIR}/e2e-bin/light_header_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

pelk_build_paths(light_header_e2e_test LIGHT_HEADER_FIXTURE_PATH "${light_header_fixture_path}")
add_dependencies(light_header_e2e_test light_header_fixture)
