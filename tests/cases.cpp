#include "tests/cases.hpp"

#include "runner/failure.hpp"
#include "tests/home_fixture.hpp"
#include "tests/tool.hpp"

namespace intake {

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte,
        // which rules out overlong forms, surrogates and values past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // A continuation byte or a byte that never starts a sequence.
            text += kReplacement;
            ++i;
            continue;
        }
        // Take bytes while they continue a valid sequence; the bytes taken so
        // far form the maximal subpart that one U+FFFD replaces when the
        // sequence breaks off.
        std::size_t taken = 1;
        while (taken < length && i + taken < n) {
            const unsigned char b = at(i + taken);
            const unsigned char lo = taken == 1 ? low : 0x80;
            const unsigned char hi = taken == 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
            ++taken;
        }
        if (taken == length) {
            text.append(bytes.substr(i, length));
        } else {
            text += kReplacement;
        }
        i += taken;
    }
    return text;
}

std::string exit_status_text(const platform::ExitStatus& status) {
    return "ExitStatus(ExitStatus(" + std::to_string(status.code) + "))";
}

namespace {

constexpr std::string_view kScheduled = "NEW-ALARM-SCHEDULED";
constexpr std::string_view kInvalid = "NEW-ALARM-INVALID";
constexpr std::string_view kMangled = "MSYS-mangled";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

platform::TempDir make_temp_dir() {
    platform::Result<platform::TempDir> made = platform::TempDir::create();
    if (!made) runner::fail(made.error().diagnostic());
    return std::move(made.value());
}

// Runs the command once and releases it; a run that cannot start or cannot be
// waited for stops the case.
ToolOutput run_once(ToolCommand command) {
    platform::Result<ToolOutput> ran = run_collect(command);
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
    const std::string err = decode_utf8_lossy(output.stderr_bytes);
    const std::string out = decode_utf8_lossy(output.stdout_bytes);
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
    const std::string err = decode_utf8_lossy(output.stderr_bytes);
    if (output.status.success()) {
        if (!contains(err, kScheduled)) runner::fail("expected scheduled status; stderr=" + err);
        return;
    }
    runner::fail("expected success; status=" + exit_status_text(output.status) + " stderr=" + err);
}

void positional_mangled_body_rejected() {
    const platform::TempDir temp = make_temp_dir();
    ToolCommand command = isolated_home_command(temp.path());
    add_arguments(command, {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"});
    const ToolOutput output = run_once(std::move(command));
    const std::string err = decode_utf8_lossy(output.stderr_bytes);
    if (output.status.success()) runner::fail("expected non-zero exit; stderr=" + err);
    if (contains(err, kMangled) || contains(err, kInvalid)) return;
    runner::fail("expected rejection diagnostic; stderr=" + err);
}

}  // namespace intake
