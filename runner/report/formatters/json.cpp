/*
 * Writes the JSON event report. Each event method empties the reused line_ through new_line and
 * fills it through a temporary LineBuilder, which opens with "{ " and separates members with ", ".
 * write_line then appends " }\n" and passes the whole line to the sink in one write_all. String
 * values go through append_json_escaped. It copies runs of unchanged bytes in one append each,
 * replaces escaped ASCII bytes with their escape text and replaces each invalid UTF-8 sequence
 * with U+FFFD. Double values go through append_json_number.
 */
#include "report/formatters/json.hpp"

#include <utility>

#include "cli/joined.hpp"
#include "model/model.hpp"
#include "platform/utf8.hpp"
#include "report/formatters/report_text.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

// The escape text of an ASCII byte, or empty when the byte stays as it is.
std::string_view ascii_escape(unsigned char byte, char (&scratch)[7]) {
    switch (byte) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case 0x08: return "\\b";
        case 0x09: return "\\t";
        case 0x0A: return "\\n";
        case 0x0C: return "\\f";
        case 0x0D: return "\\r";
        default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        scratch[0] = '\\';
        scratch[1] = 'u';
        scratch[2] = '0';
        scratch[3] = '0';
        scratch[4] = kHex[byte >> 4];
        scratch[5] = kHex[byte & 0x0F];
        return std::string_view(scratch, 6);
    }
    // An empty view tells the caller to leave the byte in the current unchanged run.
    return {};
}

// Builds one object, "{ " members joined by ", " " }", at the end of a
// text that the caller owns (the report's line, reused from line to line).
// The members are defined out of the class, so that each call is a call
// rather than a copy of the member's code.
class LineBuilder {
public:
    // The builder only appends to the caller's string. close() or write_line supplies the matching
    // " }".
    explicit LineBuilder(std::string& out) : out_(out) { out_ += "{ "; }

    LineBuilder& text(std::string_view key, std::string_view value);
    LineBuilder& unsigned_number(std::string_view key, std::uint64_t value);
    LineBuilder& float_number(std::string_view key, double value);
    LineBuilder& boolean(std::string_view key, bool value);
    // Starts a member whose value the caller appends to the text.
    std::string& member(std::string_view key);
    // Only nested objects use close(). Lines at the top level are closed by write_line.
    void close() { out_ += " }"; }

private:
    std::string& out_;
    // first_ stops member() from putting ", " before the first member.
    bool first_ = true;
};

LineBuilder& LineBuilder::text(std::string_view key, std::string_view value) {
    std::string& out = member(key);
    out.push_back('"');
    append_json_escaped(out, value);
    out.push_back('"');
    return *this;
}

LineBuilder& LineBuilder::unsigned_number(std::string_view key, std::uint64_t value) {
    member(key) += DecimalDigits(value);
    return *this;
}

LineBuilder& LineBuilder::float_number(std::string_view key, double value) {
    append_json_number(member(key), value);
    return *this;
}

LineBuilder& LineBuilder::boolean(std::string_view key, bool value) {
    member(key) += value ? "true" : "false";
    return *this;
}

std::string& LineBuilder::member(std::string_view key) {
    if (!first_) out_ += ", ";
    first_ = false;
    // Keys are fixed ASCII words.
    append_joined(out_, {"\"", key, "\": "});
    return out_;
}

// Every failing kind, and Bench, maps to "failed". on_test_result handles Bench results on their
// own path before it ever asks for an event name.
std::string_view result_event(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::Ok: return "ok";
        case TestOutcome::Kind::Ignored: return "ignored";
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedMessage:
        case TestOutcome::Kind::TimeLimitFailed:
        case TestOutcome::Kind::Bench: break;
    }
    return "failed";
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
    char scratch[7];
    std::size_t run_start = 0;
    std::size_t pos = 0;
    // flush_run appends text[run_start, end) unchanged, so long plain stretches cost one append
    // instead of one per byte.
    const auto flush_run = [&](std::size_t end) { out.append(text.substr(run_start, end - run_start)); };
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            const std::string_view escape = ascii_escape(byte, scratch);
            if (escape.empty()) {
                ++pos;
                continue;
            }
            flush_run(pos);
            out.append(escape);
            // The next run starts just after the escaped byte.
            run_start = ++pos;
            continue;
        }
        // For a byte of 0x80 or above, decode_step reports whether a valid UTF-8 sequence starts
        // at pos and how long it is. A valid sequence simply stays in the current run.
        const platform::utf8::Step step = platform::utf8::decode_step(text, pos);
        if (step.valid) {
            pos += step.length;
            continue;
        }
        // For an invalid sequence, the run so far is written, one U+FFFD is appended and
        // step.length bytes are skipped. In the tests, ED A0 80 yields three replacements and a
        // truncated F0 9F yields one.
        flush_run(pos);
        out.append(platform::utf8::kReplacementChar);
        pos += step.length;
        run_start = pos;
    }
    // The run still open at the end of the text is always written. For an empty text that is an
    // empty append.
    flush_run(pos);
}

std::string json_escape(std::string_view text) {
    std::string out;
    // text.size() is only a lower bound: escapes and replacement characters make the result
    // longer.
    out.reserve(text.size());
    append_json_escaped(out, text);
    return out;
}

void append_json_number(std::string& out, double value) {
    // shortest_positional gives no text for NaN and the infinities, which become null. In the
    // tests, 0.25 gives "0.25" and 2.0 gives "2".
    std::optional<std::string> text = shortest_positional(value);
    out += text ? std::string_view(*text) : std::string_view("null");
}

std::string json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

JsonReport::JsonReport(std::unique_ptr<ReportSink> sink) : sink_(std::move(sink)) {}

std::string& JsonReport::new_line() {
    // clear() keeps the capacity, so later lines of similar length avoid reallocating.
    line_.clear();
    return line_;
}

IoStatus JsonReport::write_line() {
    // The closing brace and the line feed are added only here, so the event methods never close
    // their own top-level builder.
    line_ += " }\n";
    // Every line ends with its only line feed by construction; anything else
    // is a bug in this file.
    if (line_.find('\n') != line_.size() - 1) {
        fail_static("JSON report line does not end with exactly one line feed");
    }
    return sink_->write_all(line_);
}

IoStatus JsonReport::on_discovery_start() {
    // The temporary builder has added its members to line_ before write_line reads it.
    LineBuilder(new_line()).text("type", "suite").text("event", "discovery");
    return write_line();
}

IoStatus JsonReport::on_test_listed(const TestDescriptor& descriptor, std::string_view kind) {
    // ignore_message is always written and is empty when the descriptor has none, so every listed
    // line has the same members.
    LineBuilder(new_line())
                          .text("type", kind)
                          .text("event", "discovered")
                          .text("name", descriptor.name.text())
                          .boolean("ignore", descriptor.ignore)
                          .text("ignore_message", descriptor.ignore_message ? std::string_view(*descriptor.ignore_message)
                                                                            : std::string_view())
                          .text("source_path", descriptor.source_path)
                          .unsigned_number("start_line", descriptor.start_line)
                          .unsigned_number("start_col", descriptor.start_col)
                          .unsigned_number("end_line", descriptor.end_line)
                          .unsigned_number("end_col", descriptor.end_col);
    return write_line();
}

IoStatus JsonReport::on_discovery_end(const DiscoveryCounts& counts) {
    LineBuilder(new_line())
                          .text("type", "suite")
                          .text("event", "completed")
                          .unsigned_number("tests", counts.tests)
                          .unsigned_number("benchmarks", counts.benchmarks)
                          .unsigned_number("total", counts.tests + counts.benchmarks)
                          .unsigned_number("ignored", counts.ignored);
    return write_line();
}

IoStatus JsonReport::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    LineBuilder line(new_line());
    line.text("type", "suite").text("event", "started").unsigned_number("test_count", test_count);
    // shuffle_seed is left out entirely when no seed is given; it is never written as null.
    if (shuffle_seed) line.unsigned_number("shuffle_seed", *shuffle_seed);
    return write_line();
}

IoStatus JsonReport::on_test_start(const TestDescriptor& descriptor) { return write_test_event("started", descriptor); }

// The limit is not written: a JSON timeout line carries only the test's name.
IoStatus JsonReport::on_test_timeout(const TestDescriptor& descriptor, Duration /*limit*/) {
    return write_test_event("timeout", descriptor);
}

IoStatus JsonReport::write_test_event(std::string_view event, const TestDescriptor& descriptor) {
    LineBuilder(new_line()).text("type", "test").text("event", event).text("name", descriptor.name.text());
    return write_line();
}

IoStatus JsonReport::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    const std::optional<Duration>& exec_time, std::string_view output,
                                    const ConsoleState& state) {
    LineBuilder line(new_line());
    // Bench results use their own member set, with no event, exec_time or stdout. The deviation is
    // maximum minus minimum: 1500.25 − 1000 gives 500.25. mib_per_second is written only when it
    // is nonzero.
    if (outcome.kind == TestOutcome::Kind::Bench) {
        const SampleSummary& summary = outcome.bench.ns_iter_summ;
        line.text("type", "bench")
            .text("name", descriptor.name.text())
            .float_number("median", summary.median)
            .float_number("deviation", summary.maximum - summary.minimum);
        if (outcome.bench.mib_per_second != 0) line.unsigned_number("mib_per_second", outcome.bench.mib_per_second);
        return write_line();
    }

    // Result lines put name before event, while write_test_event lines put event before name.
    line.text("type", "test").text("name", descriptor.name.text()).text("event", result_event(outcome.kind));
    if (exec_time) line.float_number("exec_time", exec_time->as_secs_f64());
    // Output from a passing test appears only when show_output is set. Output from every other
    // outcome appears whenever it is non-empty.
    if (!output.empty() && (state.show_output || outcome.kind != TestOutcome::Kind::Ok)) {
        // The escape step decodes the bytes as UTF-8 with U+FFFD for every
        // invalid sequence.
        line.text("stdout", output);
    }
    // message and reason always come after stdout, which the member order of the tests depends on.
    switch (outcome.kind) {
        case TestOutcome::Kind::FailedMessage:
            line.text("message", outcome.message);
            break;
        case TestOutcome::Kind::Ignored:
            if (descriptor.ignore_message) line.text("message", *descriptor.ignore_message);
            break;
        case TestOutcome::Kind::TimeLimitFailed:
            line.text("reason", "time limit exceeded");
            break;
        case TestOutcome::Kind::Ok:
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::Bench:
            break;
    }
    // A test run again (retries): how many attempts, and each failed one.
    if (state.reporting_attempts != nullptr && !state.reporting_attempts->empty()) {
        line.unsigned_number("attempts", state.reporting_attempts->size() + 1);
        // member() returns line_ itself, so the array and its nested builders append in place.
        // Each nested item must be closed explicitly, because write_line closes only the outer
        // object.
        std::string& list = line.member("failed_attempts");
        list += "[ ";
        bool first = true;
        for (const TestAttempt& attempt : *state.reporting_attempts) {
            if (!first) list += ", ";
            first = false;
            LineBuilder item(list);
            item.text("event", result_event(attempt.outcome.kind));
            if (attempt.exec_time) item.float_number("exec_time", attempt.exec_time->as_secs_f64());
            if (!attempt.stdout_bytes.empty()) item.text("stdout", attempt.stdout_bytes);
            if (attempt.outcome.kind == TestOutcome::Kind::FailedMessage) item.text("message", attempt.outcome.message);
            item.close();
        }
        list += " ]";
    }
    return write_line();
}

IoResult<bool> JsonReport::on_run_end(const ConsoleState& state) {
    LineBuilder line(new_line());
    line.text("type", "suite")
        .text("event", state.failed != 0 ? "failed" : "ok")
        .unsigned_number("passed", state.passed)
        .unsigned_number("failed", state.failed)
        .unsigned_number("ignored", state.ignored)
        .unsigned_number("measured", state.measured)
        .unsigned_number("filtered_out", state.filtered_out);
    if (state.exec_time) line.float_number("exec_time", state.exec_time->as_secs_f64());
    IoStatus status = write_line();
    // A write error is returned in place of the verdict.
    if (!status.is_ok()) return status.error();
    // The verdict is true only when no test failed.
    return state.failed == 0;
}

IoStatus JsonReport::on_merged_doctest_times(double total, double compilation) {
    // This line has no event member, only the type and the two times, each of which may be null.
    LineBuilder(new_line())
        .text("type", "report")
        .float_number("total_time", total)
        .float_number("compilation_time", compilation);
    return write_line();
}

}  // namespace runner
