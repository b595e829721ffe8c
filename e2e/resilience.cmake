# The fixture suite of the end-to-end tests of isolation from the command
# line, time limits, retries, exclusive tests and process-ending tests
# (resilience_e2e_test.cpp, which finds it through the path below).

add_executable(resilience_fixture resilience_fixture.cpp)
target_link_libraries(resilience_fixture PRIVATE brevoll_runner_main brevoll_runner brevoll_warnings)
set_target_properties(resilience_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)

pelk_native_path(resilience_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/resilience_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)

if(NOT TARGET resilience_e2e_test)
  add_executable(resilience_e2e_test resilience_e2e_test.cpp)
  target_link_libraries(resilience_e2e_test PRIVATE runner_internals test_support GTest::gtest_main)
  target_link_libraries(resilience_e2e_test PRIVATE brevoll_warnings)
  add_test(NAME resilience_e2e_test COMMAND resilience_e2e_test)
endif()
set_tests_properties(resilience_e2e_test PROPERTIES TIMEOUT 300)

pelk_build_paths(resilience_e2e_test RESILIENCE_FIXTURE_PATH "${resilience_fixture_path}")
add_dependencies(resilience_e2e_test resilience_fixture)
