/*
 * Finds and loads the compiled terminal description named by TERM. The environment is reached only
 * through a TerminfoEnvironment. description_directories turns TERMINFO, TERMINFO_DIRS and the
 * home directory into an ordered list of directories. find_description_file_in probes each
 * directory under the name's first character and then under that character's hexadecimal code.
 * read_description_file streams the first hit into parse_description. load_terminal_description
 * chains these steps and returns builtin_mintty_description in place of any failure, but only when
 * MSYSCON is exactly "mintty.exe".
 */
#include "term/terminfo/terminfo.hpp"

#include <cstdint>
#include <memory>

#include "platform/platform.hpp"

namespace runner::term {

namespace {

// Searched after ~/.terminfo, in this order, and only when TERMINFO_DIRS is unset.
constexpr std::string_view kDefaultSystemDirectories[] = {
    "/etc/terminfo",
    "/lib/terminfo",
    "/usr/share/terminfo",
    "/boot/system/data/terminfo",
};
// Replaces each empty TERMINFO_DIRS entry, so "/a::/b:" is searched as /a, this directory, /b,
// this directory.
constexpr std::string_view kEmptyEntryDirectory = "/usr/share/terminfo";

// The first character of `text`: its bytes and its code point. A byte that
// does not start a valid UTF-8 sequence counts as one character of its own.
struct FirstCharacter {
    std::string_view bytes;
    std::uint32_t code = 0;
};

// Reads text[0], so callers must pass non-empty text. Example: "\xC3\xA9term" starts with 0xC3,
// which sets length 2 and code 0x03; the continuation byte 0xA9 then gives (0x03 << 6) | 0x29 =
// 0xE9.
FirstCharacter first_character(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    std::uint32_t code = b0;
    // Leads from 0xC0 to 0xF7 choose a 2, 3 or 4 byte sequence, and their low bits start the code.
    // Any other byte, ASCII or not, stays a one-byte character with its own value as the code.
    if (b0 >= 0xC0 && b0 < 0xE0) {
        length = 2;
        code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        length = 3;
        code = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 < 0xF8) {
        length = 4;
        code = b0 & 0x07u;
    }
    if (length > 1) {
        // A sequence cut short by the end of the text is invalid before any continuation byte is
        // examined.
        bool valid = text.size() >= length;
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            valid = (b & 0xC0) == 0x80;
            // Accumulates even after a bad byte; the code is reset below whenever valid ends up
            // false.
            code = (code << 6) | (b & 0x3Fu);
        }
        // Falls back to the lone lead byte, so the hexadecimal directory name then comes from that
        // byte's value.
        if (!valid) {
            length = 1;
            code = b0;
        }
    }
    return {text.substr(0, length), code};
}

// Lowercase hex with no leading zeros. The do-while makes 0 give "0" rather than an empty string.
// Example: 0x78 gives "8" and then "7" is inserted in front, so the result is "78".
std::string lower_hex(std::uint32_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// A compiled description file read piece by piece, so that a path naming
// something huge costs no more than the parser reads.
class FileByteStream final : public ByteStream {
public:
    explicit FileByteStream(std::unique_ptr<platform::InputFile> file) : file_(std::move(file)) {}

    // Passes each request straight to the file, so only the bytes the parser asks for are ever
    // read.
    IoResult<std::size_t> read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }

private:
    std::unique_ptr<platform::InputFile> file_;
};

}  // namespace

// Each call to the returned lambdas queries the platform again, so later environment changes are
// seen.
TerminfoEnvironment process_terminfo_environment() {
    return TerminfoEnvironment{
        [](std::string_view name) { return platform::get_env(name); },
        [] { return platform::home_dir(); },
    };
}

// TERMINFO comes first even when empty; an empty value is pushed as "". A set TERMINFO_DIRS, even
// an empty one, ends the list there, and the home and system directories are dropped.
std::vector<std::string> description_directories(const TerminfoEnvironment& environment) {
    std::vector<std::string> directories;
    if (std::optional<std::string> terminfo = environment.get_env("TERMINFO")) {
        directories.push_back(std::move(*terminfo));
    }
    if (std::optional<std::string> dirs = environment.get_env("TERMINFO_DIRS")) {
        std::size_t start = 0;
        while (true) {
            const std::size_t colon = dirs->find(':', start);
            // With no colon left, the count npos takes the rest of the string, so the trailing
            // entry is always pushed, including an empty one after a final ':'.
            const std::string entry = dirs->substr(start, colon == std::string::npos ? colon : colon - start);
            directories.push_back(entry.empty() ? std::string(kEmptyEntryDirectory) : entry);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        return directories;
    }
    // home_dir may be an empty std::function, so it is tested before it is called.
    if (environment.home_dir) {
        if (std::optional<std::string> home = environment.home_dir()) {
            directories.push_back(platform::join_path(*home, ".terminfo"));
        }
    }
    for (std::string_view dir : kDefaultSystemDirectories) directories.push_back(std::string(dir));
    return directories;
}

// Directories are tried in list order, and within each one the letter layout comes before the hex
// layout. For "xterm" in /d that means d/x/xterm, then d/78/xterm.
std::optional<std::string> find_description_file_in(std::string_view term,
                                                    const std::vector<std::string>& directories) {
    if (term.empty()) return std::nullopt;
    const FirstCharacter first = first_character(term);
    const std::string hex = lower_hex(first.code);
    // In each directory: under the first character, then under its code.
    const std::string_view subdirectories[] = {first.bytes, hex};
    for (const std::string& dir : directories) {
        // Missing directories are skipped. The probe below accepts any existing path, including a
        // directory, which only fails later at open time.
        if (!platform::path_exists(dir)) continue;
        for (const std::string_view subdirectory : subdirectories) {
            std::string path = platform::join_path(platform::join_path(dir, subdirectory), term);
            if (platform::path_exists(path)) return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_description_file(std::string_view term, const TerminfoEnvironment& environment) {
    // Returning here for an empty TERM avoids building the directory list at all.
    if (term.empty()) return std::nullopt;
    return find_description_file_in(term, description_directories(environment));
}

std::optional<std::string> find_description_file(std::string_view term) {
    return find_description_file(term, process_terminfo_environment());
}

TextResult<TerminalDescription> read_description_file(const std::string& path) {
    using R = TextResult<TerminalDescription>;
    // Only a regular file is opened, and opening never blocks: a FIFO or a
    // device under a description's name fails here instead of hanging every
    // run.
    platform::Result<std::unique_ptr<platform::InputFile>> file = platform::open_regular_file(path);
    // The message combines the path and the platform's error text; for a FIFO or a directory this
    // is where loading fails.
    if (!file) return R::failure("could not open " + path + ": " + file.error().message);
    FileByteStream stream(std::move(file.value()));
    // The stream and its file live only until the parse returns.
    return parse_description(stream);
}

TextResult<TerminalDescription> load_terminal_description(const TerminfoEnvironment& environment) {
    using R = TextResult<TerminalDescription>;
    const std::optional<std::string> term = environment.get_env("TERM");
    // An unset TERM fails at once; the mintty fallback below is never reached on this path.
    if (!term) return R::failure(std::string(kTermNotSetText));

    const std::optional<std::string> path = find_description_file(*term, environment);
    // A missing file and an unreadable or malformed file both arrive here as failures with
    // different texts.
    R loaded = path ? read_description_file(*path) : R::failure(std::string(kTerminfoNotFoundText));
    if (loaded) return loaded;
    const std::optional<std::string> console = environment.get_env("MSYSCON");
    // The comparison is exact: "MINTTY.EXE" or "mintty.exe " keep the original error.
    if (console && *console == "mintty.exe") return builtin_mintty_description();
    return loaded;
}

TextResult<TerminalDescription> load_terminal_description() {
    return load_terminal_description(process_terminfo_environment());
}

TerminalDescription builtin_mintty_description() {
    TerminalDescription description;
    description.names = {"cygwin"};
    description.numbers["colors"] = 8;
    // Character arrays rather than views: a table of addresses would need
    // a relocation for each at every start of the program.
    static constexpr char kStrings[][2][12] = {
        {"sgr0", "\x1b[0m"},
        {"bold", "\x1b[1m"},
        {"setaf", "\x1b[3%p1%dm"},
        {"setab", "\x1b[4%p1%dm"},
    };
    // Each row is a NUL-terminated pair of at most 11 characters each, copied into std::string
    // keys and values.
    for (const auto& [key, value] : kStrings) description.strings[key] = value;
    return description;
}

}  // namespace runner::term
