// The text of a backtrace, whatever found its frames.
#include <cstdio>
#include <string>

#include "platform/common/internal.hpp"

namespace platform::detail {

namespace {

// Appends `value` in hexadecimal with a 0x prefix.
void append_hex(std::string& out, std::uintptr_t value) {
    // Room for "0x", the 16 hex digits of a 64-bit value and the NUL.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    out.append(text, static_cast<std::size_t>(n));
}

// Up to 20 decimal digits plus the NUL fit in 24 bytes.
void append_decimal(std::string& out, unsigned long long value) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%llu", value);
    out.append(text, static_cast<std::size_t>(n));
}

// Writes "module+0xoffset", e.g. module "libc.so.6" with offset 0x1a2 gives "libc.so.6+0x1a2".
void append_module_offset(std::string& out, const BacktraceFrame& frame) {
    out += frame.module;
    out += '+';
    append_hex(out, frame.offset);
}

// Returns the line starting at pos and moves pos past its newline, or to the end when none
// follows; a trailing CR is dropped so CRLF text splits the same way.
std::string_view line_at(std::string_view text, std::size_t& pos) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string format_backtrace(const std::vector<BacktraceFrame>& frames, bool full, bool omitted) {
    std::string out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const BacktraceFrame& frame = frames[i];
        out += "  ";
        append_decimal(out, i);
        out += ": ";
        if (!frame.function.empty()) {
            out += frame.function;
            if (full && !frame.module.empty()) {
                out += " (";
                append_module_offset(out, frame);
                out += ')';
            }
        } else if (!frame.module.empty()) {
            append_module_offset(out, frame);
        } else {
            append_hex(out, frame.address);
        }
        out += '\n';
        if (!frame.file.empty()) {
            out += "             at ";
            out += frame.file;
            out += ':';
            append_decimal(out, frame.line);
            out += '\n';
        }
    }
    if (omitted) out += "note: some details are omitted, run with `TEST_BACKTRACE=full` for a verbose backtrace.\n";
    return out;
}

void apply_addr2line_output(std::string_view output, const std::vector<BacktraceFrame*>& frames) {
    std::size_t pos = 0;
    for (BacktraceFrame* frame : frames) {
        if (pos >= output.size()) return;
        const std::string_view function = line_at(output, pos);
        std::string_view location = line_at(output, pos);
        if (!function.empty() && function != "??") frame->function = std::string(function);
        // "file:line", "file:line (discriminator 2)", "??:0", "file:?".
        if (const std::size_t space = location.find(" ("); space != std::string_view::npos) {
            location = location.substr(0, space);
        }
        // The last colon splits file from line, so a colon earlier in the path, as in "C:\a.c:7",
        // stays in the file.
        const std::size_t colon = location.rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view file = location.substr(0, colon);
        const std::string_view number = location.substr(colon + 1);
        unsigned line = 0;
        bool digits = !number.empty();
        for (char c : number) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            line = line * 10 + static_cast<unsigned>(c - '0');
        }
        if (file.empty() || file == "??" || !digits || line == 0) continue;
        frame->file = std::string(file);
        frame->line = line;
    }
}

}  // namespace platform::detail
