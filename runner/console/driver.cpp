/*
 * Reads the test driver's environment variables into DriverSettings, checks the sharding, filter
 * and timeout values, and copies what is set onto RunOptions. read_driver_settings takes a
 * DriverLookup (process_driver_env for the real process), and apply_driver_settings then merges
 * the result into the options. Before the run, prepare_report_files and announce_run_start check
 * or create the output files. Afterwards announce_run_end removes the premature-exit marker that
 * announce_run_start touched, so a marker left behind shows the end was never reached. Every
 * message shows values through shown_bytes, which escapes bytes that are not valid UTF-8.
 */
#include "console/driver.hpp"

#include <cstdint>
#include <string_view>

#include "cli/joined.hpp"
#include "cli/number.hpp"
#include "platform/platform.hpp"

namespace runner {

namespace {

// A variable set to the empty string counts as unset, so `TEST_SHARD_INDEX=` alone does not turn
// sharding on.
std::optional<DriverValue> non_empty(const DriverLookup& env, std::string_view name) {
    std::optional<DriverValue> value = env(name);
    if (value && value->native.empty()) return std::nullopt;
    return value;
}

// The value as a message shows it.
std::string shown(const DriverValue& value) {
    // Text is present only for values that are valid Unicode; otherwise the native bytes are shown
    // with invalid bytes escaped.
    if (value.text) return *value.text;
    return shown_bytes(platform::native_path_text(value.native));
}

std::string shown(const std::filesystem::path& path) { return shown_bytes(platform::native_path_text(path)); }

// A number of the shard pair; text that is not valid Unicode is no number.
DecimalNumber number_of(const DriverValue& value) {
    // A value with no text is reported the same way as a malformed number, through InvalidDigit.
    if (!value.text) return DecimalNumber{0, NumberError::InvalidDigit};
    return parse_decimal(*value.text);
}

std::optional<std::filesystem::path> file_of(const DriverLookup& env, std::string_view name) {
    std::optional<DriverValue> value = non_empty(env, name);
    if (!value) return std::nullopt;
    // The path is made absolute when it is read, so every later check or write uses the same
    // resolved path.
    return platform::absolute_native_path(value->native);
}

// Gives messages like "cannot write the JUnit report (XML_OUTPUT_FILE) `path`: diagnostic".
std::string file_problem(std::string_view what, std::string_view variable, const std::filesystem::path& path,
                         const platform::Error& error) {
    return joined(
        {"cannot write the ", what, " (", variable, ") `", shown(path), "`: ", shown_bytes(error.diagnostic())});
}

// "`value`", or "unset" for a variable that is not set.
std::string shown_or_unset(const std::optional<DriverValue>& value) {
    return value ? joined({"`", shown(*value), "`"}) : std::string("unset");
}

// "NAME is `value`" and what follows it.
Rejected rejected_value(std::string_view name, const DriverValue& value, std::string_view rest) {
    return Rejected{joined({name, " is `", shown(value), "`", rest})};
}

}  // namespace

// Valid UTF-8 sequences are copied as they are, and each byte of an invalid step becomes \xHH in
// upper-case hex. For example, a lone byte 0xE9 gives 0xE9>>4 = 14 → 'E' and 0xE9&0xF = 9 → '9',
// so it is shown as "\xE9". The loop relies on decode_step advancing at least one byte.
std::string shown_bytes(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        const platform::utf8::Step step = platform::utf8::decode_step(value, at);
        if (step.valid) {
            out.append(value.substr(at, step.length));
        } else {
            for (std::size_t i = 0; i < step.length; ++i) {
                const auto byte = static_cast<unsigned char>(value[at + i]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        at += step.length;
    }
    return out;
}

DriverLookup process_driver_env() {
    // The native value decides whether the variable is set; the text form is fetched separately
    // and may be absent even when the native value is present.
    return [](std::string_view name) -> std::optional<DriverValue> {
        std::optional<std::filesystem::path> native = platform::get_env_native(name);
        if (!native) return std::nullopt;
        return DriverValue{std::move(*native), platform::get_env(name)};
    };
}

std::variant<DriverSettings, Rejected> read_driver_settings(const DriverLookup& env) {
    DriverSettings settings;
    // Sharding is checked in a fixed order: both variables set, then total positive, then index
    // numeric, then index below total. For example, with total 4, an index of 4 is rejected and an
    // index of 3 gives TestShard{3, 4}.
    const std::optional<DriverValue> total = non_empty(env, "TEST_TOTAL_SHARDS");
    const std::optional<DriverValue> index = non_empty(env, "TEST_SHARD_INDEX");
    if (total || index) {
        if (!total || !index) {
            return Rejected{
                joined({"TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is ",
                        shown_or_unset(total), ", TEST_SHARD_INDEX is ", shown_or_unset(index), ")"})};
        }
        const DecimalNumber total_number = number_of(*total);
        if (!total_number.ok() || total_number.value == 0) {
            return rejected_value("TEST_TOTAL_SHARDS", *total, ", should be a positive integer.");
        }
        const DecimalNumber index_number = number_of(*index);
        if (!index_number.ok()) {
            return rejected_value("TEST_SHARD_INDEX", *index, ", should be a non-negative integer.");
        }
        if (index_number.value >= total_number.value) {
            return rejected_value("TEST_SHARD_INDEX", *index,
                                  joined({", should be below TEST_TOTAL_SHARDS (`", shown(*total), "`)."}));
        }
        settings.shard = TestShard{index_number.value, total_number.value};
        // The shard status file is read only when sharding is on, so announce_run_start touches it
        // only in that case.
        settings.shard_status_file = file_of(env, "TEST_SHARD_STATUS_FILE");
    }
    if (const std::optional<DriverValue> only = non_empty(env, "TESTBRIDGE_TEST_ONLY")) {
        // A filter that is not Unicode is rejected rather than dropped, so the run never silently
        // becomes an unfiltered one.
        if (!only->text) {
            return rejected_value("TESTBRIDGE_TEST_ONLY", *only,
                                  ", which is not valid Unicode: no test name can match it.");
        }
        settings.test_only = only->text;
    }
    settings.xml_output_file = file_of(env, "XML_OUTPUT_FILE");
    if (const std::optional<DriverValue> actions = non_empty(env, "GITHUB_ACTIONS")) {
        // Only the exact text "true" turns this on. Any other non-empty value, such as "TRUE",
        // sets it to false.
        settings.github_actions = actions->text == std::optional<std::string>("true");
    }
    if (settings.github_actions) {
        settings.github_step_summary = file_of(env, "GITHUB_STEP_SUMMARY");
        if (const std::optional<DriverValue> workspace = non_empty(env, "GITHUB_WORKSPACE")) {
            settings.github_workspace = workspace->text;
        }
        const std::optional<DriverValue> server = non_empty(env, "GITHUB_SERVER_URL");
        const std::optional<DriverValue> repository = non_empty(env, "GITHUB_REPOSITORY");
        const std::optional<DriverValue> commit = non_empty(env, "GITHUB_SHA");
        // The link base "SERVER/REPOSITORY/blob/SHA" is built only when all three values are set
        // and have text.
        if (server && server->text && repository && repository->text && commit && commit->text) {
            settings.source_link_base = joined({*server->text, "/", *repository->text, "/blob/", *commit->text});
        }
    }
    settings.premature_exit_file = file_of(env, "TEST_PREMATURE_EXIT_FILE");
    // A timeout that is not Unicode, or that driver_seconds cannot parse, leaves time_limit unset
    // instead of rejecting the settings.
    if (const std::optional<DriverValue> limit = non_empty(env, "TEST_TIMEOUT"); limit && limit->text) {
        settings.time_limit = driver_seconds(*limit->text);
    }
    return settings;
}

// Parses "digits[.digits]" into seconds and nanoseconds. For example, "2.5" gives secs 2 and nanos
// 5 × 100,000,000 = 500,000,000.
std::optional<Duration> driver_seconds(std::string_view text) {
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Stops before another digit once secs exceeds one billion, which keeps secs * 10 from
        // overflowing.
        if (secs > 1'000'000'000) return std::nullopt;  // beyond any driver's limit
        secs = secs * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (at == 0) return std::nullopt;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t fraction_start = at;
        std::uint64_t scale = 100'000'000;
        // The scale falls from 10^8 to 1 over nine digits and then to 0, so any fraction digits
        // past the ninth add nothing.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            nanos += static_cast<std::uint64_t>(text[at] - '0') * scale;
            scale /= 10;
        }
        // A trailing dot with no digits after it, as in "3.", is rejected.
        if (at == fraction_start) return std::nullopt;
    }
    // Trailing characters are rejected, and so is a zero duration such as "0" or "0.000".
    if (at != text.size() || (secs == 0 && nanos == 0)) return std::nullopt;
    return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

// Only settings that are set overwrite the options, except github_actions, which is always copied.
// The test-only name is appended to any filters already present.
void apply_driver_settings(const DriverSettings& settings, RunOptions& options) {
    if (settings.test_only) options.filters.push_back(*settings.test_only);
    if (settings.shard) options.shard = settings.shard;
    if (settings.xml_output_file) options.junit_file = settings.xml_output_file;
    if (settings.time_limit) options.driver_time_limit = settings.time_limit;
    options.github_actions = settings.github_actions;
    if (settings.github_step_summary) options.github_step_summary = settings.github_step_summary;
    if (settings.github_workspace) options.repository_root = settings.github_workspace;
    if (settings.source_link_base) options.source_link_base = settings.source_link_base;
}

// Each --report path is replaced in place by its absolute form. The loop stops at the first file
// that cannot be prepared and returns its message; later files stay unresolved.
std::optional<std::string> prepare_report_files(RunOptions& options) {
    for (ReportFile& file : options.reports) {
        file.path = platform::absolute_native_path(file.path);
        if (const IoStatus ready = platform::prepare_publish(file.path); !ready.is_ok()) {
            const char* what = file.format == ReportFile::Format::Junit  ? "JUnit report"
                               : file.format == ReportFile::Format::Json ? "JSON report"
                                                                         : "GitHub Actions report";
            return file_problem(what, "--report", file.path, ready.error());
        }
    }
    return std::nullopt;
}

// The steps run in order: check the XML file, touch the premature-exit marker, then touch the
// shard status file. A failure returns at once and skips the later steps.
std::optional<std::string> announce_run_start(const DriverSettings& settings) {
    if (settings.xml_output_file) {
        if (const IoStatus ready = platform::prepare_publish(*settings.xml_output_file); !ready.is_ok()) {
            return file_problem("JUnit report", "XML_OUTPUT_FILE", *settings.xml_output_file, ready.error());
        }
    }
    if (settings.premature_exit_file) {
        if (const IoResult<bool> touched = platform::touch_regular_file(*settings.premature_exit_file);
            !touched.is_ok()) {
            return file_problem("premature-exit marker", "TEST_PREMATURE_EXIT_FILE", *settings.premature_exit_file,
                                touched.error());
        }
    }
    if (settings.shard_status_file) {
        if (const IoResult<bool> touched = platform::touch_regular_file(*settings.shard_status_file);
            !touched.is_ok()) {
            return file_problem("shard status file", "TEST_SHARD_STATUS_FILE", *settings.shard_status_file,
                                touched.error());
        }
    }
    return std::nullopt;
}

std::optional<std::string> announce_run_end(const DriverSettings& settings) {
    // Without a marker there is nothing to undo, so the end of the run cannot fail.
    if (!settings.premature_exit_file) return std::nullopt;
    const IoStatus removed = platform::remove_regular_file(*settings.premature_exit_file);
    if (removed.is_ok()) return std::nullopt;
    return joined({"cannot remove the premature-exit marker (TEST_PREMATURE_EXIT_FILE) `",
                   shown(*settings.premature_exit_file), "`: ", shown_bytes(removed.error().diagnostic())});
}

}  // namespace runner
