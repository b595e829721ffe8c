// Fixtures: a type whose construction and destruction wrap each test of a
// group.
//
//   #include "runner/fixture.hpp"
//
//   struct TempDir {
//       TempDir() : path(make_temp_dir()) {}
//       ~TempDir() { remove_all(path); }
//       std::string path;
//   };
//
//   TEST_F(TempDir, starts_empty) { CHECK_EQ(count_files(path), 0); }
//
// declares the test TempDir::starts_empty. For each run of the test a fresh
// object of a class derived from the fixture is made, the body runs as a
// member function of it (so it sees the fixture's public and protected
// members by their names) and the object is destroyed when the body ends,
// however it ends: a failing check unwinds through the destructor. A
// fixture whose constructor fails (a failing check, an exception) fails the
// test and the body does not run. Destructors do not throw: a failing check
// in a destructor ends the process, so do the checks that decide the
// outcome in the body. The fixture must be default-constructible; it is
// never shared between tests, so tests of a group may run in parallel.
// Markers follow the name: TEST_F(TempDir, slow_copy, IGNORE("slow")).
// RUNNER_TEST_F is the same macro; TEST_F is not defined under
// RUNNER_NO_SHORT_MACROS.
#pragma once

#include "runner/language_check.hpp"

#include "runner/test.hpp"

namespace runner::detail {

// Registers the test "{fixture}::{name}" of a TEST_F whose text is
// "{fixture}, {name}, markers...".
void register_fixture_test(const Declaration& declaration, void (*body)(), MarkerList markers);

class FixtureRegistration {
public:
    FixtureRegistration(const Declaration& declaration, void (*body)(), MarkerList markers) {
        register_fixture_test(declaration, body, markers);
    }
};

}  // namespace runner::detail

// The class of each test lives in an unnamed namespace, so that two files
// with a TEST_F on the same line never define one class twice.
#define RUNNER_DETAIL_TEST_F(offset, text, fixture, markers)                                                  \
    namespace {                                                                                               \
    struct RUNNER_DETAIL_CAT(RunnerFixtureTest_, __LINE__) : fixture {                                        \
        void runner_test_body();                                                                              \
    };                                                                                                        \
    }                                                                                                         \
    static const ::runner::detail::FixtureRegistration RUNNER_DETAIL_CAT(runner_fixture_registration_, __LINE__){ \
        RUNNER_DETAIL_DECLARATION(text, offset),                                                              \
        +[] {                                                                                                 \
            RUNNER_DETAIL_CAT(RunnerFixtureTest_, __LINE__) runner_fixture_;                                  \
            runner_fixture_.runner_test_body();                                                               \
        },                                                                                                    \
        markers};                                                                                             \
    void RUNNER_DETAIL_CAT(RunnerFixtureTest_, __LINE__)::runner_test_body()

#define RUNNER_DETAIL_FIRST_(first, ...) first
#define RUNNER_DETAIL_FIRST(...) RUNNER_DETAIL_EXPAND(RUNNER_DETAIL_FIRST_(__VA_ARGS__, ~))

#define RUNNER_TEST_F(...)                                                                        \
    RUNNER_DETAIL_TEST_F(sizeof("RUNNER_TEST_F"), #__VA_ARGS__, RUNNER_DETAIL_FIRST(__VA_ARGS__), \
                         RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))

#if !defined(RUNNER_NO_SHORT_MACROS)
#define TEST_F(...)                                                                        \
    RUNNER_DETAIL_TEST_F(sizeof("TEST_F"), #__VA_ARGS__, RUNNER_DETAIL_FIRST(__VA_ARGS__), \
                         RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))
#endif
