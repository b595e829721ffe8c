#include "pelk/alarm.hpp"

#include <array>
#include <cctype>
#include <exception>
#include <limits>
#include <new>

#include "platform/utf8.hpp"

namespace pelk {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// C0, DEL and C1.
bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

// Characters that end a line or reorder what a terminal shows.
bool is_layout_control(std::uint32_t code) {
    return code == 0x2028 || code == 0x2029 || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

// User text inside a message: quoted and escaped.
std::string shown(std::string_view text) { return "\"" + escape_text(text) + "\""; }

// An error's diagnostic with every part escaped; the path quoted as the
// plain diagnostic quotes it.
std::string described(const platform::Error& error) {
    platform::Error without_path = error;
    without_path.path.clear();
    std::string text = escape_text(without_path.diagnostic());
    if (!error.path.empty()) text += " at path " + shown(error.path);
    return text;
}

bool is_blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
    }
    return true;
}

Outcome invalid(std::string reason) {
    Outcome o;
    o.exit_code = kExitInvalid;
    o.stderr_text = "NEW-ALARM-INVALID: " + reason + "\n";
    return o;
}

Outcome usage_error(std::string reason) {
    Outcome o = invalid(std::move(reason));
    o.stderr_text += kUsageLine;
    return o;
}

Outcome failed(std::string reason) {
    Outcome o;
    o.exit_code = kExitFailed;
    o.stderr_text = "NEW-ALARM-FAILED: " + reason + "\n";
    return o;
}

Outcome help() {
    Outcome o;
    o.stdout_text = std::string(kUsageLine) +
                    "\n"
                    "Schedules an alarm in SPT_HOME/alarms.\n"
                    "  ID      name of the alarm (letters, digits, '-', '_', ...; no path parts)\n"
                    "  WHEN    time from now: +<n> followed by s, m, h or d (e.g. +90m, +1h)\n"
                    "  BODY    the reminder text; from --message-file PATH, from the words\n"
                    "          after the options, or else from standard input; at most\n"
                    "          1 MiB (1048576 bytes)\n";
    return o;
}

// The parsed command line of `new-alarm`.
struct Command {
    std::string id;
    std::string when;
    std::optional<std::string> message_file;
    bool has_words = false;
    std::vector<std::string> words;
};

// Arguments that look like a negative number ("-1h") are positional, so a
// wrong WHEN is reported as a malformed time rather than an unknown option.
bool is_option_like(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !is_digit(arg[1]);
}

// Parses the arguments after "new-alarm". Returns an outcome to end with, or
// nullopt after filling `command`.
std::optional<Outcome> parse_new_alarm(const std::vector<std::string>& args, Command& command) {
    static constexpr std::string_view kMessageFile = "--message-file";
    std::vector<std::string> positional;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || !is_option_like(arg)) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return help();
        std::optional<std::string> file;
        if (arg == kMessageFile) {
            if (i + 1 >= args.size()) return usage_error("--message-file needs a PATH");
            file = args[++i];
        } else if (arg.size() > kMessageFile.size() && arg.compare(0, kMessageFile.size(), kMessageFile) == 0 &&
                   arg[kMessageFile.size()] == '=') {
            file = arg.substr(kMessageFile.size() + 1);
        } else {
            return usage_error("unknown option " + shown(arg));
        }
        if (command.message_file) {
            return invalid("two body sources: --message-file given more than once");
        }
        command.message_file = std::move(file);
    }
    if (positional.empty()) return usage_error("missing ID");
    if (positional.size() < 2) return usage_error("missing WHEN");
    command.id = positional[0];
    command.when = positional[1];
    command.has_words = positional.size() > 2;
    command.words.assign(positional.begin() + 2, positional.end());
    return std::nullopt;
}

bool is_windows_device_name(std::string_view id) {
    // Windows maps these names to devices whatever the extension, and ignores
    // trailing spaces before it.
    std::string_view stem = id.substr(0, id.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> kPlain = {"CON",    "PRN",     "AUX",   "NUL",
                                                               "CONIN$", "CONOUT$", "CLOCK$"};
    for (std::string_view name : kPlain) {
        if (iequals(stem, name)) return true;
    }
    // COM and LPT with a digit, or with a superscript one, two or three
    // (U+00B9, U+00B2, U+00B3), which Windows counts as digits here.
    if (stem.size() < 4 || !(iequals(stem.substr(0, 3), "COM") || iequals(stem.substr(0, 3), "LPT"))) return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) return is_digit(number[0]);
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string two_digits(unsigned v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::string escape_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const platform::utf8::Step step = platform::utf8::decode_step(text, i);
        const std::uint32_t code = step.code_point;
        const std::size_t len = step.length;
        if (!step.valid || (len == 1 && is_control(code))) {
            // A stray byte or an ASCII control character.
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            i += 1;
            continue;
        }
        if (is_control(code) || is_layout_control(code)) {
            std::string digits;
            for (std::uint32_t v = code; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xf]);
            out += "\\u{" + digits + "}";
        } else if (code == '\\' || code == '"') {
            out += '\\';
            out += static_cast<char>(code);
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::optional<std::int64_t> parse_relative_time(std::string_view text) {
    if (text.size() < 3 || text.front() != '+') return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return std::nullopt;
    }
    const std::string_view digits = text.substr(1, text.size() - 2);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const int d = c - '0';
        if (n > (kMax - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n > kMax / unit) return std::nullopt;
    return n * unit;
}

std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "alarm id is empty";
    if (id.size() > kMaxIdLength) {
        return "alarm id is longer than " + std::to_string(kMaxIdLength) + " bytes";
    }
    if (!platform::utf8::is_valid(id)) return "alarm id " + shown(id) + " is not valid UTF-8";
    if (id.front() == '.') {
        return "alarm id " + shown(id) + " starts with \".\" (\".\" and \"..\" name directories)";
    }
    for (std::size_t i = 0; i < id.size();) {
        const platform::utf8::Step step = platform::utf8::decode_step(id, i);  // valid: checked above
        const std::uint32_t code = step.code_point;
        i += step.length;
        if (code == '/' || code == '\\') return "alarm id " + shown(id) + " contains a path separator";
        if (code == ':') return "alarm id " + shown(id) + " contains a colon (drive or stream designator)";
        if (is_control(code)) return "alarm id " + shown(id) + " contains a control character";
        if (code == '<' || code == '>' || code == '"' || code == '|' || code == '?' || code == '*') {
            return "alarm id " + shown(id) + " contains a character that file names cannot hold";
        }
    }
    if (is_windows_device_name(id)) return "alarm id " + shown(id) + " is a device name on Windows";
    return std::nullopt;
}

bool is_msys_mangled(std::string_view word) {
    if (word.size() < 3 || !is_ascii_letter(word[0]) || word[1] != ':' || word[2] != '/') return false;
    const std::string_view rest = word.substr(3);
    static constexpr std::array<std::string_view, 4> kInstallDirs = {
        "Program Files/Git/", "Program Files (x86)/Git/", "msys64/", "msys32/"};
    for (std::string_view dir : kInstallDirs) {
        if (rest.size() >= dir.size() && iequals(rest.substr(0, dir.size()), dir)) return true;
    }
    return false;
}

std::string format_utc(std::int64_t unix_seconds) {
    const std::int64_t days = unix_seconds / 86400;
    const auto secs = static_cast<unsigned>(unix_seconds % 86400);
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    std::string y = std::to_string(year);
    if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
    return y + "-" + two_digits(month) + "-" + two_digits(day) + "T" + two_digits(secs / 3600) + ":" +
           two_digits(secs / 60 % 60) + ":" + two_digits(secs % 60) + "Z";
}

std::string alarm_file_contents(std::string_view id, std::int64_t due_unix_seconds, std::string_view body) {
    // A small header, one blank line, then the body exactly as given.
    std::string text = "pelk-alarm 1\n";
    text += "id ";
    text += id;
    text += "\ndue ";
    text += format_utc(due_unix_seconds);
    text += "\ndue-unix ";
    text += std::to_string(due_unix_seconds);
    text += "\n\n";
    text += body;
    return text;
}

namespace {

// What a command asks for once every check has passed.
struct Request {
    std::string id;
    std::int64_t due = 0;
    std::string home;
    std::string body;
};

// Each step of `run` either ends the command with an outcome or lets it go
// on (nullopt).
using Step = std::optional<Outcome>;

// The subcommand and its arguments.
Step parse_command_line(const std::vector<std::string>& args, Command& command) {
    if (args.empty()) return usage_error("missing subcommand");
    const std::string& sub = args[0];
    if (sub == "--help" || sub == "-h") return help();
    if (sub != "new-alarm") {
        if (is_option_like(sub)) return usage_error("unknown option " + shown(sub));
        return usage_error("unknown subcommand " + shown(sub));
    }
    return parse_new_alarm(args, command);
}

// The alarm id and the due time.
Step check_id_and_time(const Command& command, std::int64_t now, Request& request) {
    if (std::optional<std::string> problem = id_problem(command.id)) return invalid(*problem);

    const std::optional<std::int64_t> delay = parse_relative_time(command.when);
    if (!delay) {
        return invalid("malformed relative time " + shown(command.when) +
                       " (expected +<n> followed by s, m, h or d, e.g. +1h)");
    }
    if (now < 0 || *delay > kLatestDueTime - now) {
        return invalid("relative time " + shown(command.when) + " is too far in the future");
    }
    request.id = command.id;
    request.due = now + *delay;
    return std::nullopt;
}

// SPT_HOME must name an existing directory.
Step check_home(const std::optional<std::string>& spt_home, Request& request) {
    if (!spt_home || spt_home->empty()) return invalid("SPT_HOME is unset or empty");
    if (!platform::is_directory(*spt_home)) {
        return invalid("SPT_HOME " + shown(*spt_home) + " is not an existing directory");
    }
    request.home = *spt_home;
    return std::nullopt;
}

// At most one body source, and no positional word that a Unix-like shell on
// Windows has rewritten into a path.
Step check_body_sources(const Command& command) {
    if (command.message_file && command.has_words) {
        return invalid("two body sources: --message-file and positional BODY words; give only one");
    }
    for (const std::string& word : command.words) {
        if (is_msys_mangled(word)) {
            return invalid("MSYS-mangled body " + shown(word) +
                           ": a Unix-like shell on Windows rewrote an argument starting with \"/\" "
                           "into a path under its installation directory\n"
                           "hint: pass the body on standard input or with --message-file PATH");
        }
    }
    return std::nullopt;
}

// The body from its one source; a blank body and one above kMaxBodyBytes are
// refused. Files and standard input are read only to one byte past the
// limit.
Step read_body(const Command& command, const Inputs& inputs, Request& request) {
    std::string body;
    if (command.message_file) {
        platform::Result<std::string> read = platform::read_file_up_to(*command.message_file, kMaxBodyBytes + 1);
        if (!read) return invalid("cannot read message file: " + described(read.error()));
        body = std::move(read.value());
    } else if (command.has_words) {
        for (std::size_t i = 0; i < command.words.size(); ++i) {
            if (i != 0) body += ' ';
            body += command.words[i];
        }
    } else {
        if (!inputs.read_stdin) return failed("standard input is not available");
        platform::Result<std::string> read = inputs.read_stdin(kMaxBodyBytes + 1);
        if (!read) return failed("cannot read standard input: " + described(read.error()));
        body = std::move(read.value());
    }
    if (body.size() > kMaxBodyBytes) {
        return invalid("body is larger than " + std::to_string(kMaxBodyBytes) + " bytes (1 MiB)");
    }
    if (is_blank(body)) return invalid("empty body");
    request.body = std::move(body);
    return std::nullopt;
}

std::string temp_file_name(std::string_view id, std::string_view tag) {
    return "." + std::string(id) + ".alarm." + std::string(tag) + ".tmp";
}

// Whether `name` is of the pattern temp_file_name makes: a valid id and a
// tag of kTempTagLength letters and digits.
bool is_temp_file_name(std::string_view name) {
    static constexpr std::string_view kSuffix = ".tmp";
    static constexpr std::string_view kMiddle = ".alarm.";
    if (name.size() < 1 + kMiddle.size() + kTempTagLength + kSuffix.size() || name.front() != '.') return false;
    if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
    name.remove_suffix(kSuffix.size());
    for (char c : name.substr(name.size() - kTempTagLength)) {
        if (!is_ascii_letter(c) && !is_digit(c)) return false;
    }
    name.remove_suffix(kTempTagLength);
    if (name.size() < kMiddle.size() || name.substr(name.size() - kMiddle.size()) != kMiddle) return false;
    name.remove_suffix(kMiddle.size());
    return !id_problem(name.substr(1)).has_value();
}

// Removes the temporary files that runs killed mid-write left in `folder`:
// plain files of our naming pattern last modified kStaleTempSeconds or more
// before `now`. Best effort: whatever cannot be listed or removed stays.
void sweep_stale_temp_files(const std::string& folder, std::int64_t now) {
    platform::Result<std::vector<platform::DirEntry>> entries = platform::list_directory(folder);
    if (!entries) return;
    for (const platform::DirEntry& entry : entries.value()) {
        if (!entry.is_regular_file || !entry.modified_unix_seconds || !is_temp_file_name(entry.name)) continue;
        if (*entry.modified_unix_seconds > now - kStaleTempSeconds) continue;
        (void)platform::remove_file(platform::join_path(folder, entry.name));
    }
}

// SPT_HOME/alarms as a real directory: created when missing, refused when it
// is a symbolic link or junction (it would lead the alarm outside SPT_HOME).
Step prepare_folder(const std::string& folder) {
    if (platform::is_symlink(folder)) {
        return failed("the alarm folder " + shown(folder) +
                      " is a symbolic link or junction; refusing to write through it");
    }
    if (platform::Status made = platform::create_dir_all(folder); !made) {
        return failed("cannot create the alarm folder: " + described(made.error()));
    }
    return std::nullopt;
}

// Writes the alarm completely under a temporary name, flushed to the disk,
// then moves it to its final name without replacing an existing alarm.
Outcome publish(const Request& request, const Inputs& inputs) {
    const std::string folder = platform::join_path(request.home, "alarms");
    if (Step end = prepare_folder(folder)) return *end;
    sweep_stale_temp_files(folder, inputs.now_unix_seconds);

    const std::string final_path = platform::join_path(folder, request.id + ".alarm");
    if (platform::path_exists(final_path)) {
        return invalid("alarm " + shown(request.id) + " already exists");
    }
    const std::string temp_path = platform::join_path(folder, temp_file_name(request.id, inputs.temp_tag));
    // Created new: whatever is already at that name (a link planted there
    // included) is left alone and the run fails.
    if (platform::Status written = platform::write_new_file_synced(
            temp_path, alarm_file_contents(request.id, request.due, request.body));
        !written) {
        return failed("cannot write the alarm: " + described(written.error()));
    }
    if (platform::Status moved = platform::rename_no_replace(temp_path, final_path); !moved) {
        (void)platform::remove_file(temp_path);
        if (moved.error().kind == platform::ErrorKind::AlreadyExists) {
            return invalid("alarm " + shown(request.id) + " already exists");
        }
        return failed("cannot publish the alarm: " + described(moved.error()));
    }

    Outcome o;
    o.stderr_text = "NEW-ALARM-SCHEDULED id=" + escape_text(request.id) + " due=" + format_utc(request.due) + "\n";
    o.alarm_path = final_path;
    return o;
}

}  // namespace

Outcome run(const std::vector<std::string>& args, const Inputs& inputs) {
    // The order of the checks is the order of the messages a user sees, and
    // standard input is read only once everything else is valid.
    Command command;
    Request request;
    if (Step end = parse_command_line(args, command)) return *end;
    if (Step end = check_id_and_time(command, inputs.now_unix_seconds, request)) return *end;
    if (Step end = check_home(inputs.spt_home, request)) return *end;
    if (Step end = check_body_sources(command)) return *end;
    if (Step end = read_body(command, inputs, request)) return *end;
    return publish(request, inputs);
}

Outcome unreadable_command_line(const platform::Error& error) {
    return invalid("the command line is not valid Unicode: " + described(error));
}

int run_guarded(const std::function<int()>& body, const std::function<void(std::string_view)>& write_err) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        write_err(kOutOfMemoryLine);
    } catch (const std::exception& e) {
        try {
            write_err("NEW-ALARM-FAILED: internal error: " + escape_text(e.what()) + "\n");
        } catch (...) {
            write_err(kInternalErrorLine);
        }
    } catch (...) {
        write_err(kInternalErrorLine);
    }
    return kExitFailed;
}

}  // namespace pelk
