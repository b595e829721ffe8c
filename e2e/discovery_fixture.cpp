// A fixture suite for the end-to-end check of brevoll_discover_tests
// (e2e/discovery_e2e.cmake): names with every character that means
// something to CMake, CTest or a command line, every kind of entry, and
// stray lines on standard output before the runner writes anything.
//
//   --help                              fails: a name that looks like an
//                                       option still runs its test
//   a plain name with spaces            passes
//   bench::measure                      a benchmark (label bench)
//   brackets [x] ]] ]=] [[              passes
//   fails::on_purpose                   fails: the only failing CTest test
//   ignored::no_reason                  ignored (DISABLED)
//   ignored::with_reason                ignored with "needs a printer" (DISABLED)
//   quote"back\slash$dollar;semi#hash   passes
//   should_fail::and_does               expects a failure and gets it (passes)
//   unicode::smörgås                    passes
//
// DISCOVERY_FIXTURE_MODE changes what a listing looks like:
//   "unfinished"  a discovery start and one test, then the program ends (0)
//   "broken"      the program ends with status 3 before listing anything
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "runner/bench.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"

namespace {

using runner::TestResult;

TestResult passes() { return TestResult::success(); }

TestResult fails() { runner::fail("failing on purpose"); }

TestResult measure(runner::BenchContext& bench) {
    int counter = 0;
    bench.measure([&] {
        ++counter;
        runner::black_box(counter);
    });
    return TestResult::success();
}

runner::TestCase make(const char* name, std::size_t line, runner::TestFunction function) {
    runner::TestDescriptor d;
    d.name = runner::CaseName::static_name(name);
    d.source_path = "e2e/discovery_fixture.cpp";
    d.start_line = line;
    d.start_col = 1;
    d.end_line = line;
    d.end_col = 2;
    d.kind = runner::TestKind::Unit;
    return runner::TestCase{d, std::move(function)};
}

runner::TestCase ignored(runner::TestCase test, std::optional<std::string_view> reason) {
    test.descriptor.ignore = true;
    test.descriptor.ignore_message = reason;
    return test;
}

runner::TestCase should_fail(runner::TestCase test) {
    test.descriptor.panic_expectation = runner::PanicExpectation::expected();
    return test;
}

// In byte order of the names, as a listing shows them.
const runner::TestCase kTests[] = {
    make("--help", 10, runner::PlainTest{&fails}),
    make("a plain name with spaces", 1, runner::PlainTest{&passes}),
    make("bench::measure", 2, runner::PlainBench{&measure}),
    make("brackets [x] ]] ]=] [[", 3, runner::PlainTest{&passes}),
    make("fails::on_purpose", 4, runner::PlainTest{&fails}),
    ignored(make("ignored::no_reason", 5, runner::PlainTest{&passes}), std::nullopt),
    ignored(make("ignored::with_reason", 6, runner::PlainTest{&passes}), "needs a printer"),
    make("quote\"back\\slash$dollar;semi#hash", 7, runner::PlainTest{&passes}),
    should_fail(make("should_fail::and_does", 8, runner::PlainTest{&fails})),
    make("unicode::sm\xc3\xb6rg\xc3\xa5s", 9, runner::PlainTest{&passes}),
};

}  // namespace

int main() {
    // What a program may print before its tests are listed: plain text,
    // JSON that is not part of a listing, broken JSON, a line ending in a
    // backslash, list separators and brackets.
    std::cout << "starting up\n"
              << "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"stray\", \"ignore\": false }\n"
              << "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 10 }\n"
              << "{ \"type\": \n"
              << "ends in a backslash \\\n"
              << "a;b [c] ]] \\; [[\n"
              << std::flush;

    const std::optional<std::string> mode = platform::get_env("DISCOVERY_FIXTURE_MODE");
    if (mode == "broken") return 3;
    if (mode == "unfinished") {
        std::cout << "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
                  << "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"lonely\", \"ignore\": false }\n"
                  << std::flush;
        return 0;
    }

    std::vector<const runner::TestCase*> table;
    for (const runner::TestCase& test : kTests) table.push_back(&test);
    return runner::run_static_suite(table.data(), table.size());
}
