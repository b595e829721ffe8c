/*
 * Google Test cases for the stream's encoding. They check that results and long-running warnings
 * come back field for field, that cut, padded or out-of-range payloads are refused, that
 * FrameDecoder gives back the same frames however the bytes are split, and that streams which are
 * not frames get flagged rather than waited on.
 */
#include "run/recover_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

using namespace std::string_literals;

// Only the name is set; every other field keeps its default, which is what the empty-field and
// zero-count paths need.
FinishedTest finished_named(std::string name) {
    FinishedTest finished;
    finished.descriptor.name = CaseName::owned(std::move(name));
    return finished;
}

// Compares kind, message and cause only; the test body checks the bench figures separately.
void expect_same(const TestOutcome& want, const TestOutcome& got) {
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.message, got.message);
    EXPECT_EQ(want.cause, got.cause);
}

// Every field of a result survives the stream, whatever bytes it holds.
TEST(RecoverStream, ResultsRoundTrip) {
    std::vector<FinishedTest> cases;
    {
        FinishedTest f = finished_named("plain");
        cases.push_back(f);
    }
    {
        // Names and texts with the framing's own characters, NUL and a
        // length-like prefix.
        FinishedTest f = finished_named("12:\n S 3\nname\0with nul"s);
        f.outcome = TestOutcome::failed_message("line one\nline two: 3:abc");
        f.outcome.cause = FailureCause::Timeout;
        // The largest nanosecond count the reader accepts.
        f.exec_time = Duration{12, 999'999'999};
        f.stdout_bytes = "captured\n\0\xff bytes"s;
        cases.push_back(f);
    }
    {
        FinishedTest f = finished_named("with attempts");
        f.exec_time = Duration{0, 0};
        TestAttempt first;
        first.outcome = TestOutcome::failed();
        first.exec_time = Duration{1, 5};
        first.stdout_bytes = "first attempt";
        TestAttempt second;
        second.outcome = TestOutcome::failed_message("crashed: SIGSEGV (segmentation fault)");
        second.outcome.cause = FailureCause::Crash;
        f.failed_attempts = {first, second};
        cases.push_back(f);
    }
    {
        FinishedTest f = finished_named("a bench");
        BenchFigures figures;
        figures.ns_iter_summ.median = 1234.5678901234567;
        // Extreme magnitudes check that the 17-digit text comes back as the exact same double.
        figures.ns_iter_summ.quartile_range = 1e-300;
        figures.ns_iter_summ.maximum = 9.87654321e+200;
        figures.mib_per_second = 4096;
        f.outcome = TestOutcome::bench_result(figures);
        cases.push_back(f);
    }
    {
        // An empty name travels as the field "0:".
        FinishedTest f = finished_named("");
        f.outcome = TestOutcome::ignored();
        cases.push_back(f);
    }

    for (const FinishedTest& want : cases) {
        SCOPED_TRACE(std::string(want.descriptor.name.text()));
        const std::optional<StreamedResult> got = decode_finished(encode_finished(want));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(want.descriptor.name.text(), got->name);
        expect_same(want.outcome, got->outcome);
        EXPECT_EQ(want.exec_time, got->exec_time);
        EXPECT_EQ(want.stdout_bytes, got->stdout_bytes);
        EXPECT_EQ(want.outcome.bench.ns_iter_summ.median, got->outcome.bench.ns_iter_summ.median);
        EXPECT_EQ(want.outcome.bench.ns_iter_summ.quartile_range, got->outcome.bench.ns_iter_summ.quartile_range);
        EXPECT_EQ(want.outcome.bench.ns_iter_summ.maximum, got->outcome.bench.ns_iter_summ.maximum);
        EXPECT_EQ(want.outcome.bench.mib_per_second, got->outcome.bench.mib_per_second);
        ASSERT_EQ(want.failed_attempts.size(), got->failed_attempts.size());
        for (std::size_t i = 0; i < want.failed_attempts.size(); ++i) {
            expect_same(want.failed_attempts[i].outcome, got->failed_attempts[i].outcome);
            EXPECT_EQ(want.failed_attempts[i].exec_time, got->failed_attempts[i].exec_time);
            EXPECT_EQ(want.failed_attempts[i].stdout_bytes, got->failed_attempts[i].stdout_bytes);
        }
    }
}

// A payload cut short anywhere, or with bytes after its end, is refused
// rather than read as a different result.
TEST(RecoverStream, RefusesPartialAndPaddedResults) {
    FinishedTest f = finished_named("cut");
    f.outcome = TestOutcome::failed_message("message");
    f.exec_time = Duration{1, 2};
    f.stdout_bytes = "out";
    TestAttempt attempt;
    attempt.stdout_bytes = "attempt";
    f.failed_attempts.push_back(attempt);
    const std::string payload = encode_finished(f);
    ASSERT_TRUE(decode_finished(payload).has_value());
    // Every shorter prefix must fail, whether the cut falls inside a field's length, inside its
    // bytes, or between fields, leaving later reads empty.
    for (std::size_t size = 0; size < payload.size(); ++size) {
        EXPECT_FALSE(decode_finished(payload.substr(0, size)).has_value()) << "cut at " << size;
    }
    // A well-formed extra field still fails because finished_cleanly wants nothing left over.
    EXPECT_FALSE(decode_finished(payload + "0:").has_value());

    // name, kind, cause, message, time, output, bench flag, attempts
    const auto fields = [](const std::vector<std::string>& values) {
        std::string out;
        for (const std::string& value : values) out += std::to_string(value.size()) + ":" + value;
        return out;
    };
    // The well-formed baseline. "1.5" is one second and five nanoseconds.
    ASSERT_TRUE(decode_finished(fields({"x", "2", "2", "m", "1.5", "o", "0", "0"})).has_value());
    // "9999999999999999:x" has 16 length digits, one more than kMaxLengthDigits, so it fails at
    // the colon check before any size comparison.
    const std::vector<std::string> malformed = {
        fields({"x", "6", "0", "", "", "", "0", "0"}),              // outcome kind out of range
        fields({"x", "2", "3", "", "", "", "0", "0"}),              // cause out of range
        fields({"x", "-1", "0", "", "", "", "0", "0"}),             // a signed number
        fields({"x", "2", "0", "", "1", "", "0", "0"}),             // time without nanoseconds
        fields({"x", "2", "0", "", "1.1000000000", "", "0", "0"}),  // nanoseconds past a second
        fields({"x", "4", "0", "", "", "", "2", "0"}),              // bench flag other than 0 or 1
        fields({"x", "2", "0", "", "", "", "0", "999"}),            // more attempts than bytes
        "9999999999999999:x",                                       // length past the payload
    };
    for (const std::string& text : malformed) EXPECT_FALSE(decode_finished(text).has_value()) << text;
}

TEST(RecoverStream, LongRunningWarningsRoundTrip) {
    const std::optional<StreamedLongRunning> got = decode_long_running(encode_long_running("slow\ntest", Duration{60, 7}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ("slow\ntest", got->name);
    EXPECT_EQ((Duration{60, 7}), got->limit);
    // A name with an empty limit field is refused.
    EXPECT_FALSE(decode_long_running("4:slow0:").has_value());
}

// Frames come out whole and in order however the bytes are split.
TEST(RecoverStream, DecoderReassemblesFramesFromAnySplit) {
    // The payloads hold line ends, a header-like text and nothing at all. The 5000-byte payload
    // takes the handed-out bytes past 4096, so the buffer is trimmed during the run.
    const std::vector<StreamFrame> frames = {
        {'S', "first"}, {'F', std::string(5000, 'x')}, {'C', ""}, {'S', "S 3\nabc"}, {'N', "\n\n"}};
    std::string bytes;
    for (const StreamFrame& frame : frames) bytes += encode_frame(frame.tag, frame.payload);

    // A piece of 1 splits every header byte by byte; bytes.size() feeds the whole stream at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
        SCOPED_TRACE(piece);
        FrameDecoder decoder;
        std::vector<StreamFrame> got;
        // Drains every whole frame after each piece, as a reader of a pipe would.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            decoder.feed(std::string_view(bytes).substr(at, piece));
            while (std::optional<StreamFrame> frame = decoder.next()) got.push_back(std::move(*frame));
        }
        EXPECT_FALSE(decoder.malformed());
        // No bytes may be left over once every frame has been read.
        EXPECT_EQ(0u, decoder.pending_bytes());
        ASSERT_EQ(frames.size(), got.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].tag, got[i].tag);
            EXPECT_EQ(frames[i].payload, got[i].payload);
        }
    }
}

// A stream that is not frames (a worker that wrote to the wrong descriptor)
// is found out instead of waited on.
TEST(RecoverStream, DecoderFindsMalformedStreams) {
    // "hello world\n" fails the space check, "S x\n" and "S -1\n" fail parse_unsigned, and the 64
    // bytes without a line end pass the header length limit.
    const std::vector<std::string> streams = {
        "hello world\n",
        "S\n",
        "S x\n",
        "S -1\n",
        "SS 1\nx",
        "S 12345678901234567890\n",
        std::string(64, 'x'),
    };
    for (const std::string& bytes : streams) {
        FrameDecoder decoder;
        decoder.feed(bytes);
        EXPECT_FALSE(decoder.next().has_value()) << bytes;
        EXPECT_TRUE(decoder.malformed()) << bytes;
    }
    // A frame still arriving is neither whole nor malformed.
    FrameDecoder waiting;
    // The header is valid but only 3 of the 10 payload bytes have come.
    waiting.feed("F 10\nabc");
    EXPECT_FALSE(waiting.next().has_value());
    EXPECT_FALSE(waiting.malformed());
}

}  // namespace
}  // namespace runner
