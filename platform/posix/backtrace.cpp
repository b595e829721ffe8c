// Backtraces on POSIX: the frames from the C library's backtrace(), each
// placed in its module by dladdr(), then named with file and line by the
// binutils addr2line program, run once per module, where it is installed
// and the module has debug information; otherwise the names the dynamic
// symbol table gives, else the module and offset.
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace platform {

namespace {

// The frames found in one module, and the arguments addr2line gets for
// them: its options, the module's path, then each frame's address.
struct ModuleFrames {
    std::string path;
    std::vector<std::string> args;
    std::vector<detail::BacktraceFrame*> frames;
};

// Whether the module loaded at `base` is position-independent (a shared
// library or a PIE executable): its debug information then counts addresses
// from the load address, otherwise from zero.
bool is_position_independent(const void* base) {
    const auto* header = static_cast<const ElfW(Ehdr)*>(base);
    return header->e_type == ET_DYN;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// dladdr names the main program as it was started (maybe a relative path
// that no longer resolves after a change of directory); the running
// executable's own path is used then.
std::string module_path(const char* reported) {
    if (reported != nullptr && reported[0] == '/' && ::access(reported, R_OK) == 0) return reported;
    Result<std::string> exe = current_exe_path();
    if (exe.is_ok()) return exe.value();
    return reported != nullptr ? reported : "";
}

void name_with_addr2line(ModuleFrames& wanted) {
    LaunchOptions launch;
    launch.program = "addr2line";
    launch.args = std::move(wanted.args);
    launch.stdin_mode = StdioMode::Null;
    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Null;
    // Not installed, or it failed: the names found so far stay.
    Result<Collected> ran = run_collect(launch);
    if (!ran.is_ok() || !ran.value().status.is_ok() || !ran.value().status.value().success()) return;
    detail::apply_addr2line_output(ran.value().stdout_bytes, wanted.frames);
}

}  // namespace

std::string capture_backtrace(bool full) {
    constexpr int kMaxFrames = 128;
    constexpr int kShortFrames = 12;
    void* raw[kMaxFrames];
    const int count = ::backtrace(raw, kMaxFrames);
    if (count <= 1) return {};
    // Frame 0 is this function.
    const int last = full ? count : std::min(count, 1 + kShortFrames);

    std::vector<detail::BacktraceFrame> frames(static_cast<std::size_t>(last - 1));
    std::vector<ModuleFrames> modules;  // a handful at most: searched in order
    for (int i = 1; i < last; ++i) {
        detail::BacktraceFrame& frame = frames[static_cast<std::size_t>(i - 1)];
        frame.address = reinterpret_cast<std::uintptr_t>(raw[i]);
        // A return address points after its call; one byte back is the call,
        // whose line is the one to show.
        const std::uintptr_t call = frame.address - 1;
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(call), &info) == 0 || info.dli_fbase == nullptr) continue;
        const std::string path = module_path(info.dli_fname);
        const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        frame.module = base_name(path);
        frame.offset = frame.address - base;
        if (info.dli_sname != nullptr) frame.function = detail::demangled_symbol(info.dli_sname);
        const std::uintptr_t lookup = is_position_independent(info.dli_fbase) ? call - base : call;
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(lookup));
        ModuleFrames* module = nullptr;
        for (ModuleFrames& known : modules) {
            if (known.path == path) module = &known;
        }
        if (module == nullptr) {
            module = &modules.emplace_back();
            module->path = path;
            for (const char* option : {"-f", "-C", "-e"}) module->args.push_back(option);
            module->args.push_back(path);
        }
        module->args.push_back(text);
        module->frames.push_back(&frame);
    }
    for (ModuleFrames& wanted : modules) {
        if (!wanted.path.empty()) name_with_addr2line(wanted);
    }
    return detail::format_backtrace(frames, full, !full && count > last);
}

}  // namespace platform
