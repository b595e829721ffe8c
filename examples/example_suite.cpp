// An example suite on the runner, as a user of the Bazel build writes one
// (examples/BUILD.bazel): nothing but declarations, run by the ready-made
// main of //runner:runner_main. Every test passes or is ignored, so the
// suite is green; with `shard_count` each shard runs its own part of it.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/fixture.hpp"
#include "runner/table.hpp"
#include "runner/test.hpp"

namespace {

std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

struct Reversal {
    const char* name;
    const char* text;
    const char* expected;
};

// A fresh list of words for each test that uses it.
struct Words {
    std::vector<std::string> words{"alpha", "beta", "gamma"};
};

}  // namespace

// One test per case: text::reversals::ascii, text::reversals::palindrome, ...
TEST_TABLE(text::reversals, (Reversal{"ascii", "abc", "cba"}, Reversal{"palindrome", "level", "level"},
                             Reversal{"one_letter", "x", "x"})) {
    CHECK_EQ(reversed(c.text), c.expected);
}

TEST_F(Words, reversing_twice_restores) {
    for (const std::string& word : words) CHECK_EQ(reversed(reversed(word)), word);
}

TEST_F(Words, are_not_empty) {
    words.push_back("delta");  // changes this test's copy only
    for (const std::string& word : words) CHECK(!word.empty());
}

// Skipped at run time when what it needs is not there.
TEST(environment::reads_the_data_folder) {
    if (std::getenv("EXAMPLE_SUITE_DATA") == nullptr) SKIP("EXAMPLE_SUITE_DATA is not set");
    CHECK(std::string(std::getenv("EXAMPLE_SUITE_DATA")).size() > 0);
}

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
