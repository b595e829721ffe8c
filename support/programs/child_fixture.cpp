// A stand-in for a test executable started as a child by run_test_in_child.
// It does what the test name in __TEST_INVOKE says, so the parent side can
// be tested against every kind of ending without a real suite:
//   pass_ab        writes "a" to stdout and "b" to stderr, exit status 50
//   pass_newline   writes "line" and a line feed to stdout, exit status 50
//   err_only       writes only "e" to stderr, exit status 50
//   silent         writes nothing, exit status 50
//   exit_0         exit status 0
//   exit_101       exit status 101
//   skip           writes "a" to stdout, "e\ntest skipped: no device\n" to
//                  stderr, exit status 52 (a test that skipped itself)
//   abort          ends through the fail-fast abort
//   crash          writes "before crash" to stdout, then stores through a
//                  null pointer
//   flood          writes 4 MiB to stderr, then 4 MiB to stdout, status 50
//   report         writes "args={n};bench={value or unset};stdin={bytes}"
//                  to stdout, exit status 50
//   sleep          sleeps 100 ms, exit status 50
// Any other name: exit status 77.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"

namespace {

void put(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Recognisable bytes: position i holds 'a' + i % 26 (no line feeds, which a
// text-mode stream could translate).
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

}  // namespace

int main(int argc, char** /*argv*/) {
    // As a real child does: a crash ends the process with its fault code.
    platform::end_process_on_crash();
    // As a real child does: the streams carry bytes, without line-end
    // translation.
    platform::use_binary_standard_streams();
    const std::string name = platform::get_env("__TEST_INVOKE").value_or("");
    if (name == "pass_ab") {
        put(stdout, "a");
        put(stderr, "b");
        return 50;
    }
    if (name == "pass_newline") {
        put(stdout, "line\n");
        return 50;
    }
    if (name == "err_only") {
        put(stderr, "e");
        return 50;
    }
    if (name == "silent") return 50;
    if (name == "exit_0") return 0;
    if (name == "exit_101") return 101;
    if (name == "skip") {
        put(stdout, "a");
        put(stderr, "e\ntest skipped: no device\n");
        return 52;
    }
    if (name == "abort") {
        put(stderr, "aborting");
        platform::fail_fast_abort();
    }
    if (name == "crash") {
        put(stdout, "before crash");
        platform::crash_by_null_store();
    }
    if (name == "flood") {
        // The parent must drain both pipes at once: this child blocks on a
        // full standard-error pipe before it writes any standard output.
        const std::string bytes = pattern(4 * 1024 * 1024);
        put(stderr, bytes);
        put(stdout, bytes);
        return 50;
    }
    if (name == "report") {
        std::size_t stdin_bytes = 0;
        char buffer[256];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) stdin_bytes += got;
        const std::string bench = platform::get_env("__TEST_BENCH_BENCHMARKS").value_or("unset");
        put(stdout, "args=" + std::to_string(argc - 1) + ";bench=" + bench + ";stdin=" + std::to_string(stdin_bytes));
        return 50;
    }
    if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 50;
    }
    return 77;
}
