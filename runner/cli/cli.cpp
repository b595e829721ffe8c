/*
 * Turns the test runner's argument list into RunOptions and builds the help text. The option rows
 * live in packed NUL-separated strings that read_rows turns into OptionDefinition tables.
 * evaluate() tokenises the arguments against the standard rows followed by the additional rows. It
 * then shows help if asked, checks the "-Z unstable-options" gate, and runs the evaluation steps
 * in a fixed order; the first rejection ends the parse. Several options fall back to environment
 * variables read through the context's lookup, and a bad value there goes to fail() instead of
 * becoming a rejection.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/joined.hpp"
#include "cli/number.hpp"
#include "platform/fs.hpp"
#include "platform/stdio.hpp"
#include "platform/utf8.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

// Positions of the rows in the option table (the parsing table: the 23 rows
// of the help text plus the hidden `nocapture` alias).
enum Row : std::size_t {
    // Each enumerator is both a row index into the parsing table and an index into
    // Tokens::occurrences, so the order must match the row order of kStandardRows; the
    // static_asserts below check only the row counts.
    kIncludeIgnored,
    kIgnored,
    kForceRunInProcess,
    kExcludeShouldPanic,
    kTest,
    kBench,
    kList,
    kFailFast,
    kHelp,
    kLogfile,
    kNoCapture,
    kTestThreads,
    kSkip,
    kQuiet,
    kExact,
    kColor,
    kFormat,
    kShowOutput,
    kUnstable,
    kReportTime,
    kEnsureTime,
    kShuffle,
    kShuffleSeed,
    // The alias is the last standard row, so build_option_table(false) drops it just by reading
    // one row fewer.
    kNocaptureAlias,
    // 24: the number of standard rows, alias included.
    kRowCount,
    // The additional options follow the standard rows in the parsing table.
    kIsolate = kRowCount,
    kTimeout,
    kRecover,
    kRetries,
    kReport,
    // The last row; kDurations + 1 - kRowCount gives the 6 additional rows.
    kDurations,
};

// The option tables as packed text, read into rows on demand: a table of
// views or strings would be a table of addresses the loader relocates, or
// code that builds every string. Each row is five fields, each ended by a
// NUL: its kind ('f' flag, 'v' value, 'r' repeated value), short name, long
// name, hint and description. (No field starts with an octal digit, which
// would join the NUL before it into another character.)
//
// Multi-line descriptions are stored with the continuation indentation of
// the source; the help layout rebuilds lines from words, so it never shows.
constexpr char kStandardRows[] =
    "f\0\0include-ignored\0\0Run ignored and not ignored tests\0"
    "f\0\0ignored\0\0Run only ignored tests\0"
    "f\0\0force-run-in-process\0\0"
    "Forces tests to run in the runner's own process even when failures abort the process\0"
    "f\0\0exclude-should-panic\0\0Excludes tests that are marked as expected to fail\0"
    "f\0\0test\0\0Run tests and not benchmarks\0"
    "f\0\0bench\0\0Run benchmarks instead of tests\0"
    "f\0\0list\0\0List all tests and benchmarks\0"
    "f\0\0fail-fast\0\0Don't start new tests after the first failure\0"
    "f\0h\0help\0\0Display this message\0"
    "v\0\0logfile\0PATH\0Write logs to the specified file (deprecated)\0"
    "f\0\0no-capture\0\0don't capture stdout/stderr of each task, allow printing directly\0"
    "v\0\0test-threads\0n_threads\0Number of threads used for running tests in parallel\0"
    "r\0\0skip\0FILTER\0Skip tests whose names contain FILTER (this flag can be used multiple times)\0"
    "f\0q\0quiet\0\0Display one character per test instead of one line. Alias to --format=terse\0"
    "f\0\0exact\0\0Exactly match filters rather than by substring\0"
    "v\0\0color\0auto|always|never\0"
    "Configure coloring of output:\n"
    "            auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
    "            always = always colorize output;\n"
    "            never  = never colorize output;\0"
    "v\0\0format\0pretty|terse|json|junit\0"
    "Configure formatting of output:\n"
    "            pretty = Print verbose output;\n"
    "            terse  = Display one character per test;\n"
    "            json   = Output a json document;\n"
    "            junit  = Output a JUnit document\0"
    "f\0\0show-output\0\0Show captured stdout of successful tests\0"
    "v\0Z\0\0unstable-options\0"
    "Enable nightly-only flags:\n"
    "            unstable-options = Allow use of experimental features\0"
    "f\0\0report-time\0\0"
    "Show execution time of each test.\n"
    "            \n"
    "            Threshold values for colorized output can be configured via\n"
    "            `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
    "            `TEST_TIME_DOCTEST` environment variables.\n"
    "            \n"
    "            Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "            Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
    "            is 0.5 seconds, and the critical time is 2 seconds.\n"
    "            \n"
    "            Not available for --format=terse\0"
    "f\0\0ensure-time\0\0"
    "Treat excess of the test execution time limit as error.\n"
    "            \n"
    "            Threshold values for this option can be configured via\n"
    "            `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
    "            `TEST_TIME_DOCTEST` environment variables.\n"
    "            \n"
    "            Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "            \n"
    "            `CRITICAL_TIME` here means the limit that should not be exceeded by test.\0"
    "f\0\0shuffle\0\0Run tests in random order\0"
    "v\0\0shuffle-seed\0SEED\0Run tests in random order; seed the random number generator with SEED\0"
    // The hidden alias: parsing knows it, the help text does not show it.
    "f\0\0nocapture\0\0Deprecated, use `--no-capture`\0";

// Same five-field layout as kStandardRows; its row order must match kIsolate through kDurations.
constexpr char kAdditionalRows[] =
    "f\0\0isolate\0\0Run every test in a child process of its own (BREVOLL_ISOLATE)\0"
    "v\0\0timeout\0SECONDS\0"
    "Stop a test still running after SECONDS and fail it; TIMEOUT(seconds) on a test overrides it "
    "(BREVOLL_TIMEOUT)\0"
    "f\0\0recover\0\0"
    "Keep the run going when a test crashes the process: the crashing test fails and the "
    "rest still run (BREVOLL_RECOVER)\0"
    "v\0\0retries\0N\0"
    "Run a failed test again up to N times; one that then passes is reported as flaky (BREVOLL_RETRIES)\0"
    "r\0\0report\0FORMAT=PATH\0"
    "Also write a report to PATH, FORMAT junit, json or github (this flag can be used multiple times; "
    "BREVOLL_REPORT, separated by ';')\0"
    "v\0\0durations\0N\0Show the N slowest tests after the summary (BREVOLL_DURATIONS)\0";

// Every row ends each of its five fields with a NUL, so the NUL count divided by 5 is the row
// count. The callers pass sizeof - 1 to leave out the literal's own terminator, which would
// otherwise count as a sixth-field NUL.
constexpr std::size_t count_rows(std::string_view rows) {
    std::size_t fields = 0;
    for (char c : rows) fields += c == '\0' ? 1 : 0;
    return fields / 5;
}
// If a row is added or a field loses its NUL, the count no longer matches the enum and the build
// fails.
static_assert(count_rows({kStandardRows, sizeof kStandardRows - 1}) == kRowCount);
static_assert(count_rows({kAdditionalRows, sizeof kAdditionalRows - 1}) == kDurations + 1 - kRowCount);

// Appends the first `count` rows of a packed table.
void read_rows(std::vector<OptionDefinition>& table, const char* rows, std::size_t count) {
    // Building a string_view from a const char* stops at the next NUL, and stepping size + 1 skips
    // that NUL. An empty field yields an empty view, and the views point into the static array.
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view fields[5];
        for (std::string_view& field : fields) {
            field = rows;
            rows += field.size() + 1;
        }
        // Any kind letter other than 'f' or 'v' is taken as a repeated value.
        const OptionKind kind = fields[0] == "f"   ? OptionKind::Flag
                                : fields[0] == "v" ? OptionKind::Value
                                                   : OptionKind::RepeatedValue;
        table.push_back(OptionDefinition{fields[1], fields[2], fields[3], fields[4], kind});
    }
}

// ---------------------------------------------------------------------------
// Tokenising
// ---------------------------------------------------------------------------

struct Tokens {
    // Per row: one entry per occurrence, holding the value for options that
    // take one (empty for flags).
    std::vector<std::vector<std::string>> occurrences;
    // Arguments that are not options, in the order given; they become the filters.
    std::vector<std::string> free;

    // True when the option appeared at least once.
    bool present(std::size_t row) const { return !occurrences[row].empty(); }
    // The last occurrence, or nullptr when absent; repeated_option rejects a second occurrence of
    // a non-repeated option, so for those the last is the only one.
    const std::string* value(std::size_t row) const {
        return occurrences[row].empty() ? nullptr : &occurrences[row].back();
    }
};

// A rejection of the command line, as its message.
using Failure = std::optional<std::string>;

// Always returns an engaged Failure holding the three parts joined.
Failure quoted_message(std::string_view before, std::string_view name, std::string_view after) {
    return joined({before, name, after});
}

// Rows with an empty long name are skipped, so "--=x" (typed name "") is reported as unrecognised
// instead of matching such a row.
std::optional<std::size_t> find_long(const std::vector<OptionDefinition>& table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].long_name.empty() && table[i].long_name == name) return i;
    }
    return std::nullopt;
}

// The same search by short name; rows without one never match.
std::optional<std::size_t> find_short(const std::vector<OptionDefinition>& table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].short_name.empty() && table[i].short_name == name) return i;
    }
    return std::nullopt;
}

// Splits the arguments after the program name into option occurrences and
// free arguments, one argument at a time, into `tokens`. The first rule
// broken ends it with its rejection message.
class Tokeniser {
public:
    // Sizing occurrences to the table makes every row index valid before any argument is read.
    Tokeniser(const std::vector<OptionDefinition>& table, const std::vector<std::string>& arguments, Tokens& tokens)
        : table_(table), arguments_(arguments), tokens_(tokens) {
        tokens_.occurrences.resize(table.size());
    }

    // A rejection from one argument ends the run and leaves later arguments unread.
    Failure run() {
        bool options_ended = false;
        // Starts at 1 to skip the program name. index_ is a member because option_value advances
        // it when it takes the next argument as a value.
        for (index_ = 1; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            // An argument shorter than 2 characters, such as "-" alone, is free. After "--" every
            // argument is free, a second "--" included.
            if (options_ended || argument.size() < 2 || argument[0] != '-') {
                tokens_.free.push_back(argument);
            } else if (argument == "--") {
                options_ended = true;
            } else if (Failure failure = option_argument(argument)) {
                return failure;
            }
        }
        // Repeats are checked only once every argument has tokenised without error.
        return repeated_option();
    }

private:
    // An option that still needs its value: its row, its name as typed (for
    // messages) and the value attached to it in the same argument, if any.
    // Both are views of the argument.
    struct WaitingOption {
        // kNone means the argument held no option that still needs a value.
        std::size_t row = kNone;
        std::string_view typed_name;
        std::string_view attached;
        bool has_attached = false;
    };
    // SIZE_MAX never equals a real row index.
    static constexpr std::size_t kNone = SIZE_MAX;

    // One argument that starts with "-": a long option or a cluster of short
    // ones, then the value of the option that needs one.
    Failure option_argument(std::string_view argument) {
        WaitingOption waiting;
        Failure failure =
            argument[1] == '-' ? long_option(argument.substr(2), waiting) : short_cluster(argument.substr(1), waiting);
        // Flag-only arguments leave row at kNone and finish here.
        if (failure || waiting.row == kNone) return failure;
        return option_value(waiting);
    }

    // The rejection of an option the table does not have.
    static Failure unknown(std::string_view typed_name) {
        return quoted_message("Unrecognized option: '", typed_name, "'");
    }

    // "name" or "name=value" after "--".
    Failure long_option(std::string_view body, WaitingOption& waiting) {
        // substr(0, npos) keeps the whole body when there is no '='. For "--format=json" the name
        // is "format" and the value "json". "--format=" sets has_attached with an empty value, so
        // the next argument is not taken.
        const std::size_t equals = body.find('=');
        waiting.typed_name = body.substr(0, equals);
        if (equals != std::string_view::npos) {
            waiting.attached = body.substr(equals + 1);
            waiting.has_attached = true;
        }
        const std::optional<std::size_t> found = find_long(table_, waiting.typed_name);
        if (!found) return unknown(waiting.typed_name);
        // A flag is recorded at once with an empty value; "=value" after a flag is rejected.
        if (table_[*found].kind == OptionKind::Flag) {
            if (waiting.has_attached) {
                return quoted_message("Option '", waiting.typed_name, "' does not take an argument");
            }
            tokens_.occurrences[*found].emplace_back();
            return std::nullopt;
        }
        // The value is read afterwards by option_value.
        waiting.row = *found;
        return std::nullopt;
    }

    // A cluster of short options, one character each; a value-taking option
    // ends it, and the rest of the cluster, if any, is its value.
    Failure short_cluster(std::string_view cluster, WaitingOption& waiting) {
        std::size_t pos = 0;
        while (pos < cluster.size()) {
            // One short name is one UTF-8 sequence, so a non-ASCII option character is looked up
            // whole. The min() keeps a truncated sequence at the end from reaching past the
            // cluster.
            const std::size_t length = std::min(
                platform::utf8::sequence_length(static_cast<unsigned char>(cluster[pos])), cluster.size() - pos);
            const std::string_view typed_name = cluster.substr(pos, length);
            pos += length;
            const std::optional<std::size_t> found = find_short(table_, typed_name);
            if (!found) return unknown(typed_name);
            if (table_[*found].kind == OptionKind::Flag) {
                tokens_.occurrences[*found].emplace_back();
                continue;
            }
            waiting.row = *found;
            waiting.typed_name = typed_name;
            // In "-qZunstable-options", q is recorded as a flag and Z gets "unstable-options". For
            // "-Z" alone has_attached is false and the next argument becomes the value.
            waiting.has_attached = pos < cluster.size();
            waiting.attached = cluster.substr(pos);
            break;
        }
        return std::nullopt;
    }

    // A value-taking option: its attached value, else the next argument
    // whatever it looks like.
    Failure option_value(const WaitingOption& option) {
        std::string_view value = option.attached;
        if (!option.has_attached) {
            // The option is the last argument, so there is nothing to take.
            if (index_ + 1 >= arguments_.size()) {
                return quoted_message("Argument to option '", option.typed_name, "' missing");
            }
            // The next argument is taken even if it starts with '-': "--color --quiet" sets color
            // to "--quiet".
            value = arguments_[++index_];
        }
        tokens_.occurrences[option.row].emplace_back(value);
        return std::nullopt;
    }

    // Options given more than once, reported in table order.
    Failure repeated_option() const {
        // skip and report may repeat. The first offending row in table order is named, not the
        // first repeat in argument order, and the long name is used when there is one.
        for (std::size_t row = 0; row < table_.size(); ++row) {
            if (table_[row].kind != OptionKind::RepeatedValue && tokens_.occurrences[row].size() > 1) {
                const OptionDefinition& option = table_[row];
                return quoted_message("Option '", option.long_name.empty() ? option.short_name : option.long_name,
                                      "' given more than once");
            }
        }
        return std::nullopt;
    }

    const std::vector<OptionDefinition>& table_;
    const std::vector<std::string>& arguments_;
    Tokens& tokens_;
    std::size_t index_ = 1;
};

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// The long name of an additional option's row.
std::string_view additional_name(Row row) {
    // Valid only for rows from kRowCount on; it builds the whole additional table on each call.
    return additional_option_table()[static_cast<std::size_t>(row) - kRowCount].long_name;
}

std::string unstable_flag_message(std::string_view name) {
    return joined({"The \"", name, "\" flag is only accepted on the nightly compiler with -Z unstable-options"});
}

// TEST_NOCAPTURE and TEST_SHUFFLE: set to anything but "0" means yes.
bool env_flag(const EnvLookup& env, std::string_view name) {
    // Any present value other than exactly "0", the empty string included, counts as set.
    std::optional<std::string> value = env(name);
    return value.has_value() && *value != "0";
}

// What the evaluation steps read: the tokens, the environment, and whether
// "-Z unstable-options" allows the unstable options.
struct Evaluation {
    // Mutable because read_selection moves the free arguments out.
    Tokens& tokens;
    const EnvLookup& env;
    // Set only by read_unstable_gate, which must run before the steps that read it.
    bool allow_unstable = false;
};

// Each step reads its options into the run options, or rejects the command
// line.
using Rejection = std::optional<Rejected>;
using EvaluationStep = Rejection (*)(Evaluation&, RunOptions&);

// "--help": the help text is written and nothing else is evaluated.
ParseOutcome show_help(const std::vector<std::string>& arguments, const ParseContext& context) {
    // Falls back to "..." when there are no arguments at all.
    const std::string program = arguments.empty() ? std::string("...") : arguments.front();
    if (context.write_help) {
        const IoStatus written = context.write_help(help_text(program));
        // A failed help write is raised through fail(), not returned as a rejection.
        if (!written.is_ok()) fail(joined({"failed printing the help text to stdout: ", written.error().diagnostic()}));
    }
    // HelpShown is returned even when no write_help callback is set.
    return HelpShown{};
}

// "-Z unstable-options", accepted only with TEST_ALLOW_UNSTABLE set.
Rejection read_unstable_gate(Evaluation& e) {
    // TEST_ALLOW_UNSTABLE only has to be present, so even "0" opens the gate; after that, the -Z
    // value must be exactly "unstable-options".
    if (!e.tokens.present(kUnstable)) return std::nullopt;
    if (!e.env("TEST_ALLOW_UNSTABLE").has_value()) {
        return Rejected{"the option `Z` is only accepted on the nightly compiler"};
    }
    if (*e.tokens.value(kUnstable) != "unstable-options") return Rejected{"Unrecognized option to `Z`"};
    e.allow_unstable = true;
    return std::nullopt;
}

// The unstable flags, and the time limits that two of them switch on.
Rejection read_gated_flags(Evaluation& e, RunOptions& options) {
    // Every gated flag is checked before any option is set. The first one present without the gate
    // decides the message, in this order.
    const std::pair<Row, std::string_view> gated_flags[] = {
        {kForceRunInProcess, "force-run-in-process"},
        {kExcludeShouldPanic, "exclude-should-panic"},
        {kFailFast, "fail-fast"},
        {kReportTime, "report-time"},
        {kEnsureTime, "ensure-time"},
    };
    for (const auto& [row, name] : gated_flags) {
        if (e.tokens.present(row) && !e.allow_unstable) return Rejected{unstable_flag_message(name)};
    }
    options.force_run_in_process = e.tokens.present(kForceRunInProcess);
    options.exclude_expected_failures = e.tokens.present(kExcludeShouldPanic);
    options.fail_fast = e.tokens.present(kFailFast);
    // time_limits is filled only when one of the two flags is given, and is told whether
    // --ensure-time was.
    if (e.tokens.present(kReportTime) || e.tokens.present(kEnsureTime)) {
        options.time_limits = time_limits_from_env(e.tokens.present(kEnsureTime), e.env);
    }
    return std::nullopt;
}

// "--shuffle" (or TEST_SHUFFLE) and the seed from "--shuffle-seed" or
// TEST_SHUFFLE_SEED.
Rejection read_shuffle(Evaluation& e, RunOptions& options) {
    // TEST_SHUFFLE is read only when unstable options are allowed; otherwise options.shuffle keeps
    // its default.
    if (e.tokens.present(kShuffle) && !e.allow_unstable) return Rejected{unstable_flag_message("shuffle")};
    if (e.allow_unstable) options.shuffle = e.tokens.present(kShuffle) || env_flag(e.env, "TEST_SHUFFLE");

    // A seed on the command line wins over TEST_SHUFFLE_SEED. The variable is read only when the
    // gate is open, and a bad value there goes to fail() instead of rejecting.
    if (const std::string* seed = e.tokens.value(kShuffleSeed)) {
        if (!e.allow_unstable) {
            return Rejected{"The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"};
        }
        DecimalNumber number = parse_decimal(*seed);
        if (!number.ok()) {
            return Rejected{joined(
                {"argument for --shuffle-seed must be a number (error: ", number_error_text(*number.error), ")"})};
        }
        options.shuffle_seed = number.value;
    } else if (e.allow_unstable) {
        if (std::optional<std::string> value = e.env("TEST_SHUFFLE_SEED")) {
            DecimalNumber number = parse_decimal(*value);
            if (!number.ok()) fail(joined({"TEST_SHUFFLE_SEED is `", *value, "`, should be a number."}));
            options.shuffle_seed = number.value;
        }
    }
    return std::nullopt;
}

// Which tests run: ignored ones, exact names, listing, skips, benchmarks,
// the filters; and the log file.
Rejection read_selection(Evaluation& e, RunOptions& options) {
    const bool include_ignored = e.tokens.present(kIncludeIgnored);
    const bool only_ignored = e.tokens.present(kIgnored);
    options.exact = e.tokens.present(kExact);
    options.list = e.tokens.present(kList);
    options.skip = e.tokens.occurrences[kSkip];
    options.bench = e.tokens.present(kBench);
    // Plain tests run unless --bench is given without --test.
    options.run_plain_tests = !options.bench || e.tokens.present(kTest);

    if (const std::string* path = e.tokens.value(kLogfile)) options.logfile = *path;

    // Checked after some fields are set; that does no harm, because a rejection discards the
    // options.
    if (include_ignored && only_ignored) {
        return Rejected{"the options --include-ignored and --ignored are mutually exclusive"};
    }
    options.ignored_mode = include_ignored ? IgnoredMode::IncludeIgnored
                           : only_ignored  ? IgnoredMode::OnlyIgnored
                                           : IgnoredMode::NotIgnored;

    // Moves the free arguments out of the tokens, so later steps must not read tokens.free.
    options.filters = std::move(e.tokens.free);
    return std::nullopt;
}

// "--nocapture" (either spelling, or TEST_NOCAPTURE) and "--test-threads".
Rejection read_capture_and_threads(Evaluation& e, RunOptions& options) {
    // Either spelling of the flag or TEST_NOCAPTURE turns capture off; no source can turn it back
    // on.
    options.no_capture =
        e.tokens.present(kNoCapture) || e.tokens.present(kNocaptureAlias) || env_flag(e.env, "TEST_NOCAPTURE");

    if (const std::string* threads = e.tokens.value(kTestThreads)) {
        // Bounded by SIZE_MAX so the cast to size_t below cannot truncate; 0 parses but gets its
        // own rejection.
        DecimalNumber number = parse_decimal(*threads, SIZE_MAX);
        if (!number.ok()) {
            return Rejected{joined(
                {"argument for --test-threads must be a number > 0 (error: ", number_error_text(*number.error), ")"})};
        }
        if (number.value == 0) return Rejected{"argument for --test-threads must not be 0"};
        options.test_threads = static_cast<std::size_t>(number.value);
    }
    return std::nullopt;
}

// "--color auto|always|never".
Rejection read_color(Evaluation& e, RunOptions& options) {
    const std::string* color = e.tokens.value(kColor);
    // Without --color the default colour mode is kept.
    if (color == nullptr) return std::nullopt;
    if (*color == "auto") {
        options.color = ColorMode::Auto;
    } else if (*color == "always") {
        options.color = ColorMode::Always;
    } else if (*color == "never") {
        options.color = ColorMode::Never;
    } else {
        return Rejected{joined({"argument for --color must be auto, always, or never (was ", *color, ")"})};
    }
    return std::nullopt;
}

// "--format", else terse for "--quiet" and pretty otherwise.
Rejection read_format(Evaluation& e, RunOptions& options) {
    const std::string* format = e.tokens.value(kFormat);
    // --format wins over --quiet: "-q --format pretty" gives Pretty, and --quiet matters only when
    // --format is absent.
    if (format == nullptr) {
        options.format = e.tokens.present(kQuiet) ? ReportFormat::Terse : ReportFormat::Pretty;
        return std::nullopt;
    }
    if (*format == "pretty") {
        options.format = ReportFormat::Pretty;
    } else if (*format == "terse") {
        options.format = ReportFormat::Terse;
    } else if (*format == "json") {
        if (!e.allow_unstable) {
            return Rejected{"The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"};
        }
        options.format = ReportFormat::Json;
    } else if (*format == "junit") {
        if (!e.allow_unstable) {
            return Rejected{"The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"};
        }
        options.format = ReportFormat::Junit;
    } else {
        return Rejected{joined({"argument for --format must be pretty, terse, json or junit (was ", *format, ")"})};
    }
    return std::nullopt;
}

// The value of an additional option: the command line's, else its
// environment variable's (nullopt when neither is given).
std::optional<std::string> additional_value(Evaluation& e, Row row, std::string_view variable) {
    // The command-line value wins over the variable. A variable set to the empty string still
    // returns a value, which is then parsed.
    if (const std::string* value = e.tokens.value(row)) return *value;
    return e.env(variable);
}

// The additional options that take a number, in the order their problems
// are reported: the row, the variable and what a value must be.
struct NumberOption {
    Row row;
    const char* variable;
    const char* expected;
};
// Problems are reported in this order: a bad timeout is reported before a bad retries value.
constexpr NumberOption kNumberOptions[] = {
    {kTimeout, "BREVOLL_TIMEOUT", "a number of seconds > 0"},
    {kRetries, "BREVOLL_RETRIES", "a number"},
    {kDurations, "BREVOLL_DURATIONS", "a number"},
};

// A bad value of an additional option: on the command line it rejects the
// command line; in the variable it is a runner error, as with the other
// variables.
Rejection bad_value(Evaluation& e, Row row, std::string_view variable, std::string_view value,
                    std::string_view expected) {
    // Whether the command line supplied the row decides the form. A command-line value gives a
    // Rejected naming the long option; otherwise the problem goes to fail() naming the variable.
    if (e.tokens.value(row) != nullptr) {
        return Rejected{joined({"argument for --", additional_name(row), " must be ", expected, " (was ", value, ")"})};
    }
    fail(joined({variable, " is `", value, "`, should be ", expected, "."}));
}

// The additional options.
Rejection read_additional(Evaluation& e, RunOptions& options) {
    options.isolate = e.tokens.present(kIsolate) || env_flag(e.env, "BREVOLL_ISOLATE");
    options.recover = e.tokens.present(kRecover) || env_flag(e.env, "BREVOLL_RECOVER");

    for (const NumberOption& option : kNumberOptions) {
        const std::optional<std::string> value = additional_value(e, option.row, option.variable);
        if (!value) continue;
        bool ok = false;
        if (option.row == kTimeout) {
            // timeout is assigned even when parsing fails; ok records the failure and bad_value
            // handles it below.
            options.timeout = parse_seconds(*value);
            ok = options.timeout.has_value();
        } else {
            // The bound matches each field's type (UINT32_MAX for retries, SIZE_MAX for
            // durations), so the cast cannot truncate a value that parsed.
            const DecimalNumber number = parse_decimal(*value, option.row == kRetries ? UINT32_MAX : SIZE_MAX);
            ok = number.ok();
            if (option.row == kRetries) {
                options.retries = static_cast<std::uint32_t>(number.value);
            } else {
                options.durations = static_cast<std::size_t>(number.value);
            }
        }
        if (!ok) return bad_value(e, option.row, option.variable, *value, option.expected);
    }

    // Passed as the expected form in both kinds of bad-report messages.
    constexpr std::string_view kReportForm = "FORMAT=PATH, FORMAT junit, json or github";
    // Any --report on the command line means BREVOLL_REPORT is not read at all.
    if (e.tokens.present(kReport)) {
        for (const std::string& value : e.tokens.occurrences[kReport]) {
            std::optional<ReportFile> report = parse_report_file(value);
            if (!report) return bad_value(e, kReport, "BREVOLL_REPORT", value, kReportForm);
            options.reports.push_back(std::move(*report));
        }
    } else if (std::optional<std::string> value = e.env("BREVOLL_REPORT")) {
        // Several reports are separated by ';', which no report path needs.
        std::string_view rest = *value;
        // Each ';' ends one item: "junit=a.xml;;json=b.json" gives two reports, with the empty
        // item skipped. A bad item reports the whole variable value.
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const std::string_view item = rest.substr(0, end);
            if (!item.empty()) {
                std::optional<ReportFile> report = parse_report_file(item);
                if (!report) return bad_value(e, kReport, "BREVOLL_REPORT", *value, kReportForm);
                options.reports.push_back(std::move(*report));
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return std::nullopt;
}

// The steps in the order their problems are reported.
constexpr EvaluationStep kEvaluationSteps[] = {
    &read_gated_flags, &read_shuffle, &read_selection, &read_capture_and_threads, &read_color, &read_format,
    &read_additional,
};

// The parsing table includes the hidden alias, and the additional rows are appended so their
// indices equal the Row values from kIsolate on.
ParseOutcome evaluate(const std::vector<std::string>& arguments, const ParseContext& context) {
    std::vector<OptionDefinition> table = build_option_table(true);
    for (OptionDefinition& option : additional_option_table()) table.push_back(std::move(option));
    Tokens tokens;
    // Tokenising comes first, so an unknown option is rejected even when --help is also given.
    if (Failure failure = Tokeniser(table, arguments, tokens).run()) return Rejected{std::move(*failure)};

    // Help comes before the unstable gate, so "--help -Z x" shows help without
    // TEST_ALLOW_UNSTABLE.
    if (tokens.present(kHelp)) return show_help(arguments, context);

    Evaluation evaluation{tokens, context.env};
    if (Rejection rejected = read_unstable_gate(evaluation)) return std::move(*rejected);
    RunOptions options;
    for (const EvaluationStep step : kEvaluationSteps) {
        if (Rejection rejected = step(evaluation, options)) return std::move(*rejected);
    }
    options.show_output = tokens.present(kShowOutput);
    // Always false on this path, whatever the arguments.
    options.failures_abort = false;

    // Only when a log file was given and a warning callback is set.
    if (options.logfile && context.write_warning) context.write_warning("warning: `--logfile` is deprecated");
    return Ready{std::move(options)};
}

// ---------------------------------------------------------------------------
// Help text
// ---------------------------------------------------------------------------

constexpr std::size_t kDescriptionColumn = 24;
// A description column of 24 plus a width of 54 keeps help lines within 78 columns.
constexpr std::size_t kDescriptionWidth = 54;

// The same six characters that std::isspace accepts in the "C" locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view kHelpBody =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TEST` - Declares a test: a function that takes no arguments. It passes\n"
    "             when it returns without raising a failure signal.\n"
    "    `BENCH` - Declares a benchmark: a function that takes the measuring\n"
    "              handle (runner::BenchContext) and hands it the code to time.\n"
    "    `SHOULD_FAIL` - Marks a test (also declared with `TEST`) that passes only\n"
    "                    if it ends with a failure signal. An expected message\n"
    "                    may be given, SHOULD_FAIL(\"text\"), which the failure\n"
    "                    text must contain.\n"
    "    `IGNORE` - Marks a test (also declared with `TEST`) that normal runs\n"
    "               skip; it runs only with --ignored or --include-ignored.\n";

}  // namespace

// ---------------------------------------------------------------------------
// Public interface
// ---------------------------------------------------------------------------

std::vector<OptionDefinition> build_option_table(bool with_alias) {
    // With with_alias false, 23 rows are read and the trailing nocapture alias is left out.
    std::vector<OptionDefinition> table;
    read_rows(table, kStandardRows, with_alias ? kRowCount : kRowCount - 1);
    return table;
}

std::vector<OptionDefinition> additional_option_table() {
    std::vector<OptionDefinition> table;
    read_rows(table, kAdditionalRows, kDurations + 1 - kRowCount);
    return table;
}

// Accepts digits with an optional fraction of up to nine digits, so "1.5" gives 1 s and 500000000
// ns. It rejects "", ".5", "1.", "1x", a tenth fractional digit (scale reaches 0) and a zero total
// such as "0.0".
std::optional<Duration> parse_seconds(std::string_view text) {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // secs at or below (UINT64_MAX - 9) / 10 guarantees that secs * 10 + 9 still fits in 64
        // bits.
        if (secs > (UINT64_MAX - 9) / 10) return std::nullopt;
        secs = secs * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++pos;
    }
    if (pos == 0) return std::nullopt;
    if (pos < text.size()) {
        if (text[pos] != '.' || pos + 1 == text.size()) return std::nullopt;
        ++pos;
        std::uint32_t scale = 100'000'000;
        for (; pos < text.size(); ++pos) {
            if (text[pos] < '0' || text[pos] > '9' || scale == 0) return std::nullopt;
            nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
        }
    }
    if (secs == 0 && nanos == 0) return std::nullopt;
    return Duration{secs, nanos};
}

// Splits at the first '=', so the path may contain more '='. "junit=out/r.xml" is accepted;
// "junit=", "=x" and unknown formats give nullopt.
std::optional<ReportFile> parse_report_file(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals + 1 == text.size()) return std::nullopt;
    const std::string_view format = text.substr(0, equals);
    ReportFile report;
    if (format == "junit") {
        report.format = ReportFile::Format::Junit;
    } else if (format == "json") {
        report.format = ReportFile::Format::Json;
    } else if (format == "github") {
        report.format = ReportFile::Format::Github;
    } else {
        return std::nullopt;
    }
    report.path = platform::to_native_path(text.substr(equals + 1));
    return report;
}

// Each source line is rewrapped on its own, so explicit line breaks survive and source indentation
// does not. A whitespace-only line adds no output line, and a word longer than 54 characters stays
// whole on a line of its own.
std::vector<std::string> wrap_description(std::string_view description) {
    std::vector<std::string> out;
    std::string_view rest = trim(description);
    if (rest.empty()) return out;
    while (true) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // Drops the '\r' of a CRLF line ending.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string current;
        std::size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && is_space(line[pos])) ++pos;
            const std::size_t start = pos;
            while (pos < line.size() && !is_space(line[pos])) ++pos;
            // Reached only when the rest of the line was whitespace.
            if (start == pos) break;
            const std::string_view word = line.substr(start, pos - start);
            // Greedy fill: a word joins the current line only if the line plus one space plus the
            // word fits in 54 characters.
            if (!current.empty() && current.size() + 1 + word.size() > kDescriptionWidth) {
                out.push_back(std::move(current));
                current.clear();
            }
            if (!current.empty()) current += ' ';
            current += word;
        }
        if (!current.empty()) out.push_back(std::move(current));

        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return out;
}

// "-h" gives "    -h, --help " (14 characters), which is padded to column 24. A row with no long
// name, such as Z, gives "    -Z unstable-options". When the table has short names, rows without
// one get four spaces so the long names line up.
std::string help_row(const OptionDefinition& option, bool table_has_short_names) {
    std::string row = "    ";
    if (!option.short_name.empty()) {
        row += '-';
        row += option.short_name;
        row += option.long_name.empty() ? " " : ", ";
    } else if (table_has_short_names) {
        row += "    ";
    }
    if (!option.long_name.empty()) {
        row += "--";
        row += option.long_name;
        row += ' ';
    }
    if (option.kind != OptionKind::Flag) row += option.hint;

    // A name part of 24 or more characters pushes the description onto the next line at column 24.
    if (row.size() < kDescriptionColumn) {
        row.append(kDescriptionColumn - row.size(), ' ');
    } else {
        row += '\n';
        row.append(kDescriptionColumn, ' ');
    }

    // The wrapped lines after the first start at the description column.
    const std::string continuation = "\n" + std::string(kDescriptionColumn, ' ');
    bool first = true;
    for (const std::string& line : wrap_description(option.description)) {
        if (!first) row += continuation;
        row += line;
        first = false;
    }
    return row;
}

std::string help_text(std::string_view program_name) {
    // The help table leaves out the alias, so "--nocapture" parses but is never shown. any_short
    // comes from the standard rows and is reused for the additional rows.
    const std::vector<OptionDefinition> table = build_option_table(false);
    bool any_short = false;
    for (const OptionDefinition& option : table) any_short = any_short || !option.short_name.empty();

    std::string text = "Usage: ";
    text += program_name;
    text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    for (const OptionDefinition& option : table) {
        text += help_row(option, any_short);
        text += '\n';
    }
    text += "\n\n";
    text += kHelpBody;
    text += "\nAdditional options:\n";
    for (const OptionDefinition& option : additional_option_table()) {
        text += help_row(option, any_short);
        text += '\n';
    }
    return text;
}

// Help goes to stdout and is flushed, and its I/O status is returned. Write and flush errors for
// warnings are ignored.
ParseContext process_parse_context() {
    ParseContext context;
    context.env = process_env();
    context.write_help = [](std::string_view text) -> IoStatus {
        RUNNER_TRY(platform::write_stdout(text));
        return platform::flush_stdout();
    };
    context.write_warning = [](std::string_view text) {
        (void)platform::write_stderr(text);
        (void)platform::flush_stderr();
    };
    return context;
}

ParseOutcome parse_command_line(const std::vector<std::string>& arguments, const ParseContext& context) {
    return evaluate(arguments, context);
}

// Uses the real process environment and streams.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments) {
    return parse_command_line(arguments, process_parse_context());
}

}  // namespace runner
