// The crash reporter (Windows): an unhandled-exception filter for faults and
// a C runtime SIGABRT handler for abort().
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/common/internal.hpp"
#include "platform/crash_report.hpp"

namespace platform {

namespace {

// Bytes kept of a test name. set_thread_crash_name cuts longer names to this length, and report
// writes exactly t_name_size bytes, so no terminator is stored.
constexpr std::size_t kNameCapacity = 1024;

// Plain per-thread data without destructors (thread_slot.hpp says why).
thread_local char t_name[kNameCapacity];
// Zero means the thread has no test name, and report then writes nothing. set_thread_crash_name
// zeroes it before copying, so a crash in the middle of a copy finds no name rather than a
// half-copied one.
thread_local std::size_t t_name_size = 0;

// A duplicate of standard output made by open_crash_stream. It stays INVALID_HANDLE_VALUE until
// then, and while it does, report writes only the line on standard error.
std::atomic<HANDLE> g_stream{INVALID_HANDLE_VALUE};
// Only the first install_crash_reporter installs anything. A second SetUnhandledExceptionFilter
// would return our own filter as the previous one, and on_unhandled_exception would then call
// itself.
std::atomic<bool> g_installed{false};
std::atomic<CrashOutputSource> g_output_source{nullptr};
// The filter that was in place before install_crash_reporter; on_unhandled_exception passes each
// exception on to it after reporting.
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

// Loops because WriteFile may write fewer bytes than asked. A null or invalid handle, a failed
// call or a zero-byte write ends it quietly, so the loop cannot spin.
void write_raw(HANDLE handle, const char* bytes, std::size_t size) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

void write_text(HANDLE handle, const char* text) { write_raw(handle, text, std::strlen(text)); }

// Writes value's decimal digits to out, without a terminator, and returns their count. Digits come
// least significant first and are then reversed: 305 gives "503" in digits and "305" in out. The
// do-while makes zero give "0". Twenty digits cover any 64-bit value, so out needs 20 bytes.
std::size_t format_decimal(std::size_t value, char* out) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

// The wait between attempts at the crash-stream gate, at most kGateAttempts times.
void pause_briefly() { ::Sleep(1); }

// Up to about half a second (more where a sleep lasts longer) for a frame
// being written to the stream.
constexpr int kGateAttempts = 500;

// Writes the line and the record for the calling thread's test, if any.
void report(const char* what) {
    // Output is the line "test <name> crashed: <what>" on standard error, then on the stream "C
    // <n>\n" and the n name bytes. When a source is set, "O <m>\n" and m output bytes follow. A
    // name "abc" gives the header "C 3\n".
    const std::size_t size = t_name_size;
    if (size == 0) return;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    write_text(err, "test ");
    write_raw(err, t_name, size);
    write_text(err, " crashed: ");
    write_text(err, what);
    write_text(err, "\n");
    const HANDLE stream = g_stream.load();
    // The record is written only when the stream is open and the gate is taken within the allowed
    // attempts. Otherwise the standard-error line stands alone.
    if (stream != INVALID_HANDLE_VALUE && detail::take_crash_stream_for_record(&pause_briefly, kGateAttempts)) {
        char header[32] = {'C', ' '};
        std::size_t length = 2 + format_decimal(size, header + 2);
        header[length++] = '\n';
        write_raw(stream, header, length);
        write_raw(stream, t_name, size);
        const CrashOutputSource source = g_output_source.load();
        const char* output = nullptr;
        std::size_t output_size = 0;
        // An unset source, or one that returns false, ends the record after the name.
        if (source != nullptr && source(&output, &output_size)) {
            char output_header[32] = {'O', ' '};
            std::size_t output_length = 2 + format_decimal(output_size, output_header + 2);
            output_header[output_length++] = '\n';
            write_raw(stream, output_header, output_length);
            write_raw(stream, output, output_size);
        }
    }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    // With no exception record, the fault is reported under the code that the table below names as
    // an access violation.
    DWORD code = 0xC0000005;
    if (info != nullptr && info->ExceptionRecord != nullptr) code = info->ExceptionRecord->ExceptionCode;
    // Formatted into a fixed buffer: "0x" and eight hex digits, then the name.
    char text[96] = "0x";
    const char* hex = "0123456789ABCDEF";
    // Takes nibbles from the top down: for 0xC0000094, i=0 takes bits 28 to 31, which gives 'C',
    // and i=7 takes bits 0 to 3, which gives '4', so the text reads "0xC0000094".
    for (int i = 0; i < 8; ++i) text[2 + i] = hex[(code >> (28 - 4 * i)) & 0xF];
    text[10] = '\0';
    const char* meaning = nullptr;
    switch (code) {
        case 0xC0000005u: meaning = " access violation"; break;
        case 0xC00000FDu: meaning = " stack overflow"; break;
        case 0xC0000094u: meaning = " integer division by zero"; break;
        case 0xC000001Du: meaning = " illegal instruction"; break;
        default: break;
    }
    // The bound keeps the appended name inside the 96-byte buffer; codes missing from the switch
    // keep the bare hex.
    if (meaning != nullptr) std::strncat(text, meaning, sizeof text - std::strlen(text) - 1);
    report(text);
    // With a previous filter, its verdict is returned. Without one, EXCEPTION_CONTINUE_SEARCH lets
    // the system's default handling go on.
    if (g_previous_filter != nullptr) return g_previous_filter(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Resets to the default action before raising again, so the process still ends by SIGABRT after
// the report; without the reset, raise would re-enter this handler.
void on_abort_signal(int signal) {
    report("SIGABRT (aborted)");
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void install_crash_reporter() {
    if (g_installed.exchange(true)) return;
    g_previous_filter = ::SetUnhandledExceptionFilter(&on_unhandled_exception);
    std::signal(SIGABRT, &on_abort_signal);
}

void set_crash_output_source(CrashOutputSource source) { g_output_source.store(source); }

// A 1500-byte name keeps its first 1024 bytes.
void set_thread_crash_name(std::string_view name) {
    const std::size_t size = name.size() < kNameCapacity ? name.size() : kNameCapacity;
    t_name_size = 0;
    std::memcpy(t_name, name.data(), size);
    t_name_size = size;
}

// The duplicate stays valid even if the standard-output handle is later replaced or closed. Each
// call makes a fresh duplicate and closes the one it replaces.
Status open_crash_stream() {
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return Error::from_os(static_cast<std::int64_t>(::GetLastError()));
    }
    const HANDLE old = g_stream.exchange(copy);
    if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
    return Status::ok();
}

std::string describe_signal(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGFPE: return "SIGFPE (floating-point exception)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (aborted)";
        case SIGTERM: return "SIGTERM (terminated)";
        // Numbers outside the switch are shown as, for example, "signal 7".
        default: return "signal " + std::to_string(signal);
    }
}

Status kill_child(const Child& child) {
    const auto handle = reinterpret_cast<HANDLE>(child.native_handle());
    // A native handle of -1 or null means there is no process to end, and the call fails with
    // InvalidInput.
    if (child.native_handle() == -1 || handle == nullptr) {
        return Error::custom(ErrorKind::InvalidInput, "no child process");
    }
    // The ended child's exit code is 1.
    if (!::TerminateProcess(handle, 1)) {
        const DWORD error = ::GetLastError();
        // A process that has ended already refuses with access denied.
        if (error != ERROR_ACCESS_DENIED) return Error::from_os(static_cast<std::int64_t>(error));
    }
    return Status::ok();
}

}  // namespace platform
