// The suite of the strutil example: every declaration form and every check.
// Built with the ready-made main (brevoll::runner_main), it is nothing but
// declarations; brevoll_discover_tests makes each one a CTest test.
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/test.hpp"
#include "strutil/strutil.hpp"

using strutil::count;
using strutil::join;
using strutil::parse_int;
using strutil::replace_all;
using strutil::split;
using strutil::to_upper;
using strutil::trim;

TEST(count::non_overlapping) {
    CHECK_EQ(count("aaaa", "aa"), 2);
    CHECK_EQ(count("abc", ""), 0);
}

TEST(join::undoes_split) {
    const std::string line = "name,,age,";
    CHECK_EQ(join(split(line, ','), ","), line);
}

TEST(parse_int::bounds) {
    CHECK_EQ(parse_int("2147483647"), INT_MAX);
    CHECK_EQ(parse_int("-2147483648"), INT_MIN);
    CHECK_THROWS_AS(parse_int("2147483648"), std::out_of_range);
}

// An exception that escapes a test fails it; SHOULD_FAIL turns that around.
TEST(parse_int::garbage_escapes, SHOULD_FAIL) { (void)parse_int("12a"); }

// With a text, the failure must also say it.
TEST(parse_int::overflow_is_named, SHOULD_FAIL("does not fit an int")) { (void)parse_int("99999999999"); }

TEST(parse_int::rejects_garbage) {
    // Non-fatal: one run shows every input that is not refused.
    for (const char* text : {"", " 1", "+", "1 ", "0x1"}) {
        CONTEXT("input: \"" << text << "\"");
        EXPECT_THROWS_AS(parse_int(text), std::invalid_argument);
    }
}

TEST(parse_int::signs) {
    CHECK_EQ(parse_int("+7"), 7);
    CHECK(parse_int("-7") < 0);
    CHECK_GT(parse_int("7"), 0);
}

TEST(replace_all::empty_pattern_throws) { CHECK_THROWS_AS(replace_all("abc", "", "x"), std::invalid_argument); }

TEST(replace_all::left_to_right_without_overlap) {
    CHECK_EQ(replace_all("aaa", "aa", "b"), "ba");
    CHECK_NE(replace_all("abc", "b", "B"), "abc");
}

TEST(split::empty_text_is_one_field) { CHECK_EQ(split("", ',').size(), 1); }

// IGNORE: skipped unless asked for (--ignored, --include-ignored).
TEST(split::huge_input, IGNORE) {
    const std::string text(10'000'000, ',');
    CHECK_EQ(split(text, ',').size(), 10'000'001);
}

TEST(split::keeps_empty_fields) {
    const std::vector<std::string> fields = split("a,,b", ',');
    CHECK_EQ(fields, (std::vector<std::string>{"a", "", "b"}));
    CHECK(fields[1].empty()) << "the middle field is \"" << fields[1] << "\"";
}

TEST(to_upper::ascii_only) { CHECK_EQ(to_upper("abc-XYZ 1"), "ABC-XYZ 1"); }

// IGNORE with a reason, shown in the reports.
TEST(to_upper::non_ascii, IGNORE("UTF-8 case mapping is not implemented")) {
    CHECK_EQ(to_upper("sm\xc3\xb6rg\xc3\xa5s"), "SM\xc3\x96RG\xc3\x85S");
}

TEST(trim::both_ends) {
    CHECK_EQ(trim("  a b\t\n"), "a b");
    CHECK_LE(trim(" x ").size(), 1);
    CHECK_GE(trim("xy").size(), 2);
}

TEST(trim::only_spaces) { CHECK(trim(" \t\r\n").empty()); }

// Benchmarks: `--bench` measures them; in a test run they run once.
BENCH(bench::split_csv, handle) {
    const std::string line = "id,name,street,city,zip,country,phone,mail";
    handle.measure([&] { runner::black_box(split(line, ',')); });
}

BENCH(bench::to_upper_1k, handle) {
    const std::string text(1024, 'x');
    handle.bytes_per_iteration = text.size();
    handle.measure([&] { runner::black_box(to_upper(text)); });
}
