// Feeds arbitrary names, messages, output and numbers through the JSON
// report and checks every line with the independent strict JSON parser:
// each line is one object ending in its only line feed, strings read back
// as the input when the input is valid UTF-8, numbers are positional and
// read back as the same double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "report/formatters/json.hpp"
#include "model/model.hpp"
#include "support/fuzz_input.hpp"
#include "support/json_check.hpp"
#include "support/memory_sink.hpp"

namespace {

using runner::testing::JsonValue;

// Prints which invariant broke before aborting, so a fuzzer crash report names the failed check.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// The decoded string must always be valid UTF-8; exact read-back is demanded only for inputs that
// were valid UTF-8 themselves.
void check_string(const JsonValue* v, const std::string& input) {
    require(v != nullptr && v->type == JsonValue::Type::String, "string member");
    require(runner::testing::is_valid_utf8(v->string), "decoded string is UTF-8");
    if (runner::testing::is_valid_utf8(input)) require(v->string == input, "string reads back");
}

// Non-finite values must appear as JSON null. Finite ones must be plain decimals with no exponent
// and parse back to the identical double, sign bit included, so -0.0 must not come back as 0.
void check_number(const JsonValue* v, double expected) {
    require(v != nullptr, "number member");
    if (!std::isfinite(expected)) {
        require(v->type == JsonValue::Type::Null, "non-finite number is null");
        return;
    }
    require(v->type == JsonValue::Type::Number, "number type");
    require(v->number.find_first_of("eE") == std::string::npos, "no exponent");
    const double back = std::strtod(v->number.c_str(), nullptr);
    require(back == expected && std::signbit(back) == std::signbit(expected), "number reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runner::testing::FuzzInput in(data, size);
    // Bits of this byte pick the options: 0x08 ignore, 0x10 ignore message, 0x20 execution time,
    // 0x40 show output; choice % 6 picks the outcome.
    const std::uint8_t choice = in.byte();

    runner::TestDescriptor d;
    // The fields are drawn from the input in this fixed order; reordering the reads changes which
    // bytes feed which field for every stored input.
    const std::string name = in.text();
    const std::string message = in.text();
    const std::string output = in.text();
    const std::string ignore_message = in.text();
    const std::string source_path = in.text();
    d.name = runner::CaseName::owned(name);
    d.ignore = (choice & 0x08) != 0;
    if (choice & 0x10) d.ignore_message = ignore_message;
    d.source_path = source_path;
    d.start_line = static_cast<std::size_t>(in.u64());

    runner::TestOutcome outcome;
    // Cases 0 to 4 map to ok, failed, failed with message, ignored and bench; 5 falls to the
    // time-limit failure.
    switch (choice % 6) {
        case 0: outcome = runner::TestOutcome::ok(); break;
        case 1: outcome = runner::TestOutcome::failed(); break;
        case 2: outcome = runner::TestOutcome::failed_message(message); break;
        case 3: outcome = runner::TestOutcome::ignored(); break;
        case 4: {
            runner::BenchFigures figures;
            figures.ns_iter_summ.median = in.f64();
            figures.ns_iter_summ.minimum = in.f64();
            figures.ns_iter_summ.maximum = in.f64();
            figures.mib_per_second = static_cast<std::size_t>(in.u64());
            outcome = runner::TestOutcome::bench_result(figures);
            break;
        }
        default: outcome = runner::TestOutcome::time_limit_failed(); break;
    }
    std::optional<runner::Duration> time;
    // Nanoseconds are reduced modulo one billion so the sub-second part stays below one second.
    if (choice & 0x20) time = runner::Duration{in.u64(), static_cast<std::uint32_t>(in.u64() % 1'000'000'000)};
    runner::ConsoleState state;
    state.show_output = (choice & 0x40) != 0;
    state.failed = static_cast<std::size_t>(in.byte());
    state.exec_time = runner::Duration{in.u64(), static_cast<std::uint32_t>(in.u64() % 1'000'000'000)};
    const double total = in.f64();
    const double compilation = in.f64();

    // The raw pointer is kept before ownership moves into the report, so the written text and
    // write counters can be read afterwards.
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* memory = sink.get();
    runner::JsonReport report(std::move(sink));
    // Eight events in fixed order yield eight lines: 1 is the listing, 3 the start, 4 the timeout,
    // 5 the result, 6 the run end, 7 the merged doctest times.
    require(report.on_discovery_start().is_ok(), "write");
    require(report.on_test_listed(d, "test").is_ok(), "write");
    require(report.on_run_start(1, in.u64()).is_ok(), "write");
    require(report.on_test_start(d).is_ok(), "write");
    require(report.on_test_timeout(d, runner::Duration{60, 0}).is_ok(), "write");
    require(report.on_test_result(d, outcome, time, output, state).is_ok(), "write");
    require(report.on_run_end(state).is_ok(), "write");
    require(report.on_merged_doctest_times(total, compilation).is_ok(), "write");

    // Split into lines; each write is one line.
    const std::string& text = memory->text();
    std::vector<JsonValue> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Trailing text without a final line feed fails here rather than being dropped.
        require(end != std::string::npos, "line ends with a line feed");
        const std::string line = text.substr(start, end + 1 - start);
        require(line.compare(0, 2, "{ ") == 0 && line.compare(line.size() - 3, 3, " }\n") == 0, "line syntax");
        const auto parsed = runner::testing::parse_json(line);
        require(parsed.ok && parsed.value.type == JsonValue::Type::Object, "line parses as an object");
        lines.push_back(parsed.value);
        start = end + 1;
    }
    // Eight writes for eight lines proves each event is emitted as a single write, with no flush
    // in between.
    require(lines.size() == 8 && memory->writes() == 8 && memory->flushes() == 0, "one write per line");

    // The listed test and the start, timeout and result lines carry the name.
    check_string(lines[1].find("name"), name);
    check_string(lines[1].find("source_path"), source_path);
    check_string(lines[3].find("name"), name);
    check_string(lines[4].find("name"), name);
    check_string(lines[5].find("name"), name);

    const JsonValue& result = lines[5];
    // A bench result carries the median and a deviation computed as maximum minus minimum, not the
    // other timing fields.
    if (outcome.kind == runner::TestOutcome::Kind::Bench) {
        check_number(result.find("median"), outcome.bench.ns_iter_summ.median);
        check_number(result.find("deviation"),
                     outcome.bench.ns_iter_summ.maximum - outcome.bench.ns_iter_summ.minimum);
    } else {
        if (time) check_number(result.find("exec_time"), time->as_secs_f64());
        // Captured output is due only when non-empty and either output display is on or the test
        // did not simply pass.
        const bool has_stdout = !output.empty() && (state.show_output || outcome.kind != runner::TestOutcome::Kind::Ok);
        require((result.find("stdout") != nullptr) == has_stdout, "stdout present when due");
        if (has_stdout) check_string(result.find("stdout"), output);
        if (outcome.kind == runner::TestOutcome::Kind::FailedMessage) check_string(result.find("message"), message);
        if (outcome.kind == runner::TestOutcome::Kind::Ignored) {
            require((result.find("message") != nullptr) == d.ignore_message.has_value(), "ignore message when set");
            if (d.ignore_message) check_string(result.find("message"), ignore_message);
        }
    }
    // state.exec_time is set on every input, so the run-end line must always carry it.
    check_number(lines[6].find("exec_time"), state.exec_time->as_secs_f64());
    check_number(lines[7].find("total_time"), total);
    check_number(lines[7].find("compilation_time"), compilation);
    return 0;
}
