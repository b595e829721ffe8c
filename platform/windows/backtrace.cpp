// Backtraces on Windows: the frames from CaptureStackBackTrace, each placed
// in its module, then named with file and line by the debug help library
// (dbghelp.dll, loaded when first needed, so nothing links against it),
// which reads the debug information the module carries: a program database
// for MSVC builds; DWARF in mingw-w64 builds, which the debug help library
// of Wine reads and Windows' own does not (there the frames keep the names
// the module exports, else the module and offset).
#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/system.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// The debug help functions in use. The library is not thread-safe: every
// call holds the mutex.
struct DebugHelp {
    decltype(&::SymFromAddr) from_address = nullptr;
    decltype(&::SymGetLineFromAddr64) line_from_address = nullptr;
    std::mutex mutex;
};

template <typename Function>
Function find_function(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

// Loaded and set up once; nullptr when the library or a function is missing.
DebugHelp* debug_help() {
    static DebugHelp* const help = []() -> DebugHelp* {
        HMODULE library = ::LoadLibraryW(L"dbghelp.dll");
        if (library == nullptr) return nullptr;
        const auto set_options = find_function<decltype(&::SymSetOptions)>(library, "SymSetOptions");
        const auto initialize = find_function<decltype(&::SymInitialize)>(library, "SymInitialize");
        auto* loaded = new DebugHelp;
        loaded->from_address = find_function<decltype(&::SymFromAddr)>(library, "SymFromAddr");
        loaded->line_from_address = find_function<decltype(&::SymGetLineFromAddr64)>(library, "SymGetLineFromAddr64");
        if (set_options == nullptr || initialize == nullptr || loaded->from_address == nullptr) {
            delete loaded;
            return nullptr;
        }
        set_options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        if (!initialize(::GetCurrentProcess(), nullptr, TRUE)) {
            delete loaded;
            return nullptr;
        }
        return loaded;  // kept for the life of the process
    }();
    return help;
}

void place_in_module(detail::BacktraceFrame& frame) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(frame.address), &module)) {
        return;
    }
    wchar_t name[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, name, MAX_PATH);
    if (n == 0) return;
    std::wstring_view path(name, n);
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
    frame.module = detail::narrow_lossy(path);
    frame.offset = frame.address - reinterpret_cast<std::uintptr_t>(module);
}

void name_frame(DebugHelp& help, detail::BacktraceFrame& frame) {
    // A return address points after its call; one byte back is the call.
    const DWORD64 call = static_cast<DWORD64>(frame.address - 1);
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 1024];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 1024;
    DWORD64 displacement = 0;
    const std::lock_guard<std::mutex> lock(help.mutex);
    if (help.from_address(::GetCurrentProcess(), call, &displacement, symbol) && symbol->NameLen > 0) {
        const std::string name(symbol->Name, std::min<std::size_t>(symbol->NameLen, 1024));
        frame.function = detail::demangled_symbol(name.c_str());
    }
    if (help.line_from_address == nullptr) return;
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD line_displacement = 0;
    if (help.line_from_address(::GetCurrentProcess(), call, &line_displacement, &line) && line.FileName != nullptr &&
        line.LineNumber != 0) {
        frame.file = line.FileName;
        frame.line = static_cast<unsigned>(line.LineNumber);
    }
}

}  // namespace

std::string capture_backtrace(bool full) {
    constexpr int kMaxFrames = 62;  // the limit of CaptureStackBackTrace on old systems
    constexpr int kShortFrames = 12;
    void* raw[kMaxFrames];
    // Skip this function itself.
    const USHORT count = ::CaptureStackBackTrace(1, kMaxFrames, raw, nullptr);
    const int last = full ? count : std::min<int>(count, kShortFrames);
    DebugHelp* help = debug_help();
    std::vector<detail::BacktraceFrame> frames(static_cast<std::size_t>(std::max(last, 0)));
    for (int i = 0; i < last; ++i) {
        detail::BacktraceFrame& frame = frames[static_cast<std::size_t>(i)];
        frame.address = reinterpret_cast<std::uintptr_t>(raw[i]);
        place_in_module(frame);
        if (help != nullptr) name_frame(*help, frame);
    }
    return detail::format_backtrace(frames, full, !full && count > last);
}

}  // namespace platform
