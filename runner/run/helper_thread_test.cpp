// Helper threads of a test (runner::start_thread): a failure ends the helper
// only, join() raises it again, and a failure nobody raised again still fails
// the test whose body started the helper.
#include "run/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "model/model.hpp"
#include "run/channel.hpp"
#include "run/in_process.hpp"
#include "run/thread_start.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

std::string text_of(const std::optional<FailurePayload>& payload) {
    if (!payload) return "<none>";
    return std::string(payload_text(*payload).value_or("<not text>"));
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // Searching again from at + 1 also counts overlapping matches: "aaa" with "aa" finds positions
    // 0 and 1, giving 2.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Runs `body` with a fresh capture buffer that helpers inherit; returns what
// was captured.
std::string captured(const std::function<void()>& body) {
    // Installed before the body runs, so any helper the body starts picks up the buffer set just
    // below.
    install_thread_start_hook();
    auto buffer = std::make_shared<CaptureBuffer>();
    SharedCapture previous = set_capture(buffer);
    body();
    // Restores the earlier capture, so later code writes wherever it did before.
    set_capture(std::move(previous));
    return buffer->contents();
}

TEST(HelperThread, JoinRaisesTheHelpersFailureAgainWithoutASecondReport) {
    std::optional<std::string> raised;
    const std::string output = captured([&] {
        Thread helper = start_thread("helper", [] { fail("helper broke"); });
        try {
            helper.join();
        } catch (const FailureSignal& signal) {
            raised = std::string(payload_text(signal.payload()).value_or(""));
        }
        // Even though join re-raised the failure, it has used up the thread, and the handle is no
        // longer joinable.
        EXPECT_FALSE(helper.joinable());
    });
    EXPECT_EQ(raised, "helper broke");
    // Exactly one report is expected: the one written by fail on the helper; raising it again in
    // join writes none.
    EXPECT_EQ(count_of(output, "panicked"), 1u) << output;
    // rfind(..., 0) == 0 checks that the output starts with the helper's report, under the
    // helper's name.
    EXPECT_EQ(output.rfind("\nthread 'helper' (", 0), 0u) << output;
    EXPECT_NE(output.find(":\nhelper broke\n"), std::string::npos) << output;
}

TEST(HelperThread, AnotherExceptionIsReportedByTypeWithoutAPositionAndRaisedAgain) {
    std::optional<std::string> raised;
    const std::string output = captured([&] {
        Thread helper = start_thread("thrower", [] { throw std::length_error("too long"); });
        try {
            helper.join();
        } catch (const FailureSignal& signal) {
            raised = std::string(payload_text(signal.payload()).value_or(""));
        }
    });
    // The std::length_error becomes owned text holding its type and what() text.
    EXPECT_EQ(raised, "uncaught exception of type std::length_error: too long");
    EXPECT_NE(output.find("\nthread 'thrower' ("), std::string::npos) << output;
    EXPECT_NE(output.find(") panicked:\nuncaught exception of type std::length_error: too long\n"), std::string::npos)
        << output;
    // There is no position, because where the exception was thrown is not known.
    EXPECT_EQ(output.find("panicked at"), std::string::npos) << output;
}

TEST(HelperThread, ATestFailsByAHelperFailureNobodyRaisedAgain) {
    struct Case {
        const char* label;
        std::function<void()> body;
        std::string failure;
    };
    const Case cases[] = {
        {"joined, the failure goes through the body",
         [] { start_thread("h", [] { fail("joined"); }).join(); }, "joined"},
        {"handle dropped without a join", [] { (void)start_thread("h", [] { fail("dropped"); }); }, "dropped"},
        {"never joined, handle kept to the end",
         [] {
             Thread kept = start_thread("h", [] { fail("kept"); });
             // yield only gives the helper a chance to run; the handle's destructor at the end of
             // the lambda joins it.
             std::this_thread::yield();
         },
         "kept"},
        {"joined and the failure caught by the body",
         [] {
             try {
                 // The body catches the failure that join raised again, so the test passes.
                 start_thread("h", [] { fail("caught"); }).join();
             } catch (const FailureSignal&) {
             }
         },
         "<none>"},
        {"a helper that passes", [] { start_thread("h", [] {}).join(); }, "<none>"},
        {"the body's own failure comes first",
         [] {
             (void)start_thread("h", [] { fail("helper"); });
             // The body's own failure is the test's result rather than the helper's.
             fail("body");
         },
         "body"},
        {"a helper's helper",
         [] {
             // The grandchild's plain exception fails the test, although "h" never raises it
             // again.
             start_thread("h", [] { (void)start_thread("hh", [] { throw std::runtime_error("deep"); }); }).join();
         },
         "uncaught exception of type std::runtime_error: deep"},
        {"a helper started from a plain std::thread",
         [] {
             // A helper started inside a plain std::thread still belongs to the test whose body
             // started that thread.
             std::thread outer([] { Thread checker = start_thread("checker", [] { fail("from a plain thread"); }); });
             outer.join();
         },
         "from a plain thread"},
        {"a helper started from a plain thread's plain thread",
         [] {
             std::thread outer([] {
                 std::thread inner([] { (void)start_thread("checker", [] { fail("two plain threads down"); }); });
                 inner.join();
             });
             outer.join();
         },
         "two plain threads down"},
        {"a failure recorded on a plain thread, nothing started before",
         [] { std::thread([] { EXPECT_TRUE(record_test_failure("recorded")); }).join(); }, "recorded"},
        {"recorded by the body, then by a plain thread",
         [] {
             EXPECT_TRUE(record_test_failure("first"));
             // Two recorded failures are combined in order with a newline: "first\nsecond".
             std::thread([] { EXPECT_TRUE(record_test_failure("second")); }).join();
         },
         "first\nsecond"},
        {"a plain thread that records nothing", [] { std::thread([] {}).join(); }, "<none>"},
    };
    for (const Case& c : cases) {
        std::optional<FailurePayload> payload;
        (void)captured([&] { payload = catch_test_failure(c.body); });
        EXPECT_EQ(text_of(payload), c.failure) << c.label;
        // Once the test has ended, this thread belongs to no test.
        EXPECT_FALSE(record_test_failure("after the test")) << c.label;
        std::thread([&c] { EXPECT_FALSE(record_test_failure("after, on a new thread")) << c.label; }).join();
    }
}

TEST(HelperThread, AFailureAfterTheTestEndedChangesNothingAndLeavesTheBufferAlone) {
    std::promise<void> test_ended;
    std::promise<void> helper_done;
    std::shared_future<void> go = test_ended.get_future().share();
    std::future<void> done = helper_done.get_future();

    install_thread_start_hook();
    auto buffer = std::make_shared<CaptureBuffer>();
    SharedCapture previous = set_capture(buffer);
    std::optional<FailurePayload> payload = catch_test_failure([&] {
        // The detached helper waits until the capture is restored and the buffer closed before it
        // fails.
        start_thread("late", [go, &helper_done] {
            go.wait();
            (void)catch_failure([] { fail("too late"); });
            helper_done.set_value();
        }).detach();
    });
    set_capture(std::move(previous));
    // A closed buffer refuses appends, so write_report sends the late report to standard error.
    buffer->close();
    test_ended.set_value();
    // The ten-second bound turns a stuck helper into a failed assertion instead of a hang.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The test's result is unchanged by the failure that came after it ended.
    EXPECT_EQ(text_of(payload), "<none>");
    // The report went to standard error: the test's output is final.
    EXPECT_EQ(buffer->contents(), "");
}

TEST(HelperThread, TheHandleBehavesLikeAThreadThatJoinsWhenDropped) {
    Thread none;
    EXPECT_FALSE(none.joinable());
    // Like std::thread, joining an empty handle throws std::system_error.
    EXPECT_THROW(none.join(), std::system_error);

    std::atomic<bool> first_done{false};
    Thread handle = start_thread("first", [&first_done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first_done = true;
    });
    EXPECT_TRUE(handle.joinable());
    // Assigning over a joinable handle first joins its thread, so first_done is already true on
    // the next line.
    handle = start_thread("second", [] {});  // waits for the first thread
    EXPECT_TRUE(first_done.load());
    handle.join();

    std::atomic<bool> dropped_done{false};
    {
        Thread dropped = start_thread("dropped", [&dropped_done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            dropped_done = true;
        });
    }
    // Leaving the scope joined "dropped", so its flag is set by now.
    EXPECT_TRUE(dropped_done.load());
}

TEST(HelperThread, ARunTestFailsWithItsUnjoinedHelpersReport) {
    // The channel carries the FinishedTest record from the worker thread back to this one.
    auto [sender, receiver] = Channel<FinishedTest>::make();
    TestDescriptor descriptor;
    descriptor.name = CaseName::static_name("leaves_a_failing_helper");
    install_thread_start_hook();
    Thread worker = start_thread("leaves_a_failing_helper", [&, sender = sender] {
        run_test_locally(1, descriptor, true, false, OwnedTest{[] {
                             print_out("test output\n");
                             (void)start_thread("helper", [] { fail("helper failed alone"); });
                             return TestResult::success();
                         }},
                         sender, std::nullopt);
    });
    worker.join();
    const FinishedTest record = receiver.recv();
    EXPECT_EQ(record.outcome.kind, TestOutcome::Kind::Failed);
    // The captured output starts with the test's own print, followed directly by the helper's
    // report.
    EXPECT_EQ(record.stdout_bytes.rfind("test output\n\nthread 'helper' (", 0), 0u) << record.stdout_bytes;
    EXPECT_NE(record.stdout_bytes.find(":\nhelper failed alone\n"), std::string::npos) << record.stdout_bytes;
}

}  // namespace
}  // namespace runner
