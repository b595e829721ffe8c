// Threads with a chosen stack size (std::thread cannot choose one).
//
// With mingw-w64's POSIX-threads runtime these threads are made by
// winpthreads, like every std::thread of the program, not by _beginthreadex.
// A thread that winpthreads did not make gets an "implicit" winpthreads
// record the first time it calls into winpthreads (std::thread's join, for
// instance), and winpthreads releases that record from its TLS callback when
// the thread ends, that is while the system's loader lock is held, taking
// its own global lock inside. A thread that winpthreads made does the
// reverse at its end: it takes that global lock, then runs the pthread key
// destructors, among them the C++ runtime's thread_local destructors, which
// call FreeLibrary and so take the loader lock. A worker made by
// _beginthreadex that ended while a helper std::thread of a test ended could
// therefore deadlock the process. When all of the runner's threads come from
// winpthreads, no thread takes the two locks in the loader-first order.
#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/common/internal.hpp"
#include "platform/system.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// The size handed to the system: it takes 32 bits.
unsigned stack_size_for_system(std::size_t stack_size) {
    return stack_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(stack_size);
}

// No thread could be made: the system's error, if it set one. The C runtime
// (and winpthreads) say EAGAIN when no more threads can be made now.
Error start_error(int c_error) {
    const DWORD code = ::GetLastError();
    Error error = code != 0 ? Error::from_os(code) : Error::custom(ErrorKind::Other, "cannot start a thread");
    if (c_error == EAGAIN) error.kind = ErrorKind::WouldBlock;
    return error;
}

}  // namespace

#if defined(__MINGW32__)

Result<Thread> start_thread(std::size_t stack_size, std::function<void()> body) {
    // winpthreads passes the size on as the stack's initial commit; the
    // system then reserves at least that much (rounded up to whole MiB when
    // it exceeds the program's default reservation).
    ::SetLastError(0);
    std::uintptr_t native = 0;
    const int rc = detail::start_pthread(stack_size_for_system(stack_size), std::move(body), native);
    if (rc != 0) return start_error(rc);
    return Thread::adopt(native);
}

#else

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
    errno = 0;
    ::SetLastError(0);
    const std::uintptr_t handle = ::_beginthreadex(nullptr, stack_size_for_system(stack_size), &thread_entry,
                                                   owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) return start_error(errno);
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

#endif

// The crash reporter here needs no alternate stack (crash_report.hpp).
Result<Thread> start_test_thread(std::size_t stack_size, std::function<void()> body) {
    return start_thread(stack_size, std::move(body));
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
