/*
 * Turns finished-test results and long-running warnings into payloads of length-prefixed fields,
 * wraps payloads in tagged frames, and reads both back. The put_* helpers append
 * "{length}:{bytes}" fields. FieldReader consumes them in the same order: after the first bad
 * field its flag stays false, later reads return empty or zero values, and the decode functions
 * refuse the payload only at the end, through finished_cleanly. Because nothing in a payload names
 * its fields, append_finished and decode_finished must read and write exactly the same fields in
 * the same order. FrameDecoder keeps received bytes in one buffer, with an offset to the first
 * byte not yet handed out, and trims that buffer now and then.
 */
#include "run/recover_stream.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace runner {

namespace {

// Longest length text accepted in a frame header (a payload up to 10^15
// bytes): a longer header is a malformed stream, not a frame to wait for.
constexpr std::size_t kMaxLengthDigits = 15;

// Writes bare decimal with no field prefix; used for field lengths.
void put_digits(std::string& out, unsigned long long value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // 20 digits are room for any value
    out.append(digits, end);
}

void put_field(std::string& out, std::string_view bytes) {
    put_digits(out, bytes.size());
    out.push_back(':');
    out.append(bytes);
}

// Wraps the decimal text as a field, so 42 becomes "2:42".
void put_number(std::string& out, unsigned long long value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    put_field(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// "%.17g" gives enough significant digits for strtod to give back the same double. A negative
// snprintf result gives an empty field, which real() refuses.
void put_double(std::string& out, double value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.17g", value);
    put_field(out, std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// An absent time is an empty field. A present one is "secs.nanos" with nanos not zero-padded, so
// Duration{1, 5} becomes "3:1.5": one second and five nanoseconds, not one and a half seconds.
void put_time(std::string& out, const std::optional<Duration>& time) {
    if (!time) {
        put_field(out, "");
        return;
    }
    char text[48];
    // Seconds are limited to the first 24 chars so the dot and the nanoseconds still fit in the
    // 48.
    auto [dot, error] = std::to_chars(text, text + 24, time->secs);
    *dot = '.';
    const auto [end, error2] = std::to_chars(dot + 1, text + sizeof text, time->nanos);
    (void)error;
    (void)error2;
    put_field(out, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// An outcome is three fields: kind, cause, message. The bench figures travel separately.
void put_outcome(std::string& out, const TestOutcome& outcome) {
    put_number(out, static_cast<unsigned>(outcome.kind));
    put_number(out, static_cast<unsigned>(outcome.cause));
    put_field(out, outcome.message);
}

// The whole text must be decimal digits. from_chars for an unsigned type takes no sign, so "-1"
// fails, and an overflowing value reports out of range and fails as well.
bool parse_unsigned(std::string_view text, unsigned long long& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Reads the fields of a payload one after another; any fault sticks.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    // The length text must be at most kMaxLengthDigits digits and must not claim more bytes than
    // remain. For "3:abc1:x" this returns "abc" and leaves "1:x". The subtraction cannot wrap
    // because the colon lies inside rest_.
    std::string_view field() {
        if (!ok_) return {};
        const std::size_t colon = rest_.find(':');
        unsigned long long size = 0;
        if (colon == std::string_view::npos || colon > kMaxLengthDigits ||
            !parse_unsigned(rest_.substr(0, colon), size) || size > rest_.size() - colon - 1) {
            ok_ = false;
            return {};
        }
        std::string_view bytes = rest_.substr(colon + 1, static_cast<std::size_t>(size));
        rest_.remove_prefix(colon + 1 + static_cast<std::size_t>(size));
        return bytes;
    }
    unsigned long long number() {
        unsigned long long value = 0;
        if (!parse_unsigned(field(), value)) ok_ = false;
        return value;
    }
    // Copies the field into a std::string so strtod stops at a terminating NUL; a view into the
    // payload has none. An empty field or bytes left after the number are faults.
    double real() {
        const std::string text(field());
        if (text.empty()) {
            ok_ = false;
            return 0;
        }
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) ok_ = false;
        return value;
    }
    // An empty field is a valid absent time and sets no fault. After an earlier fault it also
    // yields nullopt, but ok_ stays false.
    std::optional<Duration> time() {
        const std::string_view text = field();
        if (text.empty()) return std::nullopt;
        const std::size_t dot = text.find('.');
        unsigned long long secs = 0;
        unsigned long long nanos = 0;
        if (dot == std::string_view::npos || !parse_unsigned(text.substr(0, dot), secs) ||
            !parse_unsigned(text.substr(dot + 1), nanos) || nanos > 999'999'999ULL) {
            ok_ = false;
            return std::nullopt;
        }
        return Duration{secs, static_cast<std::uint32_t>(nanos)};
    }
    // The message is read before the range checks so the following fields stay aligned. The checks
    // accept only values up to TimeLimitFailed and Crash. An out-of-range value is still cast, but
    // the fault makes the caller throw the result away.
    TestOutcome outcome() {
        TestOutcome outcome;
        const unsigned long long kind = number();
        const unsigned long long cause = number();
        outcome.message = std::string(field());
        if (kind > static_cast<unsigned>(TestOutcome::Kind::TimeLimitFailed) ||
            cause > static_cast<unsigned>(FailureCause::Crash)) {
            ok_ = false;
        }
        outcome.kind = static_cast<TestOutcome::Kind>(kind);
        outcome.cause = static_cast<FailureCause>(cause);
        return outcome;
    }
    // True when every field was well formed and nothing is left over.
    bool finished_cleanly() const { return ok_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// Fourteen summary doubles, then mib_per_second. This order must match read_bench's list.
void put_bench(std::string& out, const BenchFigures& bench) {
    const SampleSummary& s = bench.ns_iter_summ;
    for (const double value : {s.sum, s.minimum, s.maximum, s.mean, s.median, s.variance, s.std_deviation,
                               s.std_deviation_pct, s.median_deviation, s.median_deviation_pct, s.quartile_1,
                               s.quartile_2, s.quartile_3, s.quartile_range}) {
        put_double(out, value);
    }
    put_number(out, bench.mib_per_second);
}

BenchFigures read_bench(FieldReader& in) {
    BenchFigures bench;
    SampleSummary& s = bench.ns_iter_summ;
    for (double* value : {&s.sum, &s.minimum, &s.maximum, &s.mean, &s.median, &s.variance, &s.std_deviation,
                          &s.std_deviation_pct, &s.median_deviation, &s.median_deviation_pct, &s.quartile_1,
                          &s.quartile_2, &s.quartile_3, &s.quartile_range}) {
        *value = in.real();
    }
    // The throughput travels as an unsigned number field.
    bench.mib_per_second = static_cast<std::size_t>(in.number());
    return bench;
}

}  // namespace

std::string encode_frame(char tag, std::string_view payload) {
    std::string frame;
    append_frame(frame, tag, payload);
    return frame;
}

// The header is tag, space, decimal size, '\n': tag 'S' with "tests::ab" gives "S 9\n". The last
// byte of header is kept out of to_chars's range so the '\n' always fits.
void append_frame(std::string& out, char tag, std::string_view payload) {
    char header[24] = {tag, ' '};
    const auto [end, error] = std::to_chars(header + 2, header + sizeof header - 1, payload.size());
    (void)error;  // 21 digits are room for any size
    *end = '\n';
    out.reserve(out.size() + static_cast<std::size_t>(end + 1 - header) + payload.size());
    out.append(header, end + 1);
    out.append(payload);
}

std::string encode_finished(const FinishedTest& finished) {
    std::string out;
    append_finished(out, finished);
    return out;
}

void append_finished(std::string& out, const FinishedTest& finished) {
    // Reserves for the two large texts plus 96 bytes for the short fields. Growing past the
    // estimate is still correct.
    out.reserve(out.size() + finished.stdout_bytes.size() + finished.outcome.message.size() + 96);
    put_field(out, finished.descriptor.name.text());
    put_outcome(out, finished.outcome);
    put_time(out, finished.exec_time);
    put_field(out, finished.stdout_bytes);
    // The bench flag field is 1 only when kind is Bench, and only then do the figures follow.
    const bool bench = finished.outcome.kind == TestOutcome::Kind::Bench;
    put_number(out, bench ? 1 : 0);
    if (bench) put_bench(out, finished.outcome.bench);
    put_number(out, finished.failed_attempts.size());
    for (const TestAttempt& attempt : finished.failed_attempts) {
        put_outcome(out, attempt.outcome);
        put_time(out, attempt.exec_time);
        put_field(out, attempt.stdout_bytes);
    }
}

// Reads every field without checking each one; a fault anywhere surfaces at finished_cleanly,
// apart from the two early exits below.
std::optional<StreamedResult> decode_finished(std::string_view payload) {
    FieldReader in(payload);
    StreamedResult result;
    result.name = std::string(in.field());
    result.outcome = in.outcome();
    result.exec_time = in.time();
    result.stdout_bytes = std::string(in.field());
    const unsigned long long bench = in.number();
    // A bench flag that fails to parse reads as 0 with the fault set, so only a well-formed value
    // above 1 needs this exit.
    if (bench > 1) return std::nullopt;
    if (bench == 1) result.outcome.bench = read_bench(in);
    const unsigned long long attempts = in.number();
    // Each attempt takes at least a few bytes: a count beyond the payload's
    // size is malformed, not a reason to reserve memory.
    if (attempts > payload.size()) return std::nullopt;
    for (unsigned long long i = 0; i < attempts; ++i) {
        TestAttempt attempt;
        attempt.outcome = in.outcome();
        attempt.exec_time = in.time();
        attempt.stdout_bytes = std::string(in.field());
        result.failed_attempts.push_back(std::move(attempt));
    }
    // Refuses a payload with any bad field or with bytes after the last attempt.
    if (!in.finished_cleanly()) return std::nullopt;
    return result;
}

std::string encode_long_running(std::string_view name, Duration limit) {
    std::string out;
    put_field(out, name);
    put_time(out, limit);
    return out;
}

// A long-running warning must carry a limit, so an empty time field such as "4:slow0:" is refused.
std::optional<StreamedLongRunning> decode_long_running(std::string_view payload) {
    FieldReader in(payload);
    StreamedLongRunning result;
    result.name = std::string(in.field());
    const std::optional<Duration> limit = in.time();
    if (!limit || !in.finished_cleanly()) return std::nullopt;
    result.limit = *limit;
    return result;
}

std::optional<StreamFrame> FrameDecoder::next() {
    if (malformed_) return std::nullopt;
    const std::string_view rest = std::string_view(buffer_).substr(offset_);
    // Empty means every received byte has been handed out.
    if (rest.empty()) return std::nullopt;
    const std::size_t line_end = rest.find('\n');
    if (line_end == std::string_view::npos) {
        // A header is short; a long run of bytes without a line end is not one.
        if (rest.size() > kMaxLengthDigits + 2) malformed_ = true;
        return std::nullopt;
    }
    unsigned long long size = 0;
    // A header needs at least tag, space and one digit (3 bytes) and at most kMaxLengthDigits
    // digits. "S\n" is too short, "SS 1\nx" has no space second, and "S 12345678901234567890\n"
    // has too many digits.
    if (line_end < 3 || line_end > kMaxLengthDigits + 2 || rest[1] != ' ' ||
        !parse_unsigned(rest.substr(2, line_end - 2), size)) {
        malformed_ = true;
        return std::nullopt;
    }
    // The payload has not all arrived. offset_ stays put, so the header is parsed again on the
    // next call; this is waiting, not malformed.
    if (rest.size() - line_end - 1 < size) return std::nullopt;
    StreamFrame frame;
    frame.tag = rest[0];
    frame.payload = std::string(rest.substr(line_end + 1, static_cast<std::size_t>(size)));
    offset_ += line_end + 1 + static_cast<std::size_t>(size);
    // Drop what has been handed out once it is most of the buffer.
    if (offset_ > 4096 && offset_ * 2 > buffer_.size()) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return frame;
}

}  // namespace runner
