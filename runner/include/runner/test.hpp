// The one header for test authors: declaring tests and benchmarks, checks
// (check.hpp), SKIP (skip.hpp), runner::fail (fail.hpp), helper threads
// (thread.hpp), captured printing (capture.hpp) and the measuring handle
// (bench.hpp).
//
// It costs almost nothing to compile: no header it includes pulls in a
// costly standard header (<string>, <vector>, <functional>, <thread>, ...).
// A declaration leaves a function and a plain record behind, and a check
// compiles to a comparison and a call into the library when it fails; the
// library shows the values. A test file includes what it uses itself
// (<string> for std::string, ...). The heavier parts of the interface have
// headers of their own: entry.hpp (Settings, the entries, register_test),
// model.hpp (what a test is), failure.hpp (the failure signal),
// bench_budget.hpp, thread_id.hpp.
//
//   #include "runner/test.hpp"
//
//   TEST(adds_small_numbers) { CHECK_EQ(add(2, 2), 4); }
//   TEST(strings::trim_left) { CHECK_EQ(trim_left("  a"), "a"); }
//   TEST(parses_huge_input, IGNORE("takes a minute")) { ... }
//   TEST(rejects_overflow, SHOULD_FAIL("overflow")) { parse("99999999999"); }
//   BENCH(sum_1k, bench) { bench.measure([&] { ... }); }
//
// TEST(name, markers...) declares a test whose body follows as a function
// body returning nothing; it passes when the body returns and fails when a
// check fails, a failure signal is raised or an exception escapes.
// BENCH(name, handle, markers...) declares a benchmark; the body receives the
// measuring handle (runner::BenchContext&) under the name `handle`. Link the
// ready-made main (library runner_main) and a suite is nothing but these
// declarations; its own main returns runner::run_registered_suite() (or the
// form with runner::Settings, entry.hpp).
//
// Names are what is written, and may be grouped with "::" (the JUnit report
// takes the groups as the class name). The runner hands the tests out in
// byte order of their names; two tests with the same name stop the program
// before anything runs, with both positions and exit status 101.
//
// Markers, in any number and order after the name (and the handle):
//   IGNORE                normal runs skip the test; --ignored or
//   IGNORE("reason")      --include-ignored run it. The reason is shown.
//   SHOULD_FAIL           the test passes only if it fails; with a text, only
//   SHOULD_FAIL("text")   if its failure message contains the text.
//   ISOLATED              the test runs in a child process of its own.
//   TIMEOUT(seconds)      the test's own time limit, replacing --timeout.
//   EXCLUSIVE("name")     tests sharing the name never run at the same time.
//   SERIAL                nothing else runs while the test runs.
//   ENDS_PROCESS          the test passes only when its process ends other
//                         than by returning (a signal, abort, any exit); it
//                         runs in a child process of its own.
//   ABORTS                the same, but only an abort() counts.
//   EXITS(status)         the same, but only an exit with that status counts.
// The markers are constants in namespace runner::markers, not macros, so
// they do not clash with other code; RUNNER_IGNORE, RUNNER_SHOULD_FAIL and
// the other RUNNER_-prefixed twins name them fully, for a translation unit where IGNORE is a macro
// (<windows.h> defines one).
//
// Declarations belong at namespace scope, one per line (the line number
// makes the generated names unique within the file). Each declaration
// registers itself while the program starts, so declarations inside a static
// library that nothing else references are dropped by the linker: put test
// files in the executable itself (or an object library). With MSVC, compile
// with /Zc:preprocessor or the default preprocessor (both work) but not with
// /ZI (edit and continue), which turns __LINE__ into a non-constant.
//
// Source positions. Each test records where it was declared: the file, the
// line, and the columns of its name (assuming the name directly follows the
// opening parenthesis). The file is relative to the project root,
// "tests/strings_test.cpp" rather than the build machine's path, in every
// target that links the runner's CMake target: with GCC and Clang the
// compiler records it so (-fmacro-prefix-map); otherwise the build defines
// RUNNER_SOURCE_ROOT as the root's absolute path with a trailing slash, which
// is stripped here. The same applies to the positions failing checks report.
//
// Every macro also exists with the prefix RUNNER_ (RUNNER_TEST, RUNNER_BENCH,
// RUNNER_CHECK_EQ, ...). Define RUNNER_NO_SHORT_MACROS before including this
// header to get only the prefixed names, for instance in a file that also
// uses another test library's TEST.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>

#include "runner/bench.hpp"
#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/fail.hpp"
#include "runner/skip.hpp"
#include "runner/thread.hpp"

namespace runner {

// ---------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------

struct Marker {
    enum class Kind : unsigned char {
        None, Ignore, ShouldFail, Isolated, Timeout, Exclusive, Serial, EndsProcess, Aborts, Exits
    };
    Kind kind = Kind::None;
    const char* text = nullptr;  // the reason, expected text or exclusive name, when given
    double number = 0;           // the time limit in seconds, or the exit status
};

namespace markers {

struct IgnoreMarker {
    constexpr Marker operator()(const char* reason) const { return Marker{Marker::Kind::Ignore, reason, 0}; }
    constexpr operator Marker() const { return Marker{Marker::Kind::Ignore, nullptr, 0}; }
};
struct ShouldFailMarker {
    constexpr Marker operator()(const char* expected) const { return Marker{Marker::Kind::ShouldFail, expected, 0}; }
    constexpr operator Marker() const { return Marker{Marker::Kind::ShouldFail, nullptr, 0}; }
};

struct TimeoutMarker {
    constexpr Marker operator()(double seconds) const { return Marker{Marker::Kind::Timeout, nullptr, seconds}; }
};
struct ExclusiveMarker {
    constexpr Marker operator()(const char* name) const { return Marker{Marker::Kind::Exclusive, name, 0}; }
};
struct ExitsMarker {
    constexpr Marker operator()(int status) const { return Marker{Marker::Kind::Exits, nullptr, static_cast<double>(status)}; }
};

inline constexpr IgnoreMarker ignore{};
inline constexpr ShouldFailMarker should_fail{};
inline constexpr Marker isolated{Marker::Kind::Isolated, nullptr, 0};
inline constexpr TimeoutMarker timeout{};
inline constexpr ExclusiveMarker exclusive{};
inline constexpr Marker serial{Marker::Kind::Serial, nullptr, 0};
inline constexpr Marker ends_process{Marker::Kind::EndsProcess, nullptr, 0};
inline constexpr Marker aborts{Marker::Kind::Aborts, nullptr, 0};
inline constexpr ExitsMarker exits{};

// The names the declarations use. Skipped where they are macros already.
#if !defined(IGNORE)
inline constexpr IgnoreMarker IGNORE{};
#endif
#if !defined(SHOULD_FAIL)
inline constexpr ShouldFailMarker SHOULD_FAIL{};
#endif
#if !defined(ISOLATED)
inline constexpr Marker ISOLATED{Marker::Kind::Isolated, nullptr, 0};
#endif
#if !defined(TIMEOUT)
inline constexpr TimeoutMarker TIMEOUT{};
#endif
#if !defined(EXCLUSIVE)
inline constexpr ExclusiveMarker EXCLUSIVE{};
#endif
#if !defined(SERIAL)
inline constexpr Marker SERIAL{Marker::Kind::Serial, nullptr, 0};
#endif
#if !defined(ENDS_PROCESS)
inline constexpr Marker ENDS_PROCESS{Marker::Kind::EndsProcess, nullptr, 0};
#endif
#if !defined(ABORTS)
inline constexpr Marker ABORTS{Marker::Kind::Aborts, nullptr, 0};
#endif
#if !defined(EXITS)
inline constexpr ExitsMarker EXITS{};
#endif

}  // namespace markers

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

// The entry for a suite with a main of its own (runner/entry.hpp has the
// form with Settings, and the tests made in code).
struct Settings;
[[nodiscard]] int run_registered_suite();
[[nodiscard]] int run_registered_suite(const Settings& settings);

namespace detail {

// What one declaration says: its text (everything between the macro's
// parentheses), where it stands, and the width of "TEST(" before the name.
struct Declaration {
    const char* text;
    std::size_t name_offset;
    const char* root;
    SourcePosition where;
};

// The markers of one declaration, in static storage.
struct MarkerList {
    const Marker* items;
    std::size_t count;
};

// Registers one declaration; a namespace-scope constant of this type is what
// TEST and BENCH leave behind. A body that returns has passed.
class Registration {
public:
    Registration(const Declaration& declaration, void (*body)(), MarkerList markers);
    Registration(const Declaration& declaration, void (*body)(BenchContext&), MarkerList markers);
};

}  // namespace detail
}  // namespace runner

// ---------------------------------------------------------------------------
// The macros
// ---------------------------------------------------------------------------

// Argument handling that works with every conforming preprocessor and with
// MSVC's traditional one (where __VA_ARGS__ handed to another macro stays one
// argument until the result is scanned again; RUNNER_DETAIL_EXPAND forces
// that scan). A trailing "end of markers" argument means the lists are never
// empty, so no __VA_OPT__ is needed.
#define RUNNER_DETAIL_EXPAND(x) x
#define RUNNER_DETAIL_CAT_(a, b) a##b
#define RUNNER_DETAIL_CAT(a, b) RUNNER_DETAIL_CAT_(a, b)
#define RUNNER_DETAIL_SECOND_(first, second, ...) second
#define RUNNER_DETAIL_SECOND(...) RUNNER_DETAIL_EXPAND(RUNNER_DETAIL_SECOND_(__VA_ARGS__, ~))
#define RUNNER_DETAIL_AFTER_FIRST_(first, ...) __VA_ARGS__
#define RUNNER_DETAIL_AFTER_FIRST(...) \
    RUNNER_DETAIL_EXPAND(RUNNER_DETAIL_AFTER_FIRST_(__VA_ARGS__, ::runner::Marker{}))
#define RUNNER_DETAIL_AFTER_SECOND_(first, second, ...) __VA_ARGS__
#define RUNNER_DETAIL_AFTER_SECOND(...) \
    RUNNER_DETAIL_EXPAND(RUNNER_DETAIL_AFTER_SECOND_(__VA_ARGS__, ::runner::Marker{}))

// The markers as a list; IGNORE and SHOULD_FAIL are found through the using
// directive, inside a lambda so that it reaches no further.
#define RUNNER_DETAIL_MARKERS(...)                                                    \
    [] {                                                                              \
        using namespace ::runner::markers;                                            \
        static const ::runner::Marker runner_markers_[] = {__VA_ARGS__};              \
        return ::runner::detail::MarkerList{runner_markers_, sizeof runner_markers_ / sizeof(::runner::Marker)}; \
    }()

#define RUNNER_DETAIL_DECLARATION(text, offset) \
    ::runner::detail::Declaration { text, offset, RUNNER_DETAIL_SOURCE_ROOT, ::runner::detail::current_position() }

#define RUNNER_DETAIL_TEST(offset, text, markers)                                                     \
    static void RUNNER_DETAIL_CAT(runner_test_body_, __LINE__)();                                     \
    static const ::runner::detail::Registration RUNNER_DETAIL_CAT(runner_test_registration_, __LINE__){ \
        RUNNER_DETAIL_DECLARATION(text, offset), &RUNNER_DETAIL_CAT(runner_test_body_, __LINE__), markers}; \
    static void RUNNER_DETAIL_CAT(runner_test_body_, __LINE__)()

#define RUNNER_DETAIL_BENCH(offset, text, handle, markers)                                             \
    static void RUNNER_DETAIL_CAT(runner_bench_body_, __LINE__)(::runner::BenchContext&);              \
    static const ::runner::detail::Registration RUNNER_DETAIL_CAT(runner_bench_registration_, __LINE__){ \
        RUNNER_DETAIL_DECLARATION(text, offset), &RUNNER_DETAIL_CAT(runner_bench_body_, __LINE__), markers}; \
    static void RUNNER_DETAIL_CAT(runner_bench_body_, __LINE__)(::runner::BenchContext & handle)

#define RUNNER_TEST(...) \
    RUNNER_DETAIL_TEST(sizeof("RUNNER_TEST"), #__VA_ARGS__, RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_FIRST(__VA_ARGS__)))
#define RUNNER_BENCH(...)                                                             \
    RUNNER_DETAIL_BENCH(sizeof("RUNNER_BENCH"), #__VA_ARGS__, RUNNER_DETAIL_SECOND(__VA_ARGS__), \
                        RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))
#define RUNNER_IGNORE ::runner::markers::ignore
#define RUNNER_SHOULD_FAIL ::runner::markers::should_fail
#define RUNNER_ISOLATED ::runner::markers::isolated
#define RUNNER_TIMEOUT ::runner::markers::timeout
#define RUNNER_EXCLUSIVE ::runner::markers::exclusive
#define RUNNER_SERIAL ::runner::markers::serial
#define RUNNER_ENDS_PROCESS ::runner::markers::ends_process
#define RUNNER_ABORTS ::runner::markers::aborts
#define RUNNER_EXITS ::runner::markers::exits

#if !defined(RUNNER_NO_SHORT_MACROS)
#define TEST(...) RUNNER_DETAIL_TEST(sizeof("TEST"), #__VA_ARGS__, RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_FIRST(__VA_ARGS__)))
#define BENCH(...)                                                             \
    RUNNER_DETAIL_BENCH(sizeof("BENCH"), #__VA_ARGS__, RUNNER_DETAIL_SECOND(__VA_ARGS__), \
                        RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))
#endif
