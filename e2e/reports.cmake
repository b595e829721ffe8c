# The fixture suite of the report files and the console's additions
# (reports_e2e_test.cpp), and the JUnit schemas its documents are checked
# against.
add_executable(reports_fixture reports_fixture.cpp)
target_link_libraries(reports_fixture PRIVATE brevoll_runner_main brevoll_warnings)
set_target_properties(reports_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-bin)
pelk_native_path(reports_fixture_path
  "${CMAKE_BINARY_DIR}/e2e-bin/reports_fixture${CMAKE_EXECUTABLE_SUFFIX}" ESCAPED)
pelk_native_path(junit_schema_dir "${CMAKE_CURRENT_SOURCE_DIR}/junit_schemas" ESCAPED)
pelk_build_paths(reports_e2e_test
  REPORTS_FIXTURE_PATH "${reports_fixture_path}"
  JUNIT_SCHEMA_DIR "${junit_schema_dir}")
add_dependencies(reports_e2e_test reports_fixture)
