// The registry of declared tests and the entry that runs them.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "authoring/check.hpp"
#include "cli/joined.hpp"
#include "platform/platform.hpp"
#include "console/entry.hpp"
#include "runner/entry.hpp"
#include "model/stable_order.hpp"
#include "run/failure.hpp"
#include "runner/fixture.hpp"
#include "runner/table.hpp"
#include "runner/test.hpp"

namespace runner {

namespace {

// Collects test cases declared through registration objects into one process-wide registry,
// turning each declaration's text and markers into a TestCase with a name, a source span and
// flags. The registry is guarded by a mutex because registrations come from static initialisers
// and are read again later. Before a run the cases are copied out, stably sorted by the bytes of
// their names and checked for empty or duplicate names. Any such problem is written out and the
// suite ends with this status, 101, without running; a failure that escapes the entry gives the
// same status.
constexpr int kFailureStatus = 101;

// Filled while the program starts (from static initialisers of any
// translation unit, hence built on first use) and never destroyed, so that
// names handed out as static text stay valid until the process ends.
// A test's name, kept where it never moves; the names form a list from the
// latest one back.
struct KeptName {
    // Points to the name kept just before this one, or null for the first, so every node stays
    // reachable from Registry::names.
    const KeptName* earlier;
    std::string text;
};

struct Registry {
    std::mutex mutex;
    std::vector<TestCase> tests;
    // Head of the kept-name chain; declared_case puts each new name at the front while holding the
    // mutex.
    const KeptName* names = nullptr;
};

Registry& registry() {
    // A function-local static is set up on the first call even when that call comes from a static
    // initialiser in another translation unit, so registrations never see an unbuilt registry.
    static Registry* instance = new Registry;
    return *instance;
}

// The same six characters std::isspace accepts in the "C" locale, tested by plain comparison so
// the current locale and the signedness of char play no part.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Appends "path:line:column" of where `d` was declared.
void append_position(std::string& out, const TestDescriptor& d) {
    // For source_path "a.cpp", start_line 3 and start_col 6 this appends "a.cpp:3:6".
    append_joined(out, {d.source_path, ":", DecimalDigits(d.start_line), ":", DecimalDigits(d.start_col)});
}

// Strips that whitespace set from both ends; an empty or all-space view comes back empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// `name` is the test's whole name; its first `span` bytes are what the
// position's columns cover.
TestCase declared_case(const detail::Declaration& declaration, TestFunction function, detail::MarkerList markers,
                       std::string_view name, std::size_t span) {
    TestCase test;
    {
        Registry& r = registry();
        // The name is copied into a kept node under the lock, so the text given to static_name
        // outlives `name`, which may be a local std::string as in register_table_case.
        std::lock_guard<std::mutex> lock(r.mutex);
        r.names = new KeptName{r.names, std::string(name)};
        test.descriptor.name = CaseName::static_name(r.names->text.c_str());
    }
    // The path is made relative to declaration.root; the test file expects
    // "runner/authoring/registry_test.cpp".
    test.descriptor.source_path = std::string(project_relative_path(declaration.where.file, declaration.root));
    test.descriptor.start_line = declaration.where.line;
    // The column points at the name's first byte: for "RUNNER_TEST(registry::plain)" the tests
    // expect 13, the column right after "RUNNER_TEST(".
    test.descriptor.start_col = declaration.where.column + declaration.name_offset;
    test.descriptor.end_line = test.descriptor.start_line;
    // end_col - start_col equals span, so for "registry::plain" with a span of its full length the
    // difference is 15.
    test.descriptor.end_col = test.descriptor.start_col + span;
    test.descriptor.kind = TestKind::Unit;
    // Markers apply in order and each kind assigns its field, so a later marker of the same kind
    // wins; Exits after EndsProcess leaves an Exit ending.
    for (std::size_t i = 0; i < markers.count; ++i) {
        const Marker& marker = markers.items[i];
        switch (marker.kind) {
            case Marker::Kind::None:
                break;
            case Marker::Kind::Ignore:
                test.descriptor.ignore = true;
                // A marker without text leaves the message as nullopt, which the tests tell apart
                // from a given reason.
                test.descriptor.ignore_message = marker.text != nullptr
                                                     ? std::optional<std::string>(marker.text)
                                                     : std::nullopt;
                break;
            case Marker::Kind::ShouldFail:
                test.descriptor.panic_expectation = marker.text != nullptr
                                                        ? PanicExpectation::expected_with_text(marker.text)
                                                        : PanicExpectation::expected();
                break;
            case Marker::Kind::Isolated:
                test.descriptor.isolated = true;
                break;
            case Marker::Kind::Timeout:
                // Zero or negative numbers leave timeout_seconds as the descriptor had it.
                if (marker.number > 0) test.descriptor.timeout_seconds = marker.number;
                break;
            case Marker::Kind::Exclusive:
                // A null text becomes an empty string, so exclusive is set whenever this marker
                // appears.
                test.descriptor.exclusive = std::string(marker.text != nullptr ? marker.text : "");
                break;
            case Marker::Kind::Serial:
                test.descriptor.serial = true;
                break;
            case Marker::Kind::EndsProcess:
                test.descriptor.expected_ending = ProcessEnding{ProcessEnding::Kind::Any, 0};
                break;
            case Marker::Kind::Aborts:
                test.descriptor.expected_ending = ProcessEnding{ProcessEnding::Kind::Abort, 0};
                break;
            case Marker::Kind::Exits:
                // Only Exit carries marker.number, narrowed to int, as the expected code; Any and
                // Abort store 0.
                test.descriptor.expected_ending = ProcessEnding{ProcessEnding::Kind::Exit, static_cast<int>(marker.number)};
                break;
        }
    }
    test.function = std::move(function);
    return test;
}

// Appends "at A", "at A and at B", "at A, at B and at C" for the tests
// from `begin` up to `end`.
void append_positions(std::string& out, const TestCase* begin, const TestCase* end) {
    for (const TestCase* test = begin; test != end; ++test) {
        // No separator before the first; " and " before the last and ", " otherwise, so three
        // tests give "at A, at B and at C".
        if (test != begin) out += test + 1 == end ? " and " : ", ";
        out += "at ";
        append_position(out, test->descriptor);
    }
}

}  // namespace

namespace detail {

// Only the first comma counts, so "a::b, IGNORE(\"x, y\")" gives "a::b"; with no comma find
// returns npos and substr keeps the whole text. " , IGNORE" yields an empty name, which
// order_registered_tests reports later.
std::string_view declared_name(std::string_view declaration_text) {
    std::string_view name = declaration_text.substr(0, declaration_text.find(','));
    while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    return name;
}

Registration::Registration(const Declaration& declaration, void (*body)(), MarkerList markers) {
    const std::string_view name = declared_name(declaration.text);
    // A plain test's span is the whole trimmed name.
    register_test(declared_case(declaration, PlainTest{TestFn::from_body(body)}, markers, name, name.size()));
}

Registration::Registration(const Declaration& declaration, void (*body)(BenchContext&), MarkerList markers) {
    const std::string_view name = declared_name(declaration.text);
    // The benchmark's context parameter comes after the first comma, so "bench, handle" still
    // yields the name "bench".
    register_test(declared_case(declaration, PlainBench{BenchFn::from_body(body)}, markers, name, name.size()));
}

void register_table_case(const Declaration& declaration, void (*body)(), MarkerList markers,
                         std::string_view case_name) {
    const std::string_view table = declared_name(declaration.text);
    const std::string name = std::string(table) + "::" + std::string(case_name);
    // The name is "table::case" but the span covers only the table part: table "t" with case "c"
    // gives name "t::c" and a span of 1.
    register_test(declared_case(declaration, PlainTest{TestFn::from_body(body)}, markers, name, table.size()));
}

void register_fixture_test(const Declaration& declaration, void (*body)(), MarkerList markers) {
    // "Fixture, name, markers...": the fixture and the name, joined by "::".
    const std::string_view text = declaration.text;
    const std::size_t first_comma = text.find(',');
    const std::string_view fixture = trimmed(text.substr(0, first_comma));
    std::string_view rest = first_comma == std::string_view::npos ? std::string_view{} : text.substr(first_comma + 1);
    const std::size_t second_comma = rest.find(',');
    const std::string_view test = trimmed(rest.substr(0, second_comma));
    const std::string name = std::string(fixture) + "::" + std::string(test);
    // The columns cover the text from the fixture to the end of the name.
    const std::size_t span = static_cast<std::size_t>((test.data() + test.size()) - fixture.data());
    register_test(declared_case(declaration, PlainTest{TestFn::from_body(body)}, markers, name, span));
}

}  // namespace detail

// No duplicate check happens here; duplicates are found later by order_registered_tests.
void register_test(TestCase test) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.tests.push_back(std::move(test));
}

std::vector<TestCase> registered_tests() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Returns a copy made under the lock, so callers may sort or move it without holding the
    // mutex.
    return r.tests;
}

OrderedTests order_registered_tests(std::vector<TestCase> tests) {
    OrderedTests ordered;
    // std::string_view compares bytes as unsigned values, like memcmp.
    stable_sort_items(tests, [](const TestCase& a, const TestCase& b) {
        return a.descriptor.name.text() < b.descriptor.name.text();
    });
    // Each pass handles one run of equal names, tests[i] up to tests[end], then jumps past it.
    for (std::size_t i = 0; i < tests.size();) {
        std::size_t end = i + 1;
        while (end < tests.size() && tests[end].descriptor.name.text() == tests[i].descriptor.name.text()) ++end;
        const std::string_view name = tests[i].descriptor.name.text();
        // Empty names are reported one line per test instead of as a duplicate group.
        if (name.empty()) {
            for (std::size_t k = i; k < end; ++k) {
                ordered.error += "error: a test declared at ";
                append_position(ordered.error, tests[k].descriptor);
                ordered.error += " has no name\n";
            }
        } else if (end - i > 1) {
            append_joined(ordered.error, {"error: duplicate test name `", name, "`, declared "});
            append_positions(ordered.error, tests.data() + i, tests.data() + end);
            ordered.error += '\n';
        }
        i = end;
    }
    // Cases are handed over only without errors; otherwise ordered.tests stays empty.
    if (ordered.error.empty()) ordered.tests = std::move(tests);
    return ordered;
}

int registered_suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                                 std::optional<Settings> settings, const SuiteEnvironment& env) {
    // Names are checked before the arguments are handed on, so a refusal returns 101 without
    // parsing anything.
    OrderedTests ordered = order_registered_tests(std::move(tests));
    if (!ordered.error.empty()) {
        env.write_error(ordered.error);
        return kFailureStatus;
    }
    return suite_exit_status(arguments, std::move(ordered.tests), settings, env);
}

namespace {

int run_registered(std::optional<Settings> settings) {
    prepare_entry_thread();
    // As run_static_suite: a failure signal escaping from here has written
    // its report; the status is then the failure status.
    int status = kFailureStatus;
    // The lambda writes status only after run_suite returns, so an early return on refused names
    // keeps 101.
    const std::optional<FailurePayload> failure = catch_failure([&] {
        IoResult<std::vector<std::string>> arguments = platform::process_arguments();
        if (!arguments.is_ok()) fail("invalid process argument: " + arguments.error().diagnostic());
        OrderedTests ordered = order_registered_tests(registered_tests());
        if (!ordered.error.empty()) {
            SuiteEnvironment::process().write_error(ordered.error);
            return;
        }
        status = run_suite(arguments.value(), std::move(ordered.tests), settings);
    });
    // A caught failure forces 101 even if status was already set.
    if (failure) status = kFailureStatus;
    return status;
}

}  // namespace

int run_registered_suite() { return run_registered(std::nullopt); }

int run_registered_suite(const Settings& settings) { return run_registered(settings); }

}  // namespace runner
