/*
 * Tests suite_exit_status in two ways: in the process, against FakeWorld, a SuiteEnvironment whose
 * callbacks record what the entry did; and as whole processes, by launching suite_fixture beside
 * this program and checking its exit status, standard output and standard error. Each FakeWorld
 * test sets a parse outcome, a result or a driver lookup, calls status(), and then compares the
 * exit status (0 or 101), the order of calls in the log and the text written to standard error.
 * The driver-variable tests use temporary directories for the files those variables name.
 */
#include "console/entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/failure.hpp"

namespace runner {
namespace {

TestResult pass() { return TestResult::success(); }

std::vector<TestCase> one_test() {
    // The name "only" is what DriverVariablesReachTheRun filters on through TESTBRIDGE_TEST_ONLY,
    // and what the filter "on*" matches in the filter-note test.
    TestCase c{TestDescriptor{}, PlainTest{&pass}};
    c.descriptor.name = CaseName::static_name("only");
    return {c};
}

// A scripted outside world that records what the entry did with it.
struct FakeWorld {
    // The lambdas capture this, so a FakeWorld has to stay where it was built: a copy's callbacks
    // would still read and write the original's fields.
    FakeWorld() {
        // The arguments are ignored, and parse_outcome is read when status() runs, so a test can
        // assign it at any point after construction.
        env.parse = [this](const std::vector<std::string>&) { return parse_outcome; };
        env.list = [this](const RunOptions& options, std::vector<TestCase> tests) {
            // Each call appends its own token, so a whole sequence such as "install;run;reset;"
            // can be compared in one step.
            log += "list;";
            seen_options = options;
            seen_tests = tests.size();
            return list_status;
        };
        env.run = [this](const RunOptions& options, std::vector<TestCase> tests) -> IoResult<bool> {
            log += "run;";
            seen_options = options;
            seen_tests = tests.size();
            // Raising here, before run_result is returned, lets a test check that
            // reset_failure_hook still runs while the exception leaves the entry.
            if (run_raises) fail_static("raised during the run");
            return run_result;
        };
        // Appends rather than replaces, so several notes from one call can be compared as a single
        // text.
        env.write_error = [this](std::string_view text) { errors += text; };
        env.install_capture_hooks = [this] { log += "install;"; };
        env.reset_failure_hook = [this] { log += "reset;"; };
    }
    int status(std::optional<Settings> settings = std::nullopt) {
        // With the fake parser the arguments never matter, and with no settings the options come
        // from parse_outcome alone.
        return suite_exit_status({"prog"}, one_test(), settings, env);
    }

    // driver_env starts empty, so no driver variable is applied unless a test assigns a lookup.
    SuiteEnvironment env;
    // The defaults give a plain run that passes: status 0 and the log "install;run;reset;".
    ParseOutcome parse_outcome = Ready{RunOptions{}};
    IoStatus list_status = IoStatus::ok();
    IoResult<bool> run_result = true;
    bool run_raises = false;
    std::string log;
    std::string errors;
    RunOptions seen_options;
    std::size_t seen_tests = 0;
};

// The tests build the expected message from this error's diagnostic() text instead of spelling it
// out.
platform::Error full_disk() { return platform::Error::custom(platform::ErrorKind::StorageFull, "disk full"); }

TEST(SuiteExitStatus, RejectedCommandLine) {
    FakeWorld w;
    w.parse_outcome = Rejected{"Unrecognized option: 'bogus'"};
    EXPECT_EQ(w.status(), 101);
    EXPECT_EQ(w.errors, "error: Unrecognized option: 'bogus'\n");
    // A refused command line reaches neither the listing, the run nor the hooks.
    EXPECT_EQ(w.log, "");
}

TEST(SuiteExitStatus, HelpRunsAndListsNothing) {
    FakeWorld w;
    w.parse_outcome = HelpShown{};
    EXPECT_EQ(w.status(), 0);
    EXPECT_EQ(w.log, "");
    EXPECT_EQ(w.errors, "");
}

TEST(SuiteExitStatus, Listing) {
    RunOptions options;
    options.list = true;
    {
        FakeWorld w;
        w.parse_outcome = Ready{options};
        EXPECT_EQ(w.status(), 0);
        // A listing runs without the capture hooks.
        EXPECT_EQ(w.log, "list;");  // no hooks, no run
        EXPECT_EQ(w.seen_tests, 1u);
    }
    {
        FakeWorld w;
        w.parse_outcome = Ready{options};
        w.list_status = full_disk();
        // A failing listing gives 101 and its error, prefixed with the fixed "io error when
        // listing tests" text.
        EXPECT_EQ(w.status(), 101);
        EXPECT_EQ(w.errors, "error: io error when listing tests: " + full_disk().diagnostic() + "\n");
    }
}

TEST(SuiteExitStatus, RunResults) {
    struct Case {
        const char* label;
        IoResult<bool> result;
        int status;
        std::string errors;
    };
    const Case cases[] = {
        {"passed", true, 0, ""},
        {"failed", false, 101, ""},
        {"io error", full_disk(), 101, "error: io error when listing tests: " + full_disk().diagnostic() + "\n"},
    };
    // Each case gets a fresh FakeWorld so that its log and errors start empty: a failed run gives
    // 101 with no message, while an I/O error gives 101 with one.
    for (const Case& c : cases) {
        FakeWorld w;
        w.run_result = c.result;
        EXPECT_EQ(w.status(), c.status) << c.label;
        EXPECT_EQ(w.errors, c.errors) << c.label;
        // Captured run: hooks in before the run, failure hook out after it.
        EXPECT_EQ(w.log, "install;run;reset;") << c.label;
    }
}

TEST(SuiteExitStatus, NoHooksWithoutCapture) {
    RunOptions options;
    options.no_capture = true;
    FakeWorld w;
    w.parse_outcome = Ready{options};
    EXPECT_EQ(w.status(), 0);
    // With no_capture the hooks are neither installed nor reset.
    EXPECT_EQ(w.log, "run;");
}

TEST(SuiteExitStatus, FailureHookIsResetWhenTheRunRaises) {
    FakeWorld w;
    w.run_raises = true;
    // The exception passes out of the entry unchanged, and the log below still shows the reset.
    EXPECT_THROW(w.status(), FailureSignal);
    EXPECT_EQ(w.log, "install;run;reset;");
}

TEST(SuiteExitStatus, SettingsReplaceTheTwoFlags) {
    RunOptions options;
    options.show_output = true;
    {
        FakeWorld w;
        w.parse_outcome = Ready{options};
        // The settings win over the parsed options: show_output false replaces the parsed true,
        // and isolate true shows up as failures_abort.
        EXPECT_EQ(w.status(Settings{.show_output = false, .isolate = true}), 0);
        EXPECT_FALSE(w.seen_options.show_output);
        EXPECT_TRUE(w.seen_options.failures_abort);
    }
    {
        FakeWorld w;
        w.parse_outcome = Ready{options};
        // Without settings the parsed flags pass through unchanged.
        EXPECT_EQ(w.status(), 0);
        EXPECT_TRUE(w.seen_options.show_output);
        EXPECT_FALSE(w.seen_options.failures_abort);
    }
}

TEST(SuiteExitStatus, RealParserRejection) {
    FakeWorld w;
    // Only the parser is real; the message it yields names the option without its leading dashes.
    w.env.parse = SuiteEnvironment::process().parse;
    EXPECT_EQ(suite_exit_status({"prog", "--bogus"}, one_test(), std::nullopt, w.env), 101);
    EXPECT_EQ(w.errors, "error: Unrecognized option: 'bogus'\n");
    EXPECT_EQ(w.log, "");
}

// ---------------------------------------------------------------------------
// Whole processes: support/programs/suite_fixture, built beside this program.
// ---------------------------------------------------------------------------

std::string fixture_path() {
    platform::Result<std::string> exe = platform::current_exe_path();
    EXPECT_TRUE(exe.is_ok());
    // The fixture is looked up next to the running test executable, with the platform's executable
    // suffix added.
    const std::string dir = std::filesystem::path(exe.value()).parent_path().string();
    return platform::join_path(dir, "suite_fixture" + std::string(platform::exe_suffix()));
}

struct Ended {
    // run_fixture returns a default Ended, status 0 and no output, when launching or collecting
    // fails, after an EXPECT has already recorded that failure.
    std::uint32_t status = 0;
    std::string out;
    std::string err;
};

// Runs the fixture; with `close_stdout` the reading end of its standard
// output is closed before it writes anything.
Ended run_fixture(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                  bool close_stdout = false) {
    platform::LaunchOptions launch;
    launch.program = fixture_path();
    launch.args = std::move(args);
    launch.env = std::move(env);
    // Keep the report free of the caller's runner settings.
    launch.env.emplace_back("TEST_NOCAPTURE", "0");
    // A null standard input means the fixture cannot wait for input.
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    Ended ended;
    if (close_stdout) {
        // Only standard error is read, so nothing can block.
        platform::Result<platform::Child> child = platform::spawn(launch);
        EXPECT_TRUE(child.is_ok());
        if (!child.is_ok()) return {};
        child.value().stdout_pipe().close();
        // read_to_end returns once the child closes standard error, which normally means it has
        // ended; only then does wait collect its code.
        platform::Result<std::string> err = child.value().stderr_pipe().read_to_end();
        EXPECT_TRUE(err.is_ok());
        if (err.is_ok()) ended.err = err.value();
        platform::Result<platform::ExitStatus> status = child.value().wait();
        EXPECT_TRUE(status.is_ok());
        if (status.is_ok()) ended.status = status.value().code;
        return ended;
    }
    // run_collect gathers both pipes and the exit status in one call.
    platform::Result<platform::Collected> collected = platform::run_collect(launch);
    EXPECT_TRUE(collected.is_ok());
    if (!collected.is_ok()) return {};
    ended.out = collected.value().stdout_bytes;
    ended.err = collected.value().stderr_bytes;
    // Collection can work while the exit status is still an error, so the two are checked
    // separately.
    EXPECT_TRUE(collected.value().status.is_ok());
    if (collected.value().status.is_ok()) ended.status = collected.value().status.value().code;
    return ended;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(StaticSuiteProcess, PassingRunEndsWithZero) {
    // Filtering on "alpha" selects one of the fixture's four tests, so the other three appear as
    // filtered out; the ending "s\n\n" closes the run time.
    const Ended e = run_fixture({"alpha", "--test-threads", "1"});
    EXPECT_EQ(e.status, 0u) << e.out << e.err;
    EXPECT_TRUE(e.out.starts_with("\nrunning 1 test\ntest alpha_passes ... ok\n\n"
                                  "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; "
                                  "finished in "))
        << e.out;
    EXPECT_TRUE(e.out.ends_with("s\n\n")) << e.out;
}

TEST(StaticSuiteProcess, FailingRunEndsWith101AfterTheFullReport) {
    // With no arguments all four tests are selected: two pass, beta fails and delta is ignored.
    // The failure report goes to standard output, so standard error stays empty.
    const Ended e = run_fixture({});
    EXPECT_EQ(e.status, 101u);
    EXPECT_TRUE(contains(e.out, "\nrunning 4 tests\n")) << e.out;
    EXPECT_TRUE(contains(e.out, "---- beta_fails stdout ----\nbeta output\n\nthread 'beta_fails' (")) << e.out;
    EXPECT_TRUE(contains(e.out, "beta went wrong\n")) << e.out;
    EXPECT_TRUE(contains(e.out, "\nfailures:\n    beta_fails\n")) << e.out;
    EXPECT_TRUE(contains(e.out, "test result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out"))
        << e.out;
    EXPECT_TRUE(e.out.ends_with("s\n\n")) << e.out;
    EXPECT_EQ(e.err, "");
}

TEST(StaticSuiteProcess, HelperThreadOutputLandsInTheTestsCapture) {
    // With capture on, output from a thread the test started appears in that test's section, which
    // --show-output prints even though the test passes.
    const Ended e = run_fixture({"gamma", "--show-output"});
    EXPECT_EQ(e.status, 0u);
    EXPECT_TRUE(contains(e.out, "---- gamma_uses_a_thread stdout ----\nfrom helper thread\n\n")) << e.out;
}

TEST(StaticSuiteProcess, WithoutCaptureOutputGoesStraightOut) {
    // Without capture the same line reaches standard output directly, with no section header.
    const Ended e = run_fixture({"gamma", "--no-capture", "--show-output"});
    EXPECT_EQ(e.status, 0u);
    EXPECT_TRUE(contains(e.out, "from helper thread\n")) << e.out;
    EXPECT_FALSE(contains(e.out, "---- gamma_uses_a_thread stdout ----")) << e.out;
}

TEST(StaticSuiteProcess, ListingEndsWithZeroAndRunsNothing) {
    // The ignored test is still listed with the kind "test" and is counted among the tests.
    const Ended e = run_fixture({"--list"});
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.out,
              "alpha_passes: test\nbeta_fails: test\ngamma_uses_a_thread: test\ndelta_ignored: test\n\n"
              "4 tests, 0 benchmarks\n");
    EXPECT_EQ(e.err, "");
}

TEST(StaticSuiteProcess, HelpEndsWithZero) {
    const Ended e = run_fixture({"--help"});
    EXPECT_EQ(e.status, 0u);
    EXPECT_TRUE(e.out.starts_with("Usage: ")) << e.out;
    // Help ends before any run starts.
    EXPECT_FALSE(contains(e.out, "\nrunning ")) << e.out;
    EXPECT_FALSE(contains(e.out, "test result")) << e.out;
}

TEST(StaticSuiteProcess, RejectedCommandLine) {
    const Ended e = run_fixture({"--bogus"});
    EXPECT_EQ(e.status, 101u);
    // The refusal goes to standard error only.
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "error: Unrecognized option: 'bogus'\n");
}

TEST(StaticSuiteProcess, MalformedThreadCountEndsWith101) {
    // The malformed variable is reported as a failure on the thread the entry named "main".
    const Ended e = run_fixture({}, {{"TEST_THREADS", "x"}});
    EXPECT_EQ(e.status, 101u);
    EXPECT_TRUE(contains(e.err, "\nthread 'main' (")) << e.err;
    EXPECT_TRUE(contains(e.err, "TEST_THREADS is `x`, should be a positive integer.\n")) << e.err;
}

TEST(StaticSuiteProcess, OwnedTestInTheStaticTableIsRefused) {
    // The fixture reads this variable; the refusal goes to standard error, and no report is
    // written.
    const Ended e = run_fixture({}, {{"SUITE_FIXTURE_OWNED", "1"}});
    EXPECT_EQ(e.status, 101u);
    EXPECT_TRUE(contains(e.err, "non-static tests passed to the static test entry")) << e.err;
    EXPECT_EQ(e.out, "");
}

TEST(StaticSuiteProcess, ClosedStandardOutputIsAnIoError) {
    for (const char* format_args : {"pretty", "json"}) {
        std::vector<std::string> args{"alpha", "--format", format_args};
        std::vector<std::pair<std::string, std::string>> env;
        if (std::string(format_args) == "json") {
            // The JSON format is accepted only with these unstable-option flags and the variable
            // below.
            args.insert(args.end(), {"-Z", "unstable-options"});
            env.emplace_back("TEST_ALLOW_UNSTABLE", "1");
        }
        // Closing the read end of the pipe makes the fixture's report writes fail, which the entry
        // turns into 101 and an I/O error on standard error, for the pretty format and for JSON
        // alike.
        const Ended e = run_fixture(args, env, /*close_stdout=*/true);
        EXPECT_EQ(e.status, 101u) << format_args << e.err;
        EXPECT_TRUE(e.err.starts_with("error: io error when listing tests: ")) << format_args << e.err;
        EXPECT_TRUE(e.err.ends_with("\n")) << e.err;
    }
}

// Holds both the native path form and the plain text of the value.
DriverValue text_value(const std::string& text) { return DriverValue{platform::to_native_path(text), text}; }

TEST(SuiteExitStatus, DriverVariablesReachTheRun) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::string premature = platform::join_path(dir.value().path(), "premature");
    FakeWorld w;
    const std::string xml = platform::join_path(dir.value().path(), "out.xml");
    w.env.driver_env = [&](std::string_view name) -> std::optional<DriverValue> {
        if (name == "TEST_TOTAL_SHARDS") return text_value("2");
        if (name == "TEST_SHARD_INDEX") return text_value("1");
        if (name == "TESTBRIDGE_TEST_ONLY") return text_value("only");
        if (name == "XML_OUTPUT_FILE") return text_value(xml);
        if (name == "TEST_PREMATURE_EXIT_FILE") return text_value(premature);
        return std::nullopt;
    };
    bool existed_during_run = false;
    // The copy of the fake run is wrapped so the wrapper can look at the disk during the run and
    // still record the call.
    auto run = w.env.run;
    w.env.run = [&](const RunOptions& options, std::vector<TestCase> tests) {
        // The premature-exit file has to exist while the tests run.
        existed_during_run = platform::is_regular_file(premature);
        return run(options, std::move(tests));
    };
    w.run_result = false;  // a failed run is an orderly end too
    EXPECT_EQ(w.status(), 101);
    EXPECT_TRUE(existed_during_run);
    // It is removed after a failed run as well, since that still ends in order.
    EXPECT_FALSE(platform::path_exists(premature));
    ASSERT_TRUE(w.seen_options.shard.has_value());
    // TEST_SHARD_INDEX 1 and TEST_TOTAL_SHARDS 2 become shard index 1 of 2; TESTBRIDGE_TEST_ONLY
    // becomes the single filter, and XML_OUTPUT_FILE becomes junit_file in native form.
    EXPECT_EQ(w.seen_options.shard->index, 1u);
    EXPECT_EQ(w.seen_options.shard->total, 2u);
    EXPECT_EQ(w.seen_options.filters, std::vector<std::string>{"only"});
    EXPECT_EQ(w.seen_options.junit_file, platform::to_native_path(xml));
}

TEST(SuiteExitStatus, AnUnwritableXmlFileStopsBeforeTheRunButNotAListing) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::string plain = platform::join_path(dir.value().path(), "plain");
    ASSERT_TRUE(platform::write_file(plain, "a file, not a folder").is_ok());
    // The report path lies under a regular file, so its folder can never be created.
    const std::string xml = platform::join_path(plain, "out.xml");
    const auto driver_env = [&](std::string_view name) -> std::optional<DriverValue> {
        if (name == "XML_OUTPUT_FILE") return text_value(xml);
        return std::nullopt;
    };

    FakeWorld run;
    run.env.driver_env = driver_env;
    EXPECT_EQ(run.status(), 101);
    // The error stops the entry before the hooks and the run.
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(run.errors.rfind("error: cannot write the JUnit report (XML_OUTPUT_FILE) `" + xml + "`: ", 0), 0u)
        << run.errors;

    // A listing writes no document, so the path does not matter to it.
    RunOptions listing;
    listing.list = true;
    FakeWorld list;
    list.parse_outcome = Ready{listing};
    list.env.driver_env = driver_env;
    EXPECT_EQ(list.status(), 0) << list.errors;
    EXPECT_EQ(list.log, "list;");
}

TEST(SuiteExitStatus, MalformedShardVariablesStopBeforeTheRun) {
    FakeWorld w;
    w.env.driver_env = [](std::string_view name) -> std::optional<DriverValue> {
        if (name == "TEST_TOTAL_SHARDS") return text_value("3");
        if (name == "TEST_SHARD_INDEX") return text_value("5");
        return std::nullopt;
    };
    EXPECT_EQ(w.status(), 101);
    EXPECT_EQ(w.log, "");
    // An index of 5 is not below a total of 3, so the entry stops before the run with this
    // message.
    EXPECT_EQ(w.errors, "error: TEST_SHARD_INDEX is `5`, should be below TEST_TOTAL_SHARDS (`3`).\n");
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

TEST(SuiteExitStatus, AFilterThatMatchesNoTestIsNotedForListingsAndRuns) {
    for (const bool list : {false, true}) {
        RunOptions options;
        options.list = list;
        // Against the single test "only", "on*" matches while "lru::*" and "zzz" do not.
        options.filters = {"on*", "lru::*", "zzz"};
        FakeWorld w;
        w.parse_outcome = Ready{options};
        // Unmatched filters give notes on standard error, not a failure status.
        EXPECT_EQ(w.status(), 0);
        EXPECT_EQ(w.errors, "note: filter `lru::*` matched no test\nnote: filter `zzz` matched no test\n");
        // The list still reaches the listing or the run unchanged.
        EXPECT_EQ(w.seen_tests, 1u);
        EXPECT_EQ(w.log, list ? "list;" : "install;run;reset;");
    }
}

}  // namespace
}  // namespace runner
