# Fixture suites for the subprocess-isolation and benchmark end-to-end tests
# (isolation_e2e_test.cpp, which finds them through the paths below).

add_executable(isolation_fixture isolation_fixture.cpp)
add_executable(bench_fixture bench_fixture.cpp)
target_link_libraries(bench_fixture PRIVATE brevoll_runner_main)
target_link_libraries(isolation_fixture PRIVATE platform_testing)
foreach(fixture isolation_fixture bench_fixture)
  target_link_libraries(${fixture} PRIVATE brevoll_runner)
  target_link_libraries(${fixture} PRIVATE brevoll_warnings)
  set_target_properties(${fixture} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
endforeach()

pelk_native_path(isolation_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/isolation_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
pelk_native_path(bench_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/bench_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

# The directory's glob usually makes the test program already; this covers a
# tree where it does not.
if(NOT TARGET isolation_e2e_test)
  add_executable(isolation_e2e_test isolation_e2e_test.cpp)
  target_link_libraries(isolation_e2e_test PRIVATE runner_internals test_support GTest::gtest_main)
  target_link_libraries(isolation_e2e_test PRIVATE brevoll_warnings)
  add_test(NAME isolation_e2e_test COMMAND isolation_e2e_test)
  set_tests_properties(isolation_e2e_test PROPERTIES TIMEOUT 600)
endif()

pelk_build_paths(isolation_e2e_test
  ISOLATION_FIXTURE_PATH "${isolation_fixture_path}"
  BENCH_FIXTURE_PATH "${bench_fixture_path}")
add_dependencies(isolation_e2e_test isolation_fixture bench_fixture)

# The fixture suite of --recover (recover_e2e_test.cpp).
add_executable(recover_fixture recover_fixture.cpp)
target_link_libraries(recover_fixture PRIVATE brevoll_runner_main platform_internals brevoll_warnings)
set_target_properties(recover_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
pelk_native_path(recover_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/recover_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
pelk_build_paths(recover_e2e_test RECOVER_FIXTURE_PATH "${recover_fixture_path}")
add_dependencies(recover_e2e_test recover_fixture)
