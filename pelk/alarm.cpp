#include "pelk/alarm.hpp"

#include <array>
#include <cctype>
#include <limits>

#include "platform/utf8.hpp"

namespace pelk {

namespace {

// User text inside a message: quoted, with control bytes, quotes and
// backslashes escaped so that nothing a user typed can move the cursor or
// fake a line of its own.
std::string shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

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
                    "          after the options, or else from standard input\n";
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
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view name : kPlain) {
        if (iequals(stem, name)) return true;
    }
    if (stem.size() == 4 && (iequals(stem.substr(0, 3), "COM") || iequals(stem.substr(0, 3), "LPT")) &&
        stem[3] >= '0' && stem[3] <= '9') {
        return true;
    }
    return false;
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
    if (!platform::utf8::is_valid(id)) return "alarm id is not valid UTF-8";
    if (id.front() == '.') {
        return "alarm id " + shown(id) + " starts with \".\" (\".\" and \"..\" name directories)";
    }
    for (char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "alarm id " + shown(id) + " contains a path separator";
        if (c == ':') return "alarm id " + shown(id) + " contains a colon (drive or stream designator)";
        if (byte < 0x20 || byte == 0x7f) return "alarm id " + shown(id) + " contains a control character";
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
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

Outcome run(const std::vector<std::string>& args, const Inputs& inputs) {
    if (args.empty()) return usage_error("missing subcommand");
    const std::string& sub = args[0];
    if (sub == "--help" || sub == "-h") return help();
    if (sub != "new-alarm") {
        if (is_option_like(sub)) return usage_error("unknown option " + shown(sub));
        return usage_error("unknown subcommand " + shown(sub));
    }

    Command command;
    if (std::optional<Outcome> early = parse_new_alarm(args, command)) return *early;

    if (std::optional<std::string> problem = id_problem(command.id)) return invalid(*problem);

    const std::optional<std::int64_t> delay = parse_relative_time(command.when);
    if (!delay) {
        return invalid("malformed relative time " + shown(command.when) +
                       " (expected +<n> followed by s, m, h or d, e.g. +1h)");
    }
    if (inputs.now_unix_seconds < 0 || *delay > kLatestDueTime - inputs.now_unix_seconds) {
        return invalid("relative time " + shown(command.when) + " is too far in the future");
    }
    const std::int64_t due = inputs.now_unix_seconds + *delay;

    if (!inputs.spt_home || inputs.spt_home->empty()) return invalid("SPT_HOME is unset or empty");
    const std::string& home = *inputs.spt_home;
    if (!platform::is_directory(home)) {
        return invalid("SPT_HOME " + shown(home) + " is not an existing directory");
    }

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

    std::string body;
    if (command.message_file) {
        platform::Result<std::string> read = platform::read_file(*command.message_file);
        if (!read) return invalid("cannot read message file: " + read.error().diagnostic());
        body = std::move(read.value());
    } else if (command.has_words) {
        for (std::size_t i = 0; i < command.words.size(); ++i) {
            if (i != 0) body += ' ';
            body += command.words[i];
        }
    } else {
        if (!inputs.read_stdin) return failed("standard input is not available");
        platform::Result<std::string> read = inputs.read_stdin();
        if (!read) return failed("cannot read standard input: " + read.error().diagnostic());
        body = std::move(read.value());
    }
    if (is_blank(body)) return invalid("empty body");

    // Publish the alarm: write it completely under a temporary name, then
    // move it to its final name without replacing an existing alarm.
    const std::string folder = platform::join_path(home, "alarms");
    if (platform::Status made = platform::create_dir_all(folder); !made) {
        return failed("cannot create the alarm folder: " + made.error().diagnostic());
    }
    const std::string final_path = platform::join_path(folder, command.id + ".alarm");
    if (platform::path_exists(final_path)) {
        return invalid("alarm " + shown(command.id) + " already exists");
    }
    const std::string temp_path =
        platform::join_path(folder, "." + command.id + ".alarm." + inputs.temp_tag + ".tmp");
    if (platform::Status written = platform::write_file(temp_path, alarm_file_contents(command.id, due, body));
        !written) {
        (void)platform::remove_tree(temp_path);
        return failed("cannot write the alarm: " + written.error().diagnostic());
    }
    if (platform::Status moved = platform::rename_no_replace(temp_path, final_path); !moved) {
        (void)platform::remove_tree(temp_path);
        if (moved.error().kind == platform::ErrorKind::AlreadyExists) {
            return invalid("alarm " + shown(command.id) + " already exists");
        }
        return failed("cannot publish the alarm: " + moved.error().diagnostic());
    }

    Outcome o;
    o.stderr_text = "NEW-ALARM-SCHEDULED id=" + command.id + " due=" + format_utc(due) + "\n";
    o.alarm_path = final_path;
    return o;
}

}  // namespace pelk
