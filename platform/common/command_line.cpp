// Paths and the Windows command line, as plain text transformations that
// every platform can run (and test).
#include <string>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

bool is_separator(char c) { return c == '/' || c == path_separator(); }

// Appends one argument so that the C runtime's parser (and
// CommandLineToArgvW) gives it back unchanged: backslashes are literal
// except in front of a double quote, where 2n backslashes + quote mean n
// backslashes and a closing/opening quote, and 2n+1 backslashes + quote mean
// n backslashes and a literal quote.
void append_quoted_argument(std::string& line, const std::string& arg) {
    const bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
    if (!needs_quotes) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Escape the pending backslashes and the quote itself.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote must be doubled.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string join_path(std::string_view base, std::string_view leaf) {
    if (base.empty()) return std::string(leaf);
    while (!leaf.empty() && is_separator(leaf.front())) leaf.remove_prefix(1);
    std::string out(base);
    if (!is_separator(out.back())) out += path_separator();
    out += leaf;
    return out;
}

namespace detail {

std::string quote_windows_arguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        line += ' ';
        append_quoted_argument(line, arg);
    }
    return line;
}

}  // namespace detail

std::string quote_windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name is parsed by different rules: it ends at the next
    // double quote when it starts with one, backslashes are not special.
    // Always quoting it is correct for every name that contains no quote
    // (a name with a quote cannot be expressed; spawn() rejects it).
    return "\"" + program + "\"" + detail::quote_windows_arguments(args);
}

}  // namespace platform
