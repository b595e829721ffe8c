/*
 * Drives parse_command_line through a fake ParseContext and checks each parse's outcome: whether
 * it is Ready, Rejected or HelpShown, the exact rejection message, the RunOptions fields it fills,
 * which environment variables it reads, and what help or warning text it writes. The parse helper
 * records the reads and writes. rejection, ready and failure_of each reduce one parse to its
 * message, its options, or the text of the failure signal it raises. The tests cover tokenising,
 * then evaluation (the unstable gate, environment fallbacks, value checks and the order in which
 * checks reject), then the option table, and last the additional options with their own variables
 * and seconds parser.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

using Vars = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

// One parse with a fake environment; records which variables were read and
// what was written.
struct Parse {
    // Starts as a Rejected placeholder so a Parse is a complete value before parse_command_line
    // runs; the real outcome overwrites it.
    ParseOutcome outcome;
    // Names of the standard variables, in lookup order with duplicates kept, so tests can prove
    // both what was read and what was never consulted.
    std::vector<std::string> reads;
    // One entry per write_help call, so a size of 1 shows the whole help arrived in a single
    // write.
    std::vector<std::string> help;
    std::vector<std::string> warnings;
};

// The context's lambdas capture `result` and `vars` by reference; that is sound because
// parse_command_line returns before this function does. `with_program` false lets a test pass a
// truly empty list, the case where help names the program "...".
Parse parse(Args args, const Vars& vars = {}, bool with_program = true) {
    Parse result{Rejected{"<not run>"}, {}, {}, {}};
    ParseContext context;
    // Every lookup is recorded before it is answered, so a variable that is set but was never
    // looked up still shows as unread.
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        // The standard variables; the additional options' are tested apart.
        if (name.substr(0, 8) != "BREVOLL_") result.reads.emplace_back(name);
        // The map's comparator is not transparent, so find needs a std::string built from the
        // view.
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    // This write always succeeds; a failing help write is tested with a context of its own.
    context.write_help = [&](std::string_view text) {
        result.help.emplace_back(text);
        return IoStatus{};
    };
    context.write_warning = [&](std::string_view text) { result.warnings.emplace_back(text); };
    // Makes the test arguments follow a program path, as the real list does; the usage line of the
    // help then names "prog".
    if (with_program) args.insert(args.begin(), "prog");
    result.outcome = parse_command_line(args, context);
    return result;
}

// Any non-Rejected outcome comes back as a sentinel, so the comparison fails with a readable value
// instead of a bad access.
std::string rejection(const Args& args, const Vars& vars = {}) {
    const Parse p = parse(args, vars);
    if (const auto* r = std::get_if<Rejected>(&p.outcome)) return r->message;
    return "<not rejected>";
}

// An unexpected outcome is reported with the non-fatal ADD_FAILURE and a default RunOptions is
// returned, so the calling test keeps going; its later expectations on those defaults may fail as
// well.
RunOptions ready(const Args& args, const Vars& vars = {}) {
    const Parse p = parse(args, vars);
    if (const auto* r = std::get_if<Ready>(&p.outcome)) return r->options;
    if (const auto* r = std::get_if<Rejected>(&p.outcome)) ADD_FAILURE() << "rejected: " << r->message;
    if (std::holds_alternative<HelpShown>(p.outcome)) ADD_FAILURE() << "help shown";
    return RunOptions{};
}

// The message of the failure signal a parse raises ("" when none).
std::string failure_of(const Args& args, const Vars& vars) {
    // A fresh capture buffer is installed while the signal may be raised, and the value
    // set_capture handed back is restored afterwards, so later tests see the capture state they
    // started with.
    const SharedCapture previous = set_capture(std::make_shared<CaptureBuffer>());
    // The outcome is discarded; only whether a signal escaped matters, and an empty optional means
    // the parse finished normally.
    std::optional<FailurePayload> payload = catch_failure([&] { (void)parse(args, vars); });
    set_capture(previous);
    if (!payload) return "";
    // A payload that is not text yields a marker string, so it shows up as a mismatch rather than
    // as an empty message.
    return std::string(payload_text(*payload).value_or("<non-text payload>"));
}

// The variable that opens the -Z gate; UnstableGate shows that an empty value or "0" opens it too.
const Vars kUnstable = {{"TEST_ALLOW_UNSTABLE", "1"}};
// -Z and its value as two separate arguments, not the attached -Zunstable-options form.
const Args kZ = {"-Z", "unstable-options"};

// Puts -Z first, ahead of the options it allows; tests that depend on where -Z sits spell their
// arguments out in full.
Args with_z(Args args) {
    args.insert(args.begin(), kZ.begin(), kZ.end());
    return args;
}

// Message for a gated flag used without -Z; a gated value option and a gated format use their own
// wording, written out in full where they are tested.
std::string gate(const std::string& name) {
    return "The \"" + name + "\" flag is only accepted on the nightly compiler with -Z unstable-options";
}

// ---------------------------------------------------------------------------
// Tokenising
// ---------------------------------------------------------------------------

struct RejectCase {
    Args args;
    std::string message;
    // Defaults to empty so most cases need no environment.
    Vars vars = {};
};

// Each case is its own parse. Wrapping every argument in brackets makes empty and space-padded
// values visible in the failure text: {"--skip", ""} shows as [--skip][].
void expect_rejections(const std::vector<RejectCase>& cases) {
    for (const RejectCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(rejection(c.args, c.vars), c.message) << "arguments " << shown;
    }
}

// The reported name is the one typed, with its leading dashes removed and its case kept. "---list"
// loses only two dashes and gives '-list', and "--=x" gives an empty name. In "-qx" the known q
// passes and only x is reported.
TEST(Tokenising, RejectsWithTheNameAsTyped) {
    expect_rejections({
        {{"--bogus"}, "Unrecognized option: 'bogus'"},
        {{"-h", "--bogus"}, "Unrecognized option: 'bogus'"},  // tokenising comes before help
        {{"--bogus", "-h"}, "Unrecognized option: 'bogus'"},
        {{"-x"}, "Unrecognized option: 'x'"},
        {{"-qx"}, "Unrecognized option: 'x'"},
        {{"-\xC3\xA9"}, "Unrecognized option: '\xC3\xA9'"},  // one character, two bytes
        {{"--h"}, "Unrecognized option: 'h'"},              // long names are looked up as long names
        {{"--Z"}, "Unrecognized option: 'Z'"},
        {{"---list"}, "Unrecognized option: '-list'"},
        {{"--=x"}, "Unrecognized option: ''"},
        {{"--LIST"}, "Unrecognized option: 'LIST'"},
        {{"--bogus=1"}, "Unrecognized option: 'bogus'"},
        {{"--list=1"}, "Option 'list' does not take an argument"},
        {{"--list="}, "Option 'list' does not take an argument"},
        {{"--nocapture=0"}, "Option 'nocapture' does not take an argument"},
        {{"--format"}, "Argument to option 'format' missing"},
        {{"--skip", "a", "--skip"}, "Argument to option 'skip' missing"},
        {{"-Z"}, "Argument to option 'Z' missing"},
        {{"-qZ"}, "Argument to option 'Z' missing"},
        // The first offending argument wins among the rules checked while
        // scanning; repeats are only judged after the last argument.
        {{"--list", "--list", "--bogus"}, "Unrecognized option: 'bogus'"},
        {{"--list", "--list", "--format"}, "Argument to option 'format' missing"},
        {{"--list=x", "--bogus"}, "Option 'list' does not take an argument"},
    });
}

// Repeats are counted per table row, so "-h" and "--help" count as the same option and the message
// uses the long name. "-Z" has no long name, so it is reported as 'Z'. "--nocapture" and
// "--no-capture" are separate rows, and no-capture (row 11) comes before the alias (row 24).
TEST(Tokenising, RepeatedOptionsAreReportedInTableOrder) {
    expect_rejections({
        {{"-h", "-h"}, "Option 'help' given more than once"},
        {{"-h", "--help"}, "Option 'help' given more than once"},
        {{"-hh"}, "Option 'help' given more than once"},
        {{"-q", "--quiet"}, "Option 'quiet' given more than once"},
        {{"-Zunstable-options", "-Z", "unstable-options"}, "Option 'Z' given more than once"},
        {{"--format", "pretty", "--format=pretty"}, "Option 'format' given more than once"},
        {{"--nocapture", "--nocapture"}, "Option 'nocapture' given more than once"},
        // Several repeats: the first in table order, not in argument order.
        {{"--quiet", "--quiet", "--help", "--help"}, "Option 'help' given more than once"},
        {{"--shuffle-seed", "1", "--shuffle-seed", "2", "--include-ignored", "--include-ignored"},
         "Option 'include-ignored' given more than once"},
        {{"--nocapture", "--nocapture", "--no-capture", "--no-capture"}, "Option 'no-capture' given more than once"},
    });
}

// Covers which arguments count as free and how values attach to options, both as the next argument
// and after "=".
TEST(Tokenising, FreeArgumentsAndValues) {
    // "-" alone and the empty text are free arguments.
    RunOptions o = ready({"a", "--exact", "b", "-", "", "c"});
    EXPECT_EQ(o.filters, (Args{"a", "b", "-", "", "c"}));
    EXPECT_TRUE(o.exact);

    // After "--" everything is a free argument.
    o = ready({"--", "--list"});
    // The "--" itself is consumed, and "--list" after it is a filter, not the option.
    EXPECT_EQ(o.filters, Args{"--list"});
    EXPECT_FALSE(o.list);
    o = ready({"x", "--", "--", "-h", "--bogus"});
    // Only the first "--" ends the options; the second one becomes a filter like any other text.
    EXPECT_EQ(o.filters, (Args{"x", "--", "-h", "--bogus"}));

    // A value-taking option takes the next argument whatever it looks like.
    o = ready({"--skip", "--list", "--skip=b", "--skip", "--", "--skip", "", "--skip="});
    // Traced: "--skip --list" gives "--list", "--skip=b" gives "b", "--skip --" gives "--",
    // "--skip ''" gives "", and "--skip=" gives "", which makes five values in argument order and
    // no filters.
    EXPECT_EQ(o.skip, (Args{"--list", "b", "--", "", ""}));
    EXPECT_FALSE(o.list);
    EXPECT_TRUE(o.filters.empty());
    // The value is taken while tokenising and judged only later, so the message quotes "--list" as
    // the bad format.
    EXPECT_EQ(rejection({"--format", "--list"}),
              "argument for --format must be pretty, terse, json or junit (was --list)");
    // "-h" is consumed as the log file's value, so no help is shown.
    EXPECT_EQ(*ready({"--logfile", "-h"}).logfile, "-h");

    // An attached value keeps everything after the first "=".
    EXPECT_EQ(*ready({"--logfile=a=b"}).logfile, "a=b");

    // A short cluster: flags, then a value option that takes the rest.
    o = ready({"-qZunstable-options", "--format", "json"}, kUnstable);
    // In the cluster, q sets the terse format and Z takes the rest of the argument as its value;
    // the explicit --format json then replaces terse.
    EXPECT_EQ(o.format, ReportFormat::Json);
    o = ready({"-q", "-Z", "unstable-options", "--shuffle"}, kUnstable);
    EXPECT_TRUE(o.shuffle);
    // With no --format given, the terse format set by -q stays.
    EXPECT_EQ(o.format, ReportFormat::Terse);
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

TEST(Evaluation, EmptyArgumentListGivesDefaults) {
    // Not even a program path is passed, the edge case under the helper's usual prepending.
    const Parse p = parse({}, {}, /*with_program=*/false);
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    const RunOptions& o = std::get<Ready>(p.outcome).options;
    EXPECT_FALSE(o.list);
    EXPECT_TRUE(o.filters.empty());
    EXPECT_FALSE(o.exact);
    EXPECT_TRUE(o.skip.empty());
    EXPECT_EQ(o.ignored_mode, IgnoredMode::NotIgnored);
    // Plain tests run by default while benchmarks do not; IgnoredModesAndBench shows how --bench
    // and --test change that.
    EXPECT_TRUE(o.run_plain_tests);
    EXPECT_FALSE(o.bench);
    EXPECT_FALSE(o.exclude_expected_failures);
    EXPECT_FALSE(o.force_run_in_process);
    EXPECT_FALSE(o.fail_fast);
    EXPECT_FALSE(o.logfile.has_value());
    EXPECT_FALSE(o.no_capture);
    EXPECT_FALSE(o.show_output);
    EXPECT_EQ(o.color, ColorMode::Auto);
    EXPECT_EQ(o.format, ReportFormat::Pretty);
    EXPECT_FALSE(o.test_threads.has_value());
    EXPECT_FALSE(o.shuffle);
    EXPECT_FALSE(o.shuffle_seed.has_value());
    EXPECT_FALSE(o.time_limits.has_value());
    EXPECT_FALSE(o.failures_abort);
    // A plain run writes neither help nor a warning.
    EXPECT_TRUE(p.help.empty());
    EXPECT_TRUE(p.warnings.empty());
    // Only capture is looked up without options.
    EXPECT_EQ(p.reads, Args{"TEST_NOCAPTURE"});
}

// Every check that would otherwise reject here is skipped: the bad format, zero threads, the
// conflicting ignored flags and -Z without the gate. Only tokenising precedes help.
TEST(Evaluation, HelpStopsBeforeAnyValidation) {
    const Parse p = parse({"--format", "bogus", "--test-threads", "0", "-h", "--include-ignored", "--ignored",
                           "--shuffle", "-Z", "nonsense"});
    EXPECT_TRUE(std::holds_alternative<HelpShown>(p.outcome));
    ASSERT_EQ(p.help.size(), 1u);
    // rfind with position 0 returning 0 is a starts-with check on the help text.
    EXPECT_EQ(p.help[0].rfind("Usage: prog [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
    // No variable is read, so help is decided before any environment lookup.
    EXPECT_TRUE(p.reads.empty());
    EXPECT_TRUE(p.warnings.empty());
    // Without arguments at all the program is called "...".
    EXPECT_EQ(help_text("...").rfind("Usage: ... [OPTIONS]", 0), 0u);
}

// A failed help write must not end as HelpShown; the error's message and kind both appear in the
// signal text.
TEST(Evaluation, HelpThatCannotBeWrittenRaisesAFailureSignal) {
    ParseContext context;
    context.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    context.write_help = [](std::string_view) -> IoStatus {
        // The error's kind is printed in the signal text as "(kind BrokenPipe)" after its message.
        return platform::Error::custom(platform::ErrorKind::BrokenPipe, "pipe closed");
    };
    context.write_warning = [](std::string_view) {};
    // Same capture swap as in failure_of, because this parse needs its own context.
    const SharedCapture previous = set_capture(std::make_shared<CaptureBuffer>());
    std::optional<FailurePayload> payload = catch_failure([&] { (void)parse_command_line({"prog", "-h"}, context); });
    set_capture(previous);
    // A fatal assertion, so the payload below is only read when one exists.
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload_text(*payload).value_or(""),
              "failed printing the help text to stdout: pipe closed (kind BrokenPipe)");
}

// Without TEST_ALLOW_UNSTABLE, -Z is rejected whatever its value. With it, only the exact text
// "unstable-options" passes, so "unstable-option" and "" fail. In the cases checked,
// force-run-in-process is reported before exclude-should-panic, exclude-should-panic before
// fail-fast, report-time before ensure-time, ensure-time before shuffle, shuffle before
// shuffle-seed, and shuffle-seed before the json format.
TEST(Evaluation, UnstableGate) {
    expect_rejections({
        {{"-Z", "unstable-options"}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Z", "other"}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Z", "other"}, "Unrecognized option to `Z`", kUnstable},
        {{"-Zunstable-option"}, "Unrecognized option to `Z`", kUnstable},
        {{"-Z", ""}, "Unrecognized option to `Z`", kUnstable},
        // -Z is judged before the options it would allow.
        {{"--format", "json", "-Z", "unstable-options"}, "the option `Z` is only accepted on the nightly compiler"},
        {{"--shuffle", "-Z", "bad"}, "Unrecognized option to `Z`", kUnstable},
        // Any value of TEST_ALLOW_UNSTABLE, even empty or "0", opens the gate.
        {{"-Z", "x"}, "Unrecognized option to `Z`", {{"TEST_ALLOW_UNSTABLE", ""}}},
        {{"-Z", "x"}, "Unrecognized option to `Z`", {{"TEST_ALLOW_UNSTABLE", "0"}}},
        // Gated options without -Z, even when the environment would allow it.
        {{"--force-run-in-process"}, gate("force-run-in-process"), kUnstable},
        {{"--exclude-should-panic"}, gate("exclude-should-panic")},
        {{"--fail-fast"}, gate("fail-fast")},
        {{"--report-time"}, gate("report-time")},
        {{"--ensure-time"}, gate("ensure-time")},
        {{"--shuffle"}, gate("shuffle")},
        {{"--shuffle-seed", "1"},
         "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--shuffle-seed", "x"},
         "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format", "json"}, "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=junit"}, "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
        // Order of the gates.
        {{"--shuffle", "--fail-fast", "--force-run-in-process"}, gate("force-run-in-process")},
        {{"--shuffle", "--fail-fast", "--exclude-should-panic"}, gate("exclude-should-panic")},
        {{"--shuffle", "--fail-fast"}, gate("fail-fast")},
        {{"--ensure-time", "--report-time"}, gate("report-time")},
        {{"--shuffle", "--ensure-time"}, gate("ensure-time")},
        {{"--shuffle-seed", "1", "--shuffle"}, gate("shuffle")},
        {{"--format", "json", "--shuffle-seed", "1"},
         "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"},
    });
}

// A leading "+" is accepted in the seed, and "+42" becomes 42.
TEST(Evaluation, UnstableOptionsWhenAllowed) {
    const Parse p = parse(with_z({"--force-run-in-process", "--exclude-should-panic", "--fail-fast", "--shuffle",
                                  "--shuffle-seed", "+42", "--format", "junit"}),
                          kUnstable);
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    const RunOptions& o = std::get<Ready>(p.outcome).options;
    EXPECT_TRUE(o.force_run_in_process);
    EXPECT_TRUE(o.exclude_expected_failures);
    EXPECT_TRUE(o.fail_fast);
    EXPECT_TRUE(o.shuffle);
    EXPECT_EQ(o.shuffle_seed, 42u);
    EXPECT_EQ(o.format, ReportFormat::Junit);
    // No time option was given, so no thresholds are built.
    EXPECT_FALSE(o.time_limits.has_value());
    // Explicit options: neither TEST_SHUFFLE nor TEST_SHUFFLE_SEED is read,
    // nor the time variables.
    EXPECT_EQ(p.reads, (Args{"TEST_ALLOW_UNSTABLE", "TEST_NOCAPTURE"}));

    EXPECT_EQ(ready(with_z({"--format", "json"}), kUnstable).format, ReportFormat::Json);
    // The largest unsigned 64-bit value is accepted; one more is rejected in
    // ShuffleSeedNumberErrors.
    EXPECT_EQ(ready(with_z({"--shuffle-seed", "18446744073709551615"}), kUnstable).shuffle_seed,
              18446744073709551615u);
}

// The messages follow the kinds of integer-parse error: an empty text, a bad digit (which covers
// "-1", a lone "+" and a leading space), and a value too large for 64 bits. -Z and the variable
// are given so the gate passes and the value check is reached.
TEST(Evaluation, ShuffleSeedNumberErrors) {
    const std::string prefix = "argument for --shuffle-seed must be a number (error: ";
    expect_rejections({
        {with_z({"--shuffle-seed", ""}), prefix + "cannot parse integer from empty string)", kUnstable},
        {with_z({"--shuffle-seed", "x"}), prefix + "invalid digit found in string)", kUnstable},
        {with_z({"--shuffle-seed", "-1"}), prefix + "invalid digit found in string)", kUnstable},
        {with_z({"--shuffle-seed", "+"}), prefix + "invalid digit found in string)", kUnstable},
        {with_z({"--shuffle-seed", " 1"}), prefix + "invalid digit found in string)", kUnstable},
        {with_z({"--shuffle-seed", "18446744073709551616"}), prefix + "number too large to fit in target type)",
         kUnstable},
    });
}

// TEST_SHUFFLE is off only when unset or exactly "0"; any other value, including "", "false" and
// "00", turns shuffling on.
TEST(Evaluation, ShuffleEnvironment) {
    // Not read at all without -Z.
    Parse p = parse({}, {{"TEST_SHUFFLE", "1"}, {"TEST_SHUFFLE_SEED", "bad"}});
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    EXPECT_FALSE(std::get<Ready>(p.outcome).options.shuffle);
    EXPECT_FALSE(std::get<Ready>(p.outcome).options.shuffle_seed.has_value());
    // Without -Z, only the capture variable is read, whatever else is set.
    EXPECT_EQ(p.reads, Args{"TEST_NOCAPTURE"});

    Vars vars = kUnstable;
    vars["TEST_SHUFFLE"] = "0";
    EXPECT_FALSE(ready(kZ, vars).shuffle);
    for (const char* value : {"1", "", "false", "00"}) {
        vars["TEST_SHUFFLE"] = value;
        EXPECT_TRUE(ready(kZ, vars).shuffle) << "TEST_SHUFFLE='" << value << "'";
    }
    EXPECT_FALSE(ready(kZ, kUnstable).shuffle);

    // A seed from the environment, without --shuffle.
    vars = kUnstable;
    vars["TEST_SHUFFLE_SEED"] = "+7";
    // A seed given only by the variable sets shuffle_seed and leaves shuffle off; "+7" parses as
    // 7.
    RunOptions o = ready(kZ, vars);
    EXPECT_EQ(o.shuffle_seed, 7u);
    EXPECT_FALSE(o.shuffle);
    // An explicit seed wins and the variable is not read.
    vars["TEST_SHUFFLE_SEED"] = "bad";
    p = parse(with_z({"--shuffle-seed", "3"}), vars);
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    EXPECT_EQ(std::get<Ready>(p.outcome).options.shuffle_seed, 3u);
    // The bad variable is never looked up once --shuffle-seed is given, so it cannot raise a
    // signal.
    EXPECT_EQ(std::count(p.reads.begin(), p.reads.end(), "TEST_SHUFFLE_SEED"), 0);
}

// A malformed seed variable raises a failure signal rather than returning Rejected; its message
// quotes the value in backticks, the empty one included.
TEST(Evaluation, MalformedShuffleSeedVariableRaisesAFailureSignal) {
    for (const char* value : {"bad", "", "-1", "18446744073709551616"}) {
        Vars vars = kUnstable;
        vars["TEST_SHUFFLE_SEED"] = value;
        EXPECT_EQ(failure_of(kZ, vars), "TEST_SHUFFLE_SEED is `" + std::string(value) + "`, should be a number.");
    }
    // Raised at step 8: before later rejections...
    Vars vars = kUnstable;
    vars["TEST_SHUFFLE_SEED"] = "bad";
    EXPECT_EQ(failure_of(with_z({"--test-threads", "0"}), vars), "TEST_SHUFFLE_SEED is `bad`, should be a number.");
    // ...but after earlier ones.
    EXPECT_EQ(failure_of(with_z({"-h"}), vars), "");
    // An earlier step rejects first, so the outcome is a plain Rejected and not a signal.
    EXPECT_EQ(rejection({"--format", "bogus", "-Z", "bad"}, vars), "Unrecognized option to `Z`");
}

// With only the integration variable set, its second number is the critical limit (300 ms), and
// the unit limit falls back to 100 ms.
TEST(Evaluation, TimeLimits) {
    Vars vars = kUnstable;
    vars["TEST_TIME_INTEGRATION"] = "200,300";
    RunOptions o = ready(with_z({"--report-time"}), vars);
    ASSERT_TRUE(o.time_limits.has_value());
    // --report-time alone only reports; --ensure-time, with or without --report-time, makes the
    // critical limits fail.
    EXPECT_FALSE(o.time_limits->fail_on_critical);
    EXPECT_EQ(o.time_limits->integration.critical, Duration::from_millis(300));
    EXPECT_EQ(o.time_limits->unit.critical, Duration::from_millis(100));

    o = ready(with_z({"--ensure-time"}), vars);
    ASSERT_TRUE(o.time_limits.has_value());
    EXPECT_TRUE(o.time_limits->fail_on_critical);
    o = ready(with_z({"--report-time", "--ensure-time"}), vars);
    ASSERT_TRUE(o.time_limits.has_value());
    EXPECT_TRUE(o.time_limits->fail_on_critical);

    // Malformed thresholds matter only when time options are accepted.
    vars["TEST_TIME_UNIT"] = "100";
    // With no time option, the malformed TEST_TIME_UNIT is never judged.
    EXPECT_FALSE(ready(kZ, vars).time_limits.has_value());
    // Without -Z, the gate rejects before the malformed variable is reached.
    EXPECT_EQ(rejection({"--report-time"}, vars), gate("report-time"));
    EXPECT_EQ(failure_of(with_z({"--report-time"}), vars),
              "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 100");
    // Thresholds are read at step 6, before the shuffle seed of step 8.
    vars["TEST_SHUFFLE_SEED"] = "bad";
    EXPECT_EQ(failure_of(with_z({"--ensure-time"}), vars),
              "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 100");
}

TEST(Evaluation, IgnoredModesAndBench) {
    EXPECT_EQ(ready({"--ignored"}).ignored_mode, IgnoredMode::OnlyIgnored);
    EXPECT_EQ(ready({"--include-ignored"}).ignored_mode, IgnoredMode::IncludeIgnored);
    // The conflict is rejected even though a filter is also given.
    EXPECT_EQ(rejection({"--include-ignored", "--ignored", "no_such_test"}),
              "the options --include-ignored and --ignored are mutually exclusive");

    struct Case {
        Args args;
        bool bench;
        bool run_plain_tests;
    };
    // --bench turns plain tests off unless --test is also given; --test alone leaves the defaults
    // unchanged.
    for (const Case& c : std::vector<Case>{{{}, false, true},
                                           {{"--test"}, false, true},
                                           {{"--bench"}, true, false},
                                           {{"--bench", "--test"}, true, true}}) {
        const RunOptions o = ready(c.args);
        EXPECT_EQ(o.bench, c.bench);
        EXPECT_EQ(o.run_plain_tests, c.run_plain_tests);
    }
    EXPECT_TRUE(ready({"--list"}).list);
    EXPECT_TRUE(ready({"--show-output"}).show_output);
    // --show-output sets only its own field, not failures_abort.
    EXPECT_FALSE(ready({"--show-output"}).failures_abort);
}

// TEST_NOCAPTURE is off only for exactly "0": the value is not trimmed, so " 0" and "0 " turn
// capture off as well.
TEST(Evaluation, Capture) {
    EXPECT_TRUE(ready({"--no-capture"}).no_capture);
    EXPECT_TRUE(ready({"--nocapture"}).no_capture);
    // The two spellings are separate rows, so using both is not a repeat.
    EXPECT_TRUE(ready({"--nocapture", "--no-capture"}).no_capture);
    EXPECT_FALSE(ready({}, {{"TEST_NOCAPTURE", "0"}}).no_capture);
    for (const char* value : {"1", "false", "00", "", " 0", "0 "}) {
        EXPECT_TRUE(ready({}, {{"TEST_NOCAPTURE", value}}).no_capture) << "TEST_NOCAPTURE='" << value << "'";
    }
    // The variable is not consulted when an option already decided.
    const Parse p = parse({"--nocapture"}, {{"TEST_NOCAPTURE", "0"}});
    EXPECT_TRUE(std::get<Ready>(p.outcome).options.no_capture);
    // An option settles capture, so not even the capture variable is read.
    EXPECT_TRUE(p.reads.empty());
}

// A leading "+" and leading zeros are accepted. Zero in any spelling ("0", "00", "+0") gets its
// own message, separate from the parse errors, and "--test-threads=" counts as an empty value.
TEST(Evaluation, TestThreads) {
    EXPECT_EQ(ready({"--test-threads", "+4"}).test_threads, 4u);
    EXPECT_EQ(ready({"--test-threads=0004"}).test_threads, 4u);
    EXPECT_EQ(ready({"--test-threads", "1"}).test_threads, 1u);
    const std::string prefix = "argument for --test-threads must be a number > 0 (error: ";
    expect_rejections({
        {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "00"}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "+0"}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "-1"}, prefix + "invalid digit found in string)"},
        {{"--test-threads", "4 "}, prefix + "invalid digit found in string)"},
        {{"--test-threads", "four"}, prefix + "invalid digit found in string)"},
        {{"--test-threads", "+"}, prefix + "invalid digit found in string)"},
        {{"--test-threads", ""}, prefix + "cannot parse integer from empty string)"},
        {{"--test-threads="}, prefix + "cannot parse integer from empty string)"},
        {{"--test-threads", "18446744073709551616"}, prefix + "number too large to fit in target type)"},
    });
}

// An explicit --format wins over -q whichever comes first. The colour and format values are
// case-sensitive and not trimmed, and "JSON" fails the value check even with the gate open.
TEST(Evaluation, ColorAndFormat) {
    EXPECT_EQ(ready({"--color", "auto"}).color, ColorMode::Auto);
    EXPECT_EQ(ready({"--color", "always"}).color, ColorMode::Always);
    EXPECT_EQ(ready({"--color=never"}).color, ColorMode::Never);
    EXPECT_EQ(ready({"-q"}).format, ReportFormat::Terse);
    EXPECT_EQ(ready({"--quiet"}).format, ReportFormat::Terse);
    EXPECT_EQ(ready({"-q", "--format", "pretty"}).format, ReportFormat::Pretty);
    EXPECT_EQ(ready({"--format=pretty", "-q"}).format, ReportFormat::Pretty);
    EXPECT_EQ(ready({"--format", "terse"}).format, ReportFormat::Terse);
    expect_rejections({
        {{"--color", "ALWAYS"}, "argument for --color must be auto, always, or never (was ALWAYS)"},
        {{"--color", ""}, "argument for --color must be auto, always, or never (was )"},
        {{"--format", "PRETTY"}, "argument for --format must be pretty, terse, json or junit (was PRETTY)"},
        {{"--format", "json "}, "argument for --format must be pretty, terse, json or junit (was json )"},
        {with_z({"--format", "JSON"}), "argument for --format must be pretty, terse, json or junit (was JSON)",
         kUnstable},
    });
}

TEST(Evaluation, StepsRejectInOrder) {
    expect_rejections({
        // 7 (shuffle gate) before 11 (mutual exclusion).
        {{"--include-ignored", "--ignored", "--shuffle"}, gate("shuffle")},
        // 11 before 14 (thread count).
        {{"--test-threads", "0", "--include-ignored", "--ignored"},
         "the options --include-ignored and --ignored are mutually exclusive"},
        // 14 before 15 (colour).
        {{"--color", "bad", "--test-threads", "0"}, "argument for --test-threads must not be 0"},
        // 15 before 16 (format).
        {{"--format", "bad", "--color", "bad"}, "argument for --color must be auto, always, or never (was bad)"},
        {{"--format", "json", "--test-threads", "x"},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        // A rejected command line writes no warning, even with --logfile.
        {{"--logfile", "x", "--format", "bad"}, "argument for --format must be pretty, terse, json or junit (was bad)"},
    });
    // Parsed again because expect_rejections compares only messages, not the warnings written.
    const Parse p = parse({"--logfile", "x", "--format", "bad"});
    EXPECT_TRUE(p.warnings.empty());
}

TEST(Evaluation, LogfileWarning) {
    // On a Ready outcome the warning is written exactly once, and no help is written.
    Parse p = parse({"--logfile", "out.log"});
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    EXPECT_EQ(std::get<Ready>(p.outcome).options.logfile, "out.log");
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0], "warning: `--logfile` is deprecated");  // no line break
    EXPECT_TRUE(p.help.empty());

    // An empty log file value is still a log file: it is stored as "" and still triggers the
    // warning.
    p = parse({"--logfile="});
    ASSERT_TRUE(std::holds_alternative<Ready>(p.outcome));
    EXPECT_EQ(std::get<Ready>(p.outcome).options.logfile, "");
    EXPECT_EQ(p.warnings.size(), 1u);

    p = parse({"a"});
    EXPECT_TRUE(p.warnings.empty());
}

TEST(OptionTable, RowsKindsAndHints) {
    // With the alias the table has 24 rows, and the alias is the last one. Indexes below count
    // from 0, while messages say "row i+1".
    const std::vector<OptionDefinition> table = build_option_table(true);
    ASSERT_EQ(table.size(), 24u);
    const std::vector<std::string> longs = {
        "include-ignored", "ignored", "force-run-in-process", "exclude-should-panic", "test", "bench", "list",
        "fail-fast", "help", "logfile", "no-capture", "test-threads", "skip", "quiet", "exact", "color", "format",
        "show-output", "", "report-time", "ensure-time", "shuffle", "shuffle-seed", "nocapture"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].long_name, longs[i]) << "row " << i + 1;
        // Every row is named, short names are one character, long names two or more.
        EXPECT_TRUE(!table[i].short_name.empty() || !table[i].long_name.empty());
        EXPECT_LE(table[i].short_name.size(), 1u);
        EXPECT_NE(table[i].long_name.size(), 1u);
        // Flag rows never carry a hint, and every value-taking row has one.
        EXPECT_EQ(table[i].kind == OptionKind::Flag, table[i].hint.empty()) << "row " << i + 1;
        EXPECT_FALSE(table[i].description.empty());
    }
    EXPECT_EQ(table[8].short_name, "h");
    EXPECT_EQ(table[13].short_name, "q");
    EXPECT_EQ(table[18].short_name, "Z");
    EXPECT_EQ(table[12].kind, OptionKind::RepeatedValue);
    // The rows taking a single value are logfile, test-threads, color, format, Z and shuffle-seed;
    // skip (index 12) is the only repeatable one.
    for (std::size_t row : {9u, 11u, 15u, 16u, 18u, 22u}) EXPECT_EQ(table[row].kind, OptionKind::Value);
    EXPECT_EQ(table[15].hint, "auto|always|never");
    EXPECT_EQ(table[16].hint, "pretty|terse|json|junit");
    EXPECT_EQ(table[18].hint, "unstable-options");
    EXPECT_EQ(table[11].hint, "n_threads");
    EXPECT_EQ(table[23].description, "Deprecated, use `--no-capture`");
    // Stored multi-line texts keep a twelve-space indentation after each break.
    EXPECT_EQ(table[18].description,
              "Enable nightly-only flags:\n            unstable-options = Allow use of experimental features");
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

// The additional options default to off, empty or zero, and each can be set either on the command
// line or through a variable with the BREVOLL_ prefix.
TEST(AdditionalOptions, CommandLineAndVariables) {
    const RunOptions none = ready({});
    EXPECT_FALSE(none.isolate);
    EXPECT_FALSE(none.recover);
    EXPECT_FALSE(none.timeout.has_value());
    EXPECT_EQ(none.retries, 0u);
    EXPECT_TRUE(none.reports.empty());
    EXPECT_FALSE(none.durations.has_value());

    const RunOptions given = ready({"--isolate", "--recover", "--timeout", "1.5", "--retries=2", "--report",
                                    "junit=a/b.xml", "--report", "json=c.jsonl", "--durations", "5"});
    EXPECT_TRUE(given.isolate);
    EXPECT_TRUE(given.recover);
    // "1.5" becomes 1 second and 500'000'000 nanoseconds, so the fraction is kept exactly.
    EXPECT_EQ(given.timeout, (Duration{1, 500'000'000}));
    EXPECT_EQ(given.retries, 2u);
    ASSERT_EQ(given.reports.size(), 2u);
    EXPECT_EQ(given.reports[0].format, ReportFile::Format::Junit);
    EXPECT_EQ(given.reports[0].path, std::filesystem::path("a/b.xml"));
    EXPECT_EQ(given.reports[1].format, ReportFile::Format::Json);
    EXPECT_EQ(given.durations, std::optional<std::size_t>(5));

    const RunOptions from_env = ready({}, {{"BREVOLL_ISOLATE", "1"},
                                           {"BREVOLL_RECOVER", "0"},
                                           {"BREVOLL_TIMEOUT", "2"},
                                           {"BREVOLL_RETRIES", "3"},
                                           {"BREVOLL_REPORT", "github=g.txt;junit=j.xml"},
                                           {"BREVOLL_DURATIONS", "0"}});
    // BREVOLL_ISOLATE "1" turns isolation on while BREVOLL_RECOVER "0" leaves recovery off. The
    // report list splits at ";" and keeps its order. A durations value of "0" is present as 0, not
    // absent.
    EXPECT_TRUE(from_env.isolate);
    EXPECT_FALSE(from_env.recover);
    EXPECT_EQ(from_env.timeout, (Duration{2, 0}));
    EXPECT_EQ(from_env.retries, 3u);
    ASSERT_EQ(from_env.reports.size(), 2u);
    EXPECT_EQ(from_env.reports[0].format, ReportFile::Format::Github);
    EXPECT_EQ(from_env.reports[1].path, std::filesystem::path("j.xml"));
    EXPECT_EQ(from_env.durations, std::optional<std::size_t>(0));

    // The command line wins over a variable.
    EXPECT_EQ(ready({"--timeout", "3"}, {{"BREVOLL_TIMEOUT", "bad"}}).timeout, (Duration{3, 0}));
    // One --report replaces the variable's whole list rather than adding to it, so only one report
    // remains.
    EXPECT_EQ(ready({"--report", "json=x"}, {{"BREVOLL_REPORT", "junit=y"}}).reports.size(), 1u);
}

// Seconds need digits on both sides of a point, so "1." and ".5" fail. A report needs a known
// format and a non-empty path. The additional options are also checked for repeats.
TEST(AdditionalOptions, BadValuesAreRejected) {
    expect_rejections({
        {{"--timeout", "0"}, "argument for --timeout must be a number of seconds > 0 (was 0)"},
        {{"--timeout", "-1"}, "argument for --timeout must be a number of seconds > 0 (was -1)"},
        {{"--timeout", "1."}, "argument for --timeout must be a number of seconds > 0 (was 1.)"},
        {{"--timeout", ".5"}, "argument for --timeout must be a number of seconds > 0 (was .5)"},
        {{"--retries", "x"}, "argument for --retries must be a number (was x)"},
        {{"--durations", "-3"}, "argument for --durations must be a number (was -3)"},
        {{"--report", "xml=a"},
         "argument for --report must be FORMAT=PATH, FORMAT junit, json or github (was xml=a)"},
        {{"--report", "junit="},
         "argument for --report must be FORMAT=PATH, FORMAT junit, json or github (was junit=)"},
        {{"--isolate", "--isolate"}, "Option 'isolate' given more than once"},
    });
    // A bad variable is a runner error, as with the standard variables.
    EXPECT_EQ(failure_of({}, {{"BREVOLL_TIMEOUT", "soon"}}),
              "BREVOLL_TIMEOUT is `soon`, should be a number of seconds > 0.");
    // A single bad entry makes the whole list variable fail, even when the entries before it are
    // valid.
    EXPECT_EQ(failure_of({}, {{"BREVOLL_REPORT", "junit=a;pdf=b"}}),
              "BREVOLL_REPORT is `junit=a;pdf=b`, should be FORMAT=PATH, FORMAT junit, json or github.");
}

// Nine fraction digits map directly to nanoseconds, so "10.000000001" is 10 s and 1 ns. Values
// that are zero, use an exponent or are empty are all refused.
TEST(AdditionalOptions, SecondsKeepTheirFraction) {
    const std::pair<const char*, std::optional<Duration>> cases[] = {
        {"1", Duration{1, 0}},
        {"0.25", Duration{0, 250'000'000}},
        {"10.000000001", Duration{10, 1}},
        {"0.0000000001", std::nullopt},  // finer than a nanosecond
        {"0.000", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
    };
    // Each case is labelled with its input text, so a failing row is identified.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_seconds(text), expected) << text;
}

}  // namespace
}  // namespace runner
