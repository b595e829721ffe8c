// The threads tests run on: their stack, name and capture buffer, seen from
// a test run through the engine and from start_worker_thread itself.
#include "run/worker_thread.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "model/model.hpp"
#include "platform/platform.hpp"
#include "run/engine.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"
#include "run/thread.hpp"

namespace runner {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Uses about `depth` KiB of stack: every level keeps a 1 KiB frame alive
// until the levels below it have returned.
std::size_t recurse(std::size_t depth);
std::size_t (*volatile recurse_through)(std::size_t) = &recurse;

std::size_t recurse(std::size_t depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth & 0x7F);
    frame[sizeof frame - 1] = 1;
    if (depth == 0) return static_cast<std::size_t>(frame[0]);
    return recurse_through(depth - 1) + static_cast<std::size_t>(frame[sizeof frame - 1]);
}

TestCase make_test(const char* name, std::function<TestResult()> body) {
    TestCase test;
    test.descriptor.name = CaseName::static_name(name);
    test.descriptor.kind = TestKind::Unit;
    test.function = OwnedTest{std::move(body)};
    return test;
}

// Runs the tests with one thread per test (serial loop) and returns their
// records in order.
std::vector<FinishedTest> run(std::vector<TestCase> tests, std::size_t threads = 1) {
    RunOptions options;
    options.test_threads = threads;
    std::vector<FinishedTest> finished;
    const EmitFn emit = [&](const RunEvent& event) {
        if (const auto* f = std::get_if<TestFinished>(&event)) finished.push_back(f->completed);
        return IoStatus::ok();
    };
    EXPECT_TRUE(execute_tests(options, std::move(tests), emit).is_ok());
    return finished;
}

// The first test of the program that starts threads: the C library may give
// a new thread the cached, larger stack of a thread that has ended.
TEST(WorkerThread, ATestRunsOnTheDefaultStackSize) {
    std::optional<std::size_t> seen;
    std::vector<TestCase> tests;
    tests.push_back(make_test("measures_its_stack", [&] {
        seen = platform::current_thread_stack_size();
        return TestResult::success();
    }));
    const std::vector<FinishedTest> finished = run(std::move(tests));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome.kind, TestOutcome::Kind::Ok);
    ASSERT_TRUE(seen.has_value());
    EXPECT_GE(*seen, platform::default_thread_stack_size() - 64 * 1024);
    EXPECT_LE(*seen, platform::default_thread_stack_size() + 256 * 1024);
}

TEST(WorkerThread, ATestHasRoomForAMebibyteOfFrames) {
    std::size_t result = 0;
    std::vector<TestCase> tests;
    tests.push_back(make_test("deep", [&] {
        result = recurse(1024);
        return TestResult::success();
    }));
    for (const std::size_t threads : {1u, 2u}) {
        const std::vector<FinishedTest> finished = run(tests, threads);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].outcome.kind, TestOutcome::Kind::Ok) << threads << " thread(s)";
        EXPECT_EQ(result, kMiB / 1024);
        result = 0;
    }
}

TEST(WorkerThread, IsNamedAndBeginsWithTheStartersBuffer) {
    install_thread_start_hook();
    auto buffer = std::make_shared<CaptureBuffer>();
    SharedCapture previous = set_capture(buffer);
    std::string name_seen;
    platform::Result<platform::Thread> thread = start_worker_thread("worker name", [&] {
        name_seen = current_thread_name();
        print_out("from the worker\n");
    });
    set_capture(previous);
    ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
    thread.value().join();
    EXPECT_EQ(name_seen, "worker name");
    EXPECT_EQ(buffer->contents(), "from the worker\n");
}

TEST(WorkerThread, WithoutANameTheThreadIsUnnamed) {
    std::string name_seen;
    platform::Result<platform::Thread> thread =
        start_worker_thread("", [&] { name_seen = current_thread_name(); });
    ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
    thread.value().join();
    EXPECT_EQ(name_seen, "<unnamed>");
}

}  // namespace
}  // namespace runner
