/*
 * Implements the three intake cases and the status formatter. Each case makes a temporary
 * directory, builds an isolated-home command in it, adds the new-alarm arguments, runs the tool
 * once through run_once, and decodes the output streams lossily into text. It then checks the exit
 * status before it looks for a marker, and it looks only on standard error. Every failed step
 * calls runner::fail with a message giving what was expected and what was seen, and the tests
 * compare these messages word for word.
 */
#include "tests/cases.hpp"

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "runner/failure.hpp"
#include "tests/home_fixture.hpp"
#include "tests/tool.hpp"

namespace intake {

std::string exit_status_text(const platform::ExitStatus& status) {
    // Only the code appears in the text; the status's other field is left out, so ExitStatus{2, 0}
    // gives "ExitStatus(ExitStatus(2))".
    return "ExitStatus(ExitStatus(" + std::to_string(status.code) + "))";
}

namespace {

constexpr std::string_view kScheduled = "NEW-ALARM-SCHEDULED";
constexpr std::string_view kInvalid = "NEW-ALARM-INVALID";
constexpr std::string_view kMangled = "MSYS-mangled";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

platform::TempDir make_temp_dir() {
    platform::Result<platform::TempDir> made = platform::TempDir::create();
    // A directory that cannot be created stops the case before the tool runs, with the platform's
    // diagnostic as the whole message.
    if (!made) runner::fail(made.error().diagnostic());
    return std::move(made.value());
}

// Runs the command once and releases it; a run that cannot start or cannot be
// waited for stops the case.
ToolOutput run_once(ToolCommand command) {
    platform::Result<ToolOutput> ran = run_collect(command);
    // The "spawn pelk: " prefix separates a tool that could not be run from a tool that ran and
    // gave a wrong verdict.
    if (!ran) runner::fail("spawn pelk: " + ran.error().diagnostic());
    return std::move(ran.value());
}

}  // namespace

void stdin_body_accepted() {
    const platform::TempDir temp = make_temp_dir();
    ToolCommand command = isolated_home_command(temp.path());
    add_arguments(command, {"new-alarm", "test-id", "+1h"});
    set_stdin(command, "stdin reminder body");
    const ToolOutput output = run_once(std::move(command));
    // Lossy decoding keeps a marker findable even when invalid UTF-8 surrounds it, and the failure
    // messages show replacement characters instead of raw bytes.
    const std::string err = platform::utf8::lossy(output.stderr_bytes);
    const std::string out = platform::utf8::lossy(output.stdout_bytes);
    // Success is checked first, so a scheduled marker never excuses a non-zero exit, and a marker
    // that appears only on standard output still fails.
    if (output.status.success()) {
        if (!contains(err, kScheduled)) runner::fail("expected scheduled status; stderr=" + err);
        return;
    }
    runner::fail("expected success; status=" + exit_status_text(output.status) + " stdout=" + out + " stderr=" + err);
}

void message_file_body_accepted() {
    const platform::TempDir temp = make_temp_dir();
    const std::string message_file = platform::join_path(temp.path(), "msg.txt");
    if (platform::Status written = platform::write_file(message_file, "reminder from file\n"); !written) {
        runner::fail(written.error().diagnostic());
    }
    ToolCommand command = isolated_home_command(temp.path());
    add_arguments(command, {"new-alarm", "test-id", "+1h", "--message-file", message_file});
    const ToolOutput output = run_once(std::move(command));
    const std::string err = platform::utf8::lossy(output.stderr_bytes);
    if (output.status.success()) {
        if (!contains(err, kScheduled)) runner::fail("expected scheduled status; stderr=" + err);
        return;
    }
    // Unlike the stdin case, this message leaves out standard output.
    runner::fail("expected success; status=" + exit_status_text(output.status) + " stderr=" + err);
}

void positional_mangled_body_rejected() {
    const platform::TempDir temp = make_temp_dir();
    ToolCommand command = isolated_home_command(temp.path());
    add_arguments(command, {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"});
    const ToolOutput output = run_once(std::move(command));
    const std::string err = platform::utf8::lossy(output.stderr_bytes);
    if (output.status.success()) runner::fail("expected non-zero exit; stderr=" + err);
    // Either marker is enough, but the match is case-sensitive, so a lower-case spelling of the
    // markers does not count as a rejection diagnostic.
    if (contains(err, kMangled) || contains(err, kInvalid)) return;
    runner::fail("expected rejection diagnostic; stderr=" + err);
}

}  // namespace intake
