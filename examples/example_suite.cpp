// An example suite on the runner, as a user of the Bazel build writes one
// (examples/BUILD.bazel): nothing but declarations, run by the ready-made
// main of //runner:runner_main. Every test passes or is ignored, so the
// suite is green; with `shard_count` each shard runs its own part of it.
#include <string>
#include <string_view>
#include <vector>

#include "runner/test.hpp"

namespace {

std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

}  // namespace

TEST(arith::adds) { CHECK_EQ(2 + 2, 4); }

TEST(arith::multiplies) { CHECK_EQ(6 * 7, 42); }

TEST(arith::divides_with_remainder) {
    CHECK_EQ(17 / 5, 3);
    CHECK_EQ(17 % 5, 2);
}

TEST(text::reverses_text) { CHECK_EQ(reversed("abc"), "cba"); }

TEST(text::reverses_empty_text) { CHECK(reversed("").empty()); }

TEST(output::prints_and_passes) { runner::print_out("captured, shown only with --show-output\n"); }

TEST(threads::helper_thread_sums) {
    long sum = 0;
    runner::Thread helper = runner::start_thread("summer", [&sum] {
        for (int i = 1; i <= 100; ++i) sum += i;
    });
    helper.join();
    CHECK_EQ(sum, 5050);
}

TEST(bounds::rejects_out_of_range, SHOULD_FAIL("out of range")) {
    const std::vector<int> values{1, 2, 3};
    CHECK_LT(3u, values.size()) << "index 3 is out of range";
}

TEST(bounds::not_here, IGNORE("shows an ignored test")) { runner::fail("an ignored test does not run"); }

BENCH(bytes::sums_a_buffer, bench) {
    const std::vector<unsigned char> data(256, 3);
    bench.bytes_per_iteration = data.size();
    bench.measure([&] {
        unsigned total = 0;
        for (unsigned char c : data) total += c;
        runner::black_box(total);
    });
}
