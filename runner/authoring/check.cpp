// The out-of-line parts of the checks: value texts, failure texts and the
// project-relative source positions.
#include "authoring/check.hpp"

#include <charconv>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "cli/joined.hpp"
#include "platform/platform.hpp"
#include "run/failure.hpp"
#include "run/in_process.hpp"
#include "run/thread_start.hpp"

namespace runner {

namespace {

// Either separator matches, so paths written with '/' and with '\\' compare alike.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Only ASCII letters fold; bytes of multi-byte UTF-8 sequences pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True for a leading drive such as "C:" or "d:".
bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && ascii_lower(path[0]) >= 'a' && ascii_lower(path[0]) <= 'z';
}

// The rest of `path` after the directory `prefix`, when `path` lies below it.
std::optional<std::string_view> below(std::string_view path, std::string_view prefix, bool fold_case) {
    // Characters are compared in place: any separator matches any other, and case is ignored when
    // fold_case is set. "C:\\Src" therefore matches the start of "c:/src/a.cpp". An empty prefix
    // never matches, and a path equal to a prefix with no trailing separator gives nullopt. A
    // prefix "/src/app" leaves "x.cpp" of "/src/app/x.cpp".
    if (prefix.empty() || path.size() < prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = path[i];
        const char b = prefix[i];
        const bool same = a == b || (is_separator(a) && is_separator(b)) ||
                          (fold_case && ascii_lower(a) == ascii_lower(b));
        if (!same) return std::nullopt;
    }
    std::string_view rest = path.substr(prefix.size());
    if (!is_separator(prefix.back())) {
        // "/src/app" is not a directory above "/src/application.cpp".
        if (rest.empty() || !is_separator(rest.front())) return std::nullopt;
        rest.remove_prefix(1);
    }
    return rest;
}

}  // namespace

// The result is a view into file or file itself: an empty root, or an absolute path outside root,
// comes back whole. Case is folded only when root starts with a drive letter.
std::string_view project_relative_path(std::string_view file, std::string_view root) {
    if (root.empty()) return file;
    const bool fold_case = has_drive(root);
    if (std::optional<std::string_view> rest = below(file, root, fold_case)) return *rest;
    if (file.empty() || is_separator(file.front()) || has_drive(file)) return file;

    // A relative path: drop the steps that lead up out of the build
    // directory, then the root as seen from the file system's top.
    std::string_view rest = file;
    // Any mix of leading "./" and "../" is stripped. With root "/w/proj", the file
    // "../../w/proj/src/a.cpp" becomes "w/proj/src/a.cpp", top becomes "w/proj", and the result is
    // "src/a.cpp". A drive such as "C:" is removed from top as well.
    for (;;) {
        if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
            rest.remove_prefix(2);
        } else if (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && is_separator(rest[2])) {
            rest.remove_prefix(3);
        } else {
            break;
        }
    }
    std::string_view top = root;
    if (has_drive(top)) top.remove_prefix(2);
    while (!top.empty() && is_separator(top.front())) top.remove_prefix(1);
    if (std::optional<std::string_view> below_top = below(rest, top, fold_case)) return *below_top;
    // A relative path that does not lead under the root keeps only the stripping of its leading
    // steps.
    return rest;
}

namespace detail {

namespace {

// The innermost context entry of the calling thread.
thread_local ContextFrame* t_context = nullptr;

// The text of a failing check: its headline, " failed", the message, the
// details and the context lines of the calling thread, oldest first.
std::string check_failure_text(const CheckOutcome& outcome, const StreamedText& streamed) {
    // The outcome must carry a report, that is, be a failed one.
    const CheckReport& report = *outcome.report();
    const std::string message = streamed_text(streamed);
    std::string text = report.headline + " failed";
    if (!message.empty()) text += ": " + message;
    if (!report.details.empty()) text += "\n" + report.details;
    std::vector<const ContextFrame*> frames;
    // Frames are gathered innermost first by following outer links, then written in reverse. The
    // outermost context therefore comes first, each frame on its own line indented by two spaces.
    for (const ContextFrame* frame = t_context; frame != nullptr; frame = frame->outer()) frames.push_back(frame);
    TextBuffer lines{std::move(text)};
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        lines.text += "\n  ";
        (*frame)->describe(lines);
    }
    return std::move(lines.text);
}

}  // namespace

// The constructor pushes onto the thread's context chain and the destructor pops by restoring
// outer_. Frames must therefore end in reverse order of their making, on the thread that made
// them, as scoped objects do.
ContextFrame::ContextFrame() : outer_(t_context) { t_context = this; }

ContextFrame::~ContextFrame() { t_context = outer_; }

void CallSite::describe(TextBuffer& buffer) const {
    std::string& out = buffer.text;
    out += "called from ";
    out += project_relative_path(site_.where.file, site_.root);
    // The appended position reads like "src/a.cpp:12:5: helper(x)", after "called from ".
    append_joined(out, {":", DecimalDigits(site_.where.line), ":", DecimalDigits(site_.where.column), ": ", call_});
}

void append_context_line(TextBuffer& out, const StreamedText& text) {
    out.text += "context: ";
    out.text += streamed_text(text);
}

void delete_check_report(CheckReport* report) noexcept { delete report; }

CheckOutcome failed_check(std::string headline, std::string details) {
    return CheckOutcome(new CheckReport{std::move(headline), std::move(details)});
}

CheckOutcome plain_failure(const char* check) { return failed_check(check); }

void raise_check_failure(const CheckSite& site, const CheckOutcome& outcome, const StreamedText& message) {
    fail_at(check_failure_text(outcome, message), project_relative_path(site.where.file, site.root), site.where.line,
            site.where.column);
}

void operator&(const CheckRaiser& raiser, const CheckMessage& message) {
    raise_check_failure(raiser.site, raiser.outcome, message);
}

void operator&(const CheckRecorder& recorder, const CheckMessage& message) {
    record_check_failure(recorder.site, recorder.outcome, message);
}

void record_check_failure(const CheckSite& site, const CheckOutcome& outcome, const StreamedText& message) {
    std::string text = check_failure_text(outcome, message);
    const std::string_view file = project_relative_path(site.where.file, site.root);
    // The report first, so that it stands in the test's output in the order
    // the failures happened.
    report_failure_text_at(text, file, site.where.line, site.where.column);
    // record_test_failure returning true means a running test took the failure, and the thread
    // carries on.
    if (record_test_failure(text)) return;
    // No test to record it for: the failure ends the thread (its report is
    // written already).
    throw FailureSignal(FailurePayload(std::move(text)));
}

std::string quoted_string(std::string_view text) { return quoted_text(text); }

std::string quoted_char(char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    // The escapes are chosen before the printable test, so a backslash or a quote is never emitted
    // bare.
    switch (c) {
        case '\\': return "'\\\\'";
        case '\'': return "'\\''";
        case '\t': return "'\\t'";
        case '\r': return "'\\r'";
        case '\n': return "'\\n'";
        case '\0': return "'\\0'";
        default: break;
    }
    // Printable ASCII from 0x20 through 0x7E is quoted as it is; everything else becomes two
    // lowercase hex digits, so 0xC3 gives '\xc3' and DEL gives '\x7f'.
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    // Controls and bytes that are only part of a UTF-8 sequence.
    std::string text = "'\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
    text += '\'';
    return text;
}

namespace {

template <typename F>
std::string shortest_text(F value) {
    char buffer[128];
    // to_chars without a format gives the shortest text that reads back to the same value: 0.1
    // gives "0.1". A failure gives a placeholder instead.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) return "<unprintable number>";
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string floating_text(double value) { return shortest_text(value); }
std::string floating_text(long double value) { return shortest_text(value); }

std::string unprintable_text(const std::type_info& type) {
    return "{object of type " + platform::readable_type_name(type) + "}";
}

// This must be called while an exception is being handled, because the bare throw rethrows it. A
// std::exception is described by exception_text; anything else is named by its type when the
// platform can tell it.
std::string print_failure_text(const std::type_info& type) {
    const std::string head = "{" + platform::readable_type_name(type) + ": operator<< threw ";
    try {
        throw;
    } catch (const std::exception& e) {
        return head + exception_text(e) + "}";
    } catch (...) {
        std::optional<std::string> thrown = platform::current_exception_type_name();
        return head + (thrown ? *thrown : std::string("an exception of unknown type")) + "}";
    }
}

CheckOutcome comparison_failure(const char* check, const void* left, ValueWriter write_left, const void* right,
                                ValueWriter write_right) {
    // Each side is written through its own writer. The details read "  left:  X" and "  right: Y"
    // on two lines, with the values aligned.
    TextBuffer l;
    write_left(l, left);
    TextBuffer r;
    write_right(r, right);
    return failed_check(check, "  left:  " + l.text + "\n  right: " + r.text);
}

CheckOutcome nothing_thrown_failure(const char* check) {
    return failed_check(check, "  nothing was thrown");
}

CheckOutcome other_exception_failure(const char* check) {
    // This too must run inside a handler. A FailureSignal is rethrown unchanged, so a check that
    // failed inside the checked expression keeps unwinding as its own failure rather than being
    // reported as the wrong exception.
    try {
        throw;
    } catch (const FailureSignal&) {
        throw;
    } catch (const std::exception& e) {
        return failed_check(check, "  threw " + exception_text(e));
    } catch (...) {
        std::optional<std::string> thrown = platform::current_exception_type_name();
        return failed_check(check,
                                    "  threw " + (thrown ? *thrown : std::string("an exception of unknown type")));
    }
}

}  // namespace detail
}  // namespace runner
