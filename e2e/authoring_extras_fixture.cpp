// A suite with runtime skips, table tests, fixtures and a failure deep in a
// helper, for authoring_extras_e2e_test.cpp and its CTest discovery check.
// Built twice: with runner_main, and (AUTHORING_EXTRAS_ISOLATED) with its
// own main that runs every test in a child process.
#include <string>
#include <string_view>
#include "runner/entry.hpp"
#include "runner/fixture.hpp"
#include "runner/table.hpp"
#include "runner/test.hpp"

namespace {

// Knows kibibytes and mebibytes, and gets gibibytes wrong.
long parse_size(std::string_view text) {
    const long number = text.front() - '0';
    switch (text.back()) {
        case 'K': return number * 1024;
        case 'M': return number * 1024 * 1024;
        case 'G': return number * 1000 * 1000 * 1000;
        default: return number;
    }
}

struct Size {
    const char* name;
    const char* text;
    long value;
};

struct Account {
    Account() { runner::print_out("account opened\n"); }
    ~Account() { runner::print_out("account closed with " + std::to_string(balance) + "\n"); }
    long balance = 100;
};

void check_balance(long balance) { CHECK_EQ(balance, 0); }

}  // namespace

TEST_TABLE(sizes::parse, (Size{"kib", "1K", 1024}, Size{"mib", "1M", 1048576}, Size{"gib", "1G", 1073741824})) {
    CHECK_EQ(parse_size(c.text), c.value);
}

TEST_TABLE(sizes::digits, (1, 2, 3)) { CHECK_EQ(parse_size(std::to_string(c)), c); }

TEST_F(Account, withdraws) {
    balance -= 30;
    CHECK_EQ(balance, 70);
}

TEST_F(Account, overdraws) {
    balance -= 130;
    void (*volatile out_of_line)(long) = &check_balance;  // keeps its own frame when optimised
    out_of_line(balance);
}

TEST(device::reads) {
    runner::print_out("looking for the device\n");
    SKIP("no device attached");
}

TEST(device::helper_skips) {
    runner::Thread helper = runner::start_thread("probe", [] { RUNNER_SKIP("the probe found no device"); });
    helper.join();
}

#if defined(AUTHORING_EXTRAS_ISOLATED)
int main() { return runner::run_registered_suite(runner::Settings{.isolate = true}); }
#endif
