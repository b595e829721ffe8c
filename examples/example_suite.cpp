// An example suite on the runner, as a user of the Bazel build writes one
// (examples/BUILD.bazel): a table of tests handed to the static entry. Every
// test passes or is ignored, so the suite is green; with `shard_count` each
// shard runs its own part of the table.
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/bench.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/model.hpp"
#include "runner/thread.hpp"

namespace {

using runner::TestResult;

TestResult check(bool condition, std::string_view what) {
    if (!condition) runner::fail("check failed: " + std::string(what));
    return TestResult::success();
}

std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

TestResult adds() { return check(2 + 2 == 4, "2 + 2 == 4"); }
TestResult multiplies() { return check(6 * 7 == 42, "6 * 7 == 42"); }
TestResult divides_with_remainder() { return check(17 / 5 == 3 && 17 % 5 == 2, "17 = 3 * 5 + 2"); }
TestResult reverses_text() { return check(reversed("abc") == "cba", "reversed(\"abc\") == \"cba\""); }
TestResult reverses_empty_text() { return check(reversed("").empty(), "reversed(\"\") is empty"); }

TestResult prints_and_passes() {
    runner::print_out("captured, shown only with --show-output\n");
    return TestResult::success();
}

TestResult helper_thread_sums() {
    long sum = 0;
    std::thread helper = runner::start_thread("summer", [&sum] {
        for (int i = 1; i <= 100; ++i) sum += i;
    });
    helper.join();
    return check(sum == 5050, "1 + ... + 100 == 5050");
}

TestResult rejects_out_of_range() {
    std::vector<int> values{1, 2, 3};
    if (values.size() <= 3) runner::fail("index 3 is out of range");
    return TestResult::success();
}

TestResult not_here() { return TestResult::failure("an ignored test does not run"); }

TestResult sums_a_buffer(runner::BenchContext& bench) {
    std::vector<unsigned char> data(256, 3);
    bench.bytes_per_iteration = data.size();
    bench.measure([&] {
        unsigned total = 0;
        for (unsigned char c : data) total += c;
        runner::black_box(total);
    });
    return TestResult::success();
}

runner::TestCase make(const char* name, std::size_t line, runner::TestFunction function) {
    runner::TestDescriptor d;
    d.name = runner::CaseName::static_name(name);
    d.source_path = "examples/example_suite.cpp";
    d.start_line = line;
    d.start_col = 1;
    d.end_line = line;
    d.end_col = 1 + std::string_view(name).size();
    d.kind = runner::TestKind::Unit;
    return runner::TestCase{d, std::move(function)};
}

const runner::TestCase kAdds = make("arith::adds", 29, runner::PlainTest{&adds});
const runner::TestCase kDivides = make("arith::divides_with_remainder", 31, runner::PlainTest{&divides_with_remainder});
const runner::TestCase kMultiplies = make("arith::multiplies", 30, runner::PlainTest{&multiplies});
const runner::TestCase kRejects = [] {
    runner::TestCase c = make("bounds::rejects_out_of_range", 49, runner::PlainTest{&rejects_out_of_range});
    c.descriptor.panic_expectation = runner::PanicExpectation::expected_with_text("out of range");
    return c;
}();
const runner::TestCase kNotHere = [] {
    runner::TestCase c = make("bounds::not_here", 55, runner::PlainTest{&not_here});
    c.descriptor.ignore = true;
    c.descriptor.ignore_message = "shows an ignored test";
    return c;
}();
const runner::TestCase kSums = make("bytes::sums_a_buffer", 57, runner::PlainBench{&sums_a_buffer});
const runner::TestCase kPrints = make("output::prints_and_passes", 35, runner::PlainTest{&prints_and_passes});
const runner::TestCase kReversesEmpty = make("text::reverses_empty_text", 33, runner::PlainTest{&reverses_empty_text});
const runner::TestCase kReverses = make("text::reverses_text", 32, runner::PlainTest{&reverses_text});
const runner::TestCase kHelper = make("threads::helper_thread_sums", 40, runner::PlainTest{&helper_thread_sums});

const runner::TestCase* const kTable[] = {&kAdds,  &kDivides, &kMultiplies,    &kNotHere,  &kRejects,
                                          &kSums,  &kPrints,  &kReversesEmpty, &kReverses, &kHelper};

}  // namespace

int main() {
    runner::run_static_suite(kTable, sizeof kTable / sizeof kTable[0]);
    return 0;
}
