// Process-wide facts and controls: arguments, executable path, threads,
// exiting, backtraces, OS randomness.
#include <windows.h>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include <bcrypt.h>
#include <shellapi.h>

#include <bit>
#include <cstdio>
#include <thread>

#include "platform/process_end.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "platform/windows/windows_internal.hpp"

#ifndef PELK_TARGET_TRIPLE
// Builds that do not define PELK_TARGET_TRIPLE report this MinGW x86-64 triple. A build that
// defines it gets its own value back from target_triple.
#define PELK_TARGET_TRIPLE "x86_64-pc-windows-gnu"
#endif

namespace platform {

// The process's own wide command line is split with the shell's quoting rules, and each argument
// is converted to UTF-8. The first argument holding an unpaired surrogate stops the loop and
// becomes an InvalidData error that quotes a lossy form of it.
Result<std::vector<std::string>> process_arguments() {
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return Error::from_os(::GetLastError());
    std::vector<std::string> args;
    std::optional<Error> bad;
    for (int i = 0; i < count; ++i) {
        std::optional<std::string> arg = detail::narrow(argv[i]);
        if (!arg) {
            bad = Error::custom(ErrorKind::InvalidData, "process argument is not valid Unicode: \"" +
                                                            detail::narrow_lossy(argv[i]) + "\"");
            break;
        }
        args.push_back(std::move(*arg));
    }
    ::LocalFree(argv);
    // The error is returned only after LocalFree, so the array from CommandLineToArgvW is released
    // on both the success and the failure path.
    if (bad) return *bad;
    return args;
}

Result<std::string> current_exe_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size.
        // A result equal to the size therefore means the buffer was too small, and the buffer
        // doubles (260, 520, 1040, ...) until a shorter result shows the whole path was read.
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return Error::from_os(::GetLastError());
        if (n < buffer.size()) {
            buffer.resize(n);
            return detail::narrow_lossy(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view exe_suffix() { return ".exe"; }
std::string_view target_triple() { return PELK_TARGET_TRIPLE; }
char path_separator() { return '\\'; }

// Cleanup runs first: temporary directories are removed and children tied to this process are
// ended. Both C streams are then flushed before ExitProcess. The cast to UINT turns a negative
// status such as -1 into the exit code 4294967295.
void exit_process(int status) {
    remove_live_temp_dirs();
    detail::end_children_with_parent();
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(status));
}

// This runs the same cleanup as exit_process but flushes neither C stream, so buffered stdio
// output is dropped.
void fail_fast_abort() {
    remove_live_temp_dirs();
    detail::end_children_with_parent();
    // FAST_FAIL_FATAL_APP_EXIT: the process ends at once with
    // STATUS_STACK_BUFFER_OVERRUN (0xC0000409), no handlers run.
#if defined(_MSC_VER) && !defined(__clang__)
    __fastfail(7);
#else
    // What __fastfail compiles to; mingw's headers do not offer it.
    __asm__ __volatile__("int $0x29" : : "c"(7u) : "memory");
#endif
    // Not reached; keeps [[noreturn]] honest if the instruction is ignored.
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000409u);
    for (;;) {
    }
}

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

void set_os_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on (and not in every
    // wine); look it up at run time.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // The lookup runs once, on the first call, under the static-local initialisation rules. Later
    // calls reuse the pointer, which stays null where kernel32 lacks the function. The cast
    // through void(*)() converts FARPROC to the other function-pointer type.
    static const SetThreadDescriptionFn set_description = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC proc = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
    }();
    if (set_description == nullptr) return;
    // A name that is not valid UTF-8 is skipped, and the HRESULT of the call is ignored.
    std::optional<std::wstring> wide = detail::widen(name);
    if (wide) (void)set_description(::GetCurrentThread(), wide->c_str());
}

std::optional<std::size_t> available_parallelism() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // This counts the set bits of the affinity mask: a mask of 0b1011 allows three processors and
    // gives 3. A failed call or an empty mask falls back to hardware_concurrency, and a result of
    // 0 from that gives nullopt.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0) return hw;
    return std::nullopt;
}

namespace detail {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::GetCurrentProcessId()); }

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS values with the high bit set are errors, so a negative status yields no value.
    if (status < 0) return std::nullopt;
    return value;
}

}  // namespace detail

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    // A failed call, an empty name or a name that does not convert from UTF-16 all give
    // "localhost".
    if (!::GetComputerNameW(name, &length) || length == 0) return "localhost";
    std::optional<std::string> text = detail::narrow(std::wstring_view(name, length));
    return text ? *text : std::string("localhost");
}

}  // namespace platform
