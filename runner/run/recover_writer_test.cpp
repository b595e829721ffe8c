#include "run/recover_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/recover_stream.hpp"

namespace runner {
namespace {

TestDescriptor named(const std::string& name) {
    TestDescriptor descriptor;
    descriptor.name = CaseName::owned(name);
    return descriptor;
}

RunEvent start(const std::string& name) { return TestStart{named(name)}; }

RunEvent finish(const std::string& name) {
    FinishedTest finished;
    finished.descriptor = named(name);
    finished.stdout_bytes = "output of " + name;
    return TestFinished{std::move(finished)};
}

// Each write as the frames it holds: "S:a" for a start of a, "F:a" for a
// result of a, "T:a", "P:{bytes}".
std::string frames_of(const std::string& bytes) {
    FrameDecoder decoder;
    decoder.feed(bytes);
    std::string shown;
    while (std::optional<StreamFrame> frame = decoder.next()) {
        std::string what = frame->payload;
        if (frame->tag == 'F') {
            const std::optional<StreamedResult> result = decode_finished(frame->payload);
            what = result ? result->name : "?";
        } else if (frame->tag == 'T') {
            const std::optional<StreamedLongRunning> warning = decode_long_running(frame->payload);
            what = warning ? warning->name : "?";
        }
        if (!shown.empty()) shown += ' ';
        shown += std::string(1, frame->tag) + ":" + what;
    }
    if (decoder.malformed() || decoder.pending_bytes() != 0) shown += " <torn>";
    return shown;
}

struct Recorded {
    std::vector<std::string> writes;
    WorkerStreamWriter::WriteFn fn() {
        return [this](std::string_view bytes) {
            writes.push_back(frames_of(std::string(bytes)));
            return IoStatus::ok();
        };
    }
};

// When a start is sure to follow a result at once, the result goes out with
// it, one write per test; a result no start can follow goes out at once.
// Otherwise every frame is a write of its own. A start is never held back.
TEST(WorkerStreamWriter, WritesResultsWithTheNextStartOnlyWhenOneFollows) {
    struct Case {
        const char* what;
        bool starts_follow;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {"starts follow", true, {"S:a", "F:a S:b", "F:b S:c", "F:c"}},
        {"starts may wait", false, {"S:a", "F:a", "S:b", "F:b", "S:c", "F:c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        WorkerStreamWriter writer(recorded.fn(), 3, c.starts_follow);
        for (const char* name : {"a", "b", "c"}) {
            ASSERT_TRUE(writer.event(start(name)).is_ok());
            ASSERT_TRUE(writer.event(finish(name)).is_ok());
        }
        ASSERT_TRUE(writer.flush().is_ok());
        EXPECT_EQ(c.writes, recorded.writes);
    }
}

// With several tests running, results of tests started earlier wait only
// while a start can still follow; warnings and streamed output are written
// at once, after whatever waited.
TEST(WorkerStreamWriter, WarningsOutputAndTheEndWriteWhatWaits) {
    Recorded recorded;
    WorkerStreamWriter writer(recorded.fn(), 3, true);
    ASSERT_TRUE(writer.event(start("a")).is_ok());
    ASSERT_TRUE(writer.event(start("b")).is_ok());
    ASSERT_TRUE(writer.event(finish("a")).is_ok());
    ASSERT_TRUE(writer.event(TestTimeout{named("b"), Duration{60, 0}}).is_ok());
    ASSERT_TRUE(writer.event(finish("b")).is_ok());
    ASSERT_TRUE(writer.output("partial\n").is_ok());
    // The engine stopped before starting c: the end writes what waited.
    ASSERT_TRUE(writer.event(finish("x")).is_ok());
    EXPECT_EQ(4u, recorded.writes.size());
    ASSERT_TRUE(writer.flush().is_ok());
    ASSERT_TRUE(writer.flush().is_ok());  // nothing left: no empty write
    const std::vector<std::string> expected = {"S:a", "S:b", "F:a T:b", "F:b P:partial\n", "F:x"};
    EXPECT_EQ(expected, recorded.writes);
}

// A failed write is reported to the engine, and what it held is not written
// again.
TEST(WorkerStreamWriter, WriteErrorsReachTheCaller) {
    std::vector<std::string> writes;
    bool fail = true;
    WorkerStreamWriter writer(
        [&](std::string_view bytes) {
            writes.push_back(frames_of(std::string(bytes)));
            return fail ? IoStatus(platform::Error::custom(platform::ErrorKind::BrokenPipe, "gone")) : IoStatus::ok();
        },
        2, true);
    EXPECT_FALSE(writer.event(start("a")).is_ok());
    fail = false;
    EXPECT_TRUE(writer.event(start("b")).is_ok());
    const std::vector<std::string> expected = {"S:a", "S:b"};
    EXPECT_EQ(expected, writes);
}

}  // namespace
}  // namespace runner
