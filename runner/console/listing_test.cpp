/*
 * Tests list_tests by sending each listing into a MemorySink, so the exact text, the number of
 * flushes and the point where writing fails can be checked without standard output. test_case and
 * bench_case build plain tests and benchmarks, and table() gives three tests, a, b and c. The
 * tests cover the formats, the JSON counts, the ignored modes, empty selections, the log file and
 * errors from the sink or the log file.
 */
#include "console/listing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/memory_sink.hpp"

namespace runner {
namespace {

TestResult pass() { return TestResult::success(); }
TestResult bench_body(BenchContext&) { return TestResult::success(); }

TestCase test_case(const char* name, bool ignore = false) {
    TestCase c{TestDescriptor{}, PlainTest{&pass}};
    c.descriptor.name = CaseName::static_name(name);
    c.descriptor.ignore = ignore;
    c.descriptor.source_path = "tests\\x";
    return c;
}

TestCase bench_case(const char* name) {
    TestCase c{TestDescriptor{}, PlainBench{&bench_body}};
    c.descriptor.name = CaseName::static_name(name);
    return c;
}

struct Listing {
    // list_tests takes ownership of the view, which it destroys along with the formatter, while
    // memory stays here, so the text can still be read afterwards.
    IoStatus run(const RunOptions& options, std::vector<TestCase> cases) {
        return list_tests(options, std::move(cases), std::make_unique<MemorySinkView>(memory));
    }
    MemorySink memory{true};
    MemorySink* sink = &memory;
};

std::vector<TestCase> table() { return {test_case("a"), test_case("b"), test_case("c")}; }

TEST(ListTests, PrettyListing) {
    Listing l;
    ASSERT_TRUE(l.run(RunOptions{}, table()).is_ok());
    // Each name is followed by its kind, then a blank line and the counts.
    EXPECT_EQ(l.sink->text(), "a: test\nb: test\nc: test\n\n3 tests, 0 benchmarks\n");
}

TEST(ListTests, FormatsOfTheListing) {
    struct Case {
        ReportFormat format;
        const char* text;
    };
    const Case cases[] = {
        {ReportFormat::Pretty, "a: test\nb: test\nc: test\n\n3 tests, 0 benchmarks\n"},
        // The JUnit report has no listing: the pretty one stands in.
        {ReportFormat::Junit, "a: test\nb: test\nc: test\n\n3 tests, 0 benchmarks\n"},
        {ReportFormat::Terse, "a: test\nb: test\nc: test\n"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.format = c.format;
        Listing l;
        ASSERT_TRUE(l.run(options, table()).is_ok());
        EXPECT_EQ(l.sink->text(), c.text);
    }
}

TEST(ListTests, JsonListingCountsTestsBenchmarksAndIgnored) {
    RunOptions options;
    options.format = ReportFormat::Json;
    Listing l;
    // b, being ignored, still counts as a test, so the counts are tests 2 (a and b), benchmarks 1
    // (m), total 3 and ignored 1.
    ASSERT_TRUE(l.run(options, {test_case("a"), test_case("b", true), bench_case("m")}).is_ok());
    const std::string& text = l.sink->text();
    EXPECT_EQ(text.rfind("{ \"type\": \"suite\", \"event\": \"discovery\" }\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"m\""), std::string::npos);
    EXPECT_NE(text.find("{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 1, "
                        "\"total\": 3, \"ignored\": 1 }\n"),
              std::string::npos)
        << text;
    // The JSON report never flushes by itself; the listing flushes at its end.
    EXPECT_GE(l.sink->flushes(), 1u);
}

TEST(ListTests, IncludeIgnoredListsButDoesNotCountAsIgnored) {
    RunOptions options;
    options.format = ReportFormat::Json;
    options.ignored_mode = IgnoredMode::IncludeIgnored;
    Listing l;
    ASSERT_TRUE(l.run(options, {test_case("a"), test_case("b", true)}).is_ok());
    // In IncludeIgnored mode b is listed with ignore false, so the ignored count stays at 0.
    EXPECT_NE(l.sink->text().find("\"name\": \"b\", \"ignore\": false"), std::string::npos) << l.sink->text();
    EXPECT_NE(l.sink->text().find("\"tests\": 2, \"benchmarks\": 0, \"total\": 2, \"ignored\": 0 }"),
              std::string::npos);
}

TEST(ListTests, EmptySelections) {
    {
        RunOptions options;
        options.ignored_mode = IgnoredMode::OnlyIgnored;
        Listing l;
        ASSERT_TRUE(l.run(options, table()).is_ok());
        // Nothing is selected, so only the summary line remains, with no blank line before it.
        EXPECT_EQ(l.sink->text(), "0 tests, 0 benchmarks\n");
    }
    {
        RunOptions options;
        options.filters = {"nothing-matches"};
        Listing l;
        ASSERT_TRUE(l.run(options, table()).is_ok());
        EXPECT_EQ(l.sink->text(), "0 tests, 0 benchmarks\n");
    }
}

TEST(ListTests, BenchmarksKeepTheirKindWithoutBenchMode) {
    RunOptions options;
    options.filters = {"m"};
    Listing l;
    ASSERT_TRUE(l.run(options, {test_case("a"), bench_case("m")}).is_ok());
    // No colour and no padding in a listing, even on a terminal.
    EXPECT_EQ(l.sink->text(), "m: benchmark\n\n0 tests, 1 benchmark\n");
}

TEST(ListTests, LogFileGetsOneLinePerListedTest) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    RunOptions options;
    options.logfile = platform::join_path(dir.value().path(), "list.log");
    // The old contents must be replaced, not appended to.
    ASSERT_TRUE(platform::write_file(*options.logfile, "old contents that must go\n").is_ok());
    Listing l;
    ASSERT_TRUE(l.run(options, {test_case("a"), bench_case("m")}).is_ok());
    IoResult<std::string> log = platform::read_file(*options.logfile);
    ASSERT_TRUE(log.is_ok());
    // One "{kind} {name}" line per listed case.
    EXPECT_EQ(log.value(), "test a\nbenchmark m\n");
}

TEST(ListTests, LogFileThatCannotBeCreatedEndsBeforeAnyOutput) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    RunOptions options;
    options.logfile = platform::join_path(platform::join_path(dir.value().path(), "missing"), "list.log");
    Listing l;
    const IoStatus status = l.run(options, table());
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(status.error().kind, platform::ErrorKind::NotFound);
    // The log file is opened before discovery starts, so when its folder is missing nothing
    // reaches the sink.
    EXPECT_EQ(l.sink->text(), "");
}

TEST(ListTests, SinkErrorIsReturned) {
    Listing l;
    l.memory.fail_after(1);
    // As its StorageFull error and the text "a: test\n" show, the sink accepts one write and fails
    // on the next, and the listing stops at that first error.
    const IoStatus status = l.run(RunOptions{}, table());
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(status.error().kind, platform::ErrorKind::StorageFull);
    EXPECT_EQ(l.sink->text(), "a: test\n");
}

}  // namespace
}  // namespace runner
