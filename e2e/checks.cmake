# The suite of failing checks, for checks_e2e_test.cpp.

add_executable(checks_fixture checks_fixture.cpp)
target_link_libraries(checks_fixture PRIVATE brevoll_runner brevoll_warnings)
set_target_properties(checks_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
pelk_native_path(checks_fixture_path "${CMAKE_BINARY_DIR}/e2e-bin/checks_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

pelk_build_paths(checks_e2e_test CHECKS_FIXTURE_PATH "${checks_fixture_path}")
add_dependencies(checks_e2e_test checks_fixture)
