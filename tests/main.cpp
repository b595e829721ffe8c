// A minimal driver for the intake cases: runs the three cases one after the
// other and prints "<name> ... ok" or "<name> ... FAILED" for each. Exits 0
// when all pass and 101 otherwise. (The suite's entry through the runner
// replaces this.)
#include <string>

#include "platform/platform.hpp"
#include "runner/failure.hpp"
#include "tests/cases.hpp"

int main() {
    struct Case {
        const char* name;
        void (*body)();
    };
    static constexpr Case kCases[] = {
        {"message_file_body_accepted", &intake::message_file_body_accepted},
        {"positional_mangled_body_rejected", &intake::positional_mangled_body_rejected},
        {"stdin_body_accepted", &intake::stdin_body_accepted},
    };
    bool all_passed = true;
    for (const Case& c : kCases) {
        const bool passed = !runner::catch_failure(c.body).has_value();
        all_passed = all_passed && passed;
        (void)platform::write_stdout(std::string(c.name) + (passed ? " ... ok\n" : " ... FAILED\n"));
        (void)platform::flush_stdout();
    }
    return all_passed ? 0 : 101;
}
