// The record that fake_pelk writes when FAKE_PELK_RECORD names a file, and
// its reader for the tests. Every field is length-prefixed, so arbitrary
// bytes survive:
//   "<key> <length>\n<bytes>\n"
// with keys "arg" (one per argument after the program), "stdin" (when read)
// "env:HOME", "env:USERPROFILE", "env:SPT_HOME" (when set), "message-file"
// (the file after --message-file) and "settings" (HOME/.vantle/settings.json),
// when readable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_pelk {

inline void append_field(std::string& record, std::string_view key, std::string_view bytes) {
    record += key;
    record += ' ';
    record += std::to_string(bytes.size());
    record += '\n';
    record += bytes;
    record += '\n';
}

struct Record {
    std::vector<std::string> args;
    std::optional<std::string> stdin_bytes;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::optional<std::string> spt_home;
    std::optional<std::string> message_file;
    std::optional<std::string> settings;
};

// Parses a record; nullopt when it is malformed.
inline std::optional<Record> parse_record(std::string_view text) {
    Record record;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::size_t eol = text.find('\n');
        if (space == std::string_view::npos || eol == std::string_view::npos || space > eol) return std::nullopt;
        const std::string key(text.substr(0, space));
        std::size_t length = 0;
        for (char c : text.substr(space + 1, eol - space - 1)) {
            if (c < '0' || c > '9') return std::nullopt;
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        text.remove_prefix(eol + 1);
        if (text.size() < length + 1 || text[length] != '\n') return std::nullopt;
        std::string value(text.substr(0, length));
        text.remove_prefix(length + 1);
        if (key == "arg") {
            record.args.push_back(std::move(value));
        } else if (key == "stdin") {
            record.stdin_bytes = std::move(value);
        } else if (key == "env:HOME") {
            record.home = std::move(value);
        } else if (key == "env:USERPROFILE") {
            record.userprofile = std::move(value);
        } else if (key == "env:SPT_HOME") {
            record.spt_home = std::move(value);
        } else if (key == "message-file") {
            record.message_file = std::move(value);
        } else if (key == "settings") {
            record.settings = std::move(value);
        } else {
            return std::nullopt;
        }
    }
    return record;
}

}  // namespace fake_pelk
