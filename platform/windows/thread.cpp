// Threads with a chosen stack size (std::thread cannot choose one).
#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>

#include "platform/system.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// An exception escaping the body ends the process through std::terminate,
// with the exception still current, as it does for std::thread.
void run_body(std::function<void()>& body) noexcept { body(); }

unsigned __stdcall thread_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    run_body(*body);
    return 0;
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_size, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // The size is the reservation of address space; pages are committed as
    // the stack grows, as for the main thread.
    const unsigned size = stack_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(stack_size);
    errno = 0;
    const std::uintptr_t handle =
        ::_beginthreadex(nullptr, size, &thread_entry, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        const int c_error = errno;
        const DWORD code = ::GetLastError();
        Error error = code != 0 ? Error::from_os(code) : Error::custom(ErrorKind::Other, "cannot start a thread");
        // The C runtime says EAGAIN when no more threads can be made now.
        if (c_error == EAGAIN) error.kind = ErrorKind::WouldBlock;
        return error;
    }
    owned.release();  // the thread owns it now
    return Thread::adopt(handle);
}

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    const HANDLE thread = reinterpret_cast<HANDLE>(native_);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

void Thread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::optional<std::size_t> current_thread_stack_size() {
    // GetCurrentThreadStackLimits exists from Windows 8 on; look it up at
    // run time.
    using StackLimitsFn = VOID(WINAPI*)(PULONG_PTR, PULONG_PTR);
    static const StackLimitsFn stack_limits = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC proc = kernel != nullptr ? ::GetProcAddress(kernel, "GetCurrentThreadStackLimits") : nullptr;
        return reinterpret_cast<StackLimitsFn>(reinterpret_cast<void (*)()>(proc));
    }();
    if (stack_limits == nullptr) return std::nullopt;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    stack_limits(&low, &high);
    if (high <= low) return std::nullopt;
    return static_cast<std::size_t>(high - low);
}

}  // namespace platform
