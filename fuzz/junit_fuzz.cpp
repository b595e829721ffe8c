// Feeds arbitrary names, messages, output and numbers through the JUnit
// report and checks the document with the independent XML checker: it is
// well-formed, on one line, has one test case per reported result, and
// attribute values and captured output read back as the input whenever the
// input is text that XML can carry unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "report/formatters/junit.hpp"
#include "model/model.hpp"
#include "support/fuzz_input.hpp"
#include "support/memory_sink.hpp"
#include "support/xml_check.hpp"

namespace {

using runner::testing::XmlElement;

// Each failed check prints its label and aborts, which is how the fuzzer records a finding;
// nothing recovers from a failed check.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Valid UTF-8 whose characters XML allows. Carriage returns, and tabs in
// attributes, which a reader would normalise, are written as references
// and so read back unchanged as well.
bool carried_unchanged(const std::string& text) {
    std::u32string chars;
    std::size_t bad = 0;
    // Text that is not valid UTF-8 is never compared for read-back, though callers still require
    // the attribute or element to exist.
    if (!runner::testing::xml_detail::decode_utf8(text, chars, bad)) return false;
    for (char32_t c : chars) {
        if (!runner::testing::xml_detail::is_char(c)) return false;
    }
    return true;
}

// Presence is checked for every value; exact equality only when the expected text survives XML
// unchanged.
void check_attribute(const XmlElement& e, const char* key, const std::string& expected) {
    const std::string* value = e.attribute(key);
    require(value != nullptr, "attribute present");
    if (carried_unchanged(expected)) require(*value == expected, "attribute reads back");
}

// Non-finite values must use the spellings "NaN", "INF" and "-INF"; finite values must have no
// exponent and parse back with strtod to exactly the same double, so "0.5" passes while "5e-1"
// fails.
void check_number(const std::string* text, double expected) {
    require(text != nullptr, "number attribute");
    if (std::isnan(expected)) {
        require(*text == "NaN", "NaN spelling");
        return;
    }
    if (std::isinf(expected)) {
        require(*text == (expected < 0 ? "-INF" : "INF"), "infinity spelling");
        return;
    }
    require(text->find_first_of("eE") == std::string::npos, "no exponent");
    require(std::strtod(text->c_str(), nullptr) == expected, "number reads back");
}

// One generated result: descriptor and outcome go both to the report and to the console state, and
// time stays empty unless bit 0x80 of the choice byte is set.
struct Entry {
    runner::TestDescriptor descriptor;
    runner::TestOutcome outcome;
    std::optional<runner::Duration> time;
    std::string output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runner::testing::FuzzInput in(data, size);
    const std::uint8_t header = in.byte();
    // header % 5 gives zero to four results, and bit 0x80 separately turns on shown output; header
    // 0x83 yields three results with output shown.
    const std::size_t count = header % 5;
    const bool show_output = (header & 0x80) != 0;

    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t choice = in.byte();
        Entry e;
        e.descriptor.name = runner::CaseName::owned(in.text());
        // Bits 3 and 4 pick the kind and choice % 6 picks the outcome; choice 0x8A gives kind 1,
        // outcome ok (138 % 6 = 0) and a time.
        e.descriptor.kind = static_cast<runner::TestKind>((choice >> 3) % 4);
        const std::string message = in.text();
        e.output = in.text();
        switch (choice % 6) {
            case 0: e.outcome = runner::TestOutcome::ok(); break;
            case 1: e.outcome = runner::TestOutcome::failed(); break;
            case 2: e.outcome = runner::TestOutcome::failed_message(message); break;
            case 3: e.outcome = runner::TestOutcome::ignored(); break;
            case 4: {
                runner::BenchFigures figures;
                figures.ns_iter_summ.sum = in.f64();
                e.outcome = runner::TestOutcome::bench_result(figures);
                break;
            }
            default: e.outcome = runner::TestOutcome::time_limit_failed(); break;
        }
        // Braced initialisation reads the seconds before the nanoseconds, and the nanoseconds are
        // reduced below one billion.
        if (choice & 0x80) e.time = runner::Duration{in.u64(), static_cast<std::uint32_t>(in.u64() % 1'000'000'000)};
        entries.push_back(std::move(e));
    }

    // The report takes ownership of the sink, so a raw pointer is kept first to read the document
    // after the run.
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* memory = sink.get();
    runner::JunitReport report(std::move(sink));
    runner::ConsoleState state;
    state.show_output = show_output;
    state.total = entries.size();
    require(report.on_run_start(entries.size(), std::nullopt).is_ok(), "write");
    for (const Entry& e : entries) {
        require(report.on_test_result(e.descriptor, e.outcome, e.time, e.output, state).is_ok(), "write");
        runner::FinishedTest finished;
        finished.descriptor = e.descriptor;
        finished.outcome = e.outcome;
        // Each result is reported before it is recorded, so the report sees the state as it stood
        // before that result; the suite totals checked below come from this state.
        state.record_result(finished);
    }
    require(report.on_run_end(state).is_ok(), "write");

    const std::string& doc = memory->text();
    // The only newline in the document is its final character.
    require(!doc.empty() && doc.find('\n') == doc.size() - 1, "one line");
    const auto parsed = runner::testing::parse_xml(doc);
    if (!parsed.ok) {
        std::fprintf(stderr, "not well-formed: %s at %zu\n", parsed.error.c_str(), parsed.offset);
        std::abort();
    }
    require(parsed.has_declaration && parsed.root.name == "testsuites", "root");
    require(parsed.root.children.size() == 1, "one suite");
    const XmlElement& suite = parsed.root.children[0];
    require(*suite.attribute("failures") == std::to_string(state.failed), "failures");
    require(*suite.attribute("tests") == std::to_string(state.total), "tests");
    require(*suite.attribute("skipped") == std::to_string(state.ignored), "skipped");

    // Ignored results produce no testcase, so they are skipped without advancing through the
    // suite's children.
    std::size_t next = 0;
    for (const Entry& e : entries) {
        if (e.outcome.kind == runner::TestOutcome::Kind::Ignored) continue;
        require(next < suite.children.size(), "a test case per result");
        const XmlElement& tc = suite.children[next++];
        require(tc.name == "testcase", "testcase element");
        const auto [class_name, test_name] = runner::junit_class_and_name(e.descriptor);
        const bool bench = e.outcome.kind == runner::TestOutcome::Kind::Bench;
        // Benchmarks get a "benchmark::" classname prefix and report the ns_iter_summ sum as time;
        // other results report seconds, or 0 when no time was given.
        check_attribute(tc, "classname", bench ? "benchmark::" + class_name : class_name);
        check_attribute(tc, "name", test_name);
        check_number(tc.attribute("time"),
                     bench ? e.outcome.bench.ns_iter_summ.sum : e.time.value_or(runner::Duration{}).as_secs_f64());

        const bool failed = e.outcome.is_failure();
        // Non-empty output is shown for every failure, and for other results only with show_output
        // and only if they are not benchmarks.
        const bool shows_output = !e.output.empty() && (failed || (show_output && !bench));
        const std::size_t expected_children = (failed ? 1u : 0u) + (shows_output ? 1u : 0u);
        require(tc.children.size() == expected_children, "test case children");
        if (failed) {
            // The failure element comes first and system-out last, so with both present they are
            // the first and last children.
            const XmlElement& failure = tc.children[0];
            require(failure.name == "failure", "failure element");
            if (e.outcome.kind == runner::TestOutcome::Kind::FailedMessage) {
                check_attribute(failure, "message", e.outcome.message);
            }
        }
        if (shows_output) {
            const XmlElement& out = tc.children.back();
            require(out.name == "system-out", "system-out element");
            if (carried_unchanged(e.output)) require(out.text == e.output, "output reads back");
        }
    }
    // Exactly two children follow the test cases, so any extra testcase fails this check.
    require(suite.children.size() == next + 2, "system-out and system-err close the suite");
    return 0;
}
