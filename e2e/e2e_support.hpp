// Running a built program and looking at exactly what it wrote.
#pragma once

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace e2e {

struct Ran {
    int status = -1;  // exit code; -1 when the program could not be run
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// The launch of `program` with `args` and the environment additions, standard
// input empty, both output streams on pipes.
inline platform::LaunchOptions launch_of(const std::string& program, const std::vector<std::string>& args,
                                         const Env& env = {}) {
    platform::LaunchOptions launch;
    launch.program = program;
    launch.args = args;
    launch.env = env;
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    return launch;
}

// Runs `program` with `args` and the environment additions, standard input
// empty, both output streams collected completely.
inline Ran run(const std::string& program, const std::vector<std::string>& args, const Env& env = {}) {
    Ran ran;
    platform::Result<platform::Collected> collected = platform::run_collect(launch_of(program, args, env));
    if (!collected) {
        ran.err = collected.error().diagnostic();
        return ran;
    }
    ran.out = std::move(collected.value().stdout_bytes);
    ran.err = std::move(collected.value().stderr_bytes);
    if (collected.value().status) ran.status = static_cast<int>(collected.value().status.value().code);
    return ran;
}

// Replaces what legitimately changes from run to run with fixed marks:
// the run's duration, test times, thread ids, the raising source position,
// and the numbers of benchmark lines.
inline std::string normalise(std::string text) {
    text = std::regex_replace(text, std::regex(R"(finished in [0-9]+\.[0-9]{2}s)"), "finished in <T>s");
    text = std::regex_replace(text, std::regex(R"(<[0-9]+\.[0-9]{3}s>)"), "<T>");
    text = std::regex_replace(text, std::regex(R"(thread '([^']*)' \([0-9]+\) panicked at [^\n]*:[0-9]+:[0-9]+:)"),
                              "thread '$1' (<ID>) panicked at <POS>:");
    text = std::regex_replace(text, std::regex(R"(bench: +[0-9,.]+ ns/iter \(\+/- [0-9,.]+\)( = [0-9,]+ MB/s)?)"),
                              "bench: <N> ns/iter (+/- <N>)$1");
    text = std::regex_replace(text, std::regex(R"( = [0-9,]+ MB/s)"), " = <M> MB/s");
    return text;
}

// Unsets, in this test process (and so in every program it starts), the
// runner variables that would change the outcome of a run.
// The lines of `text` that start with `prefix`, sorted: what a parallel run
// reports in an order of its own.
inline std::vector<std::string> sorted_lines_starting_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline void clear_runner_environment() {
    for (const char* name : {"TEST_THREADS", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                             "TEST_ALLOW_UNSTABLE", "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
                             "TEST_BACKTRACE", "__TEST_INVOKE", "__TEST_BENCH_BENCHMARKS", "TOOL_BIN_EXE_pelk",
                             "E2E_FIXTURE_ONLY", "TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "TEST_TOTAL_SHARDS",
                             "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE",
                             "TESTBRIDGE_TEST_ONLY", "BREVOLL_REPORT", "BREVOLL_DURATIONS", "GITHUB_ACTIONS",
                             "GITHUB_STEP_SUMMARY", "GITHUB_WORKSPACE", "GITHUB_SERVER_URL", "GITHUB_REPOSITORY",
                             "GITHUB_SHA"}) {
        platform::unset_env(name);
    }
}

}  // namespace e2e
