// Crash handling (Windows): no error dialog, no debugger, the fault's code as
// the exit status.
#include <windows.h>

#include "platform/system.hpp"

namespace platform {

namespace {

// Runs for any exception nothing else handled. Ending the process here keeps
// Windows Error Reporting (and, under wine, the automatic debugger) out of
// the way; the exit status is the exception code, as it would be anyway.
LONG WINAPI terminate_on_unhandled(EXCEPTION_POINTERS* info) {
    UINT code = 0xC0000005;  // an access violation, when nothing better is known
    if (info != nullptr && info->ExceptionRecord != nullptr) {
        code = static_cast<UINT>(info->ExceptionRecord->ExceptionCode);
    }
    ::TerminateProcess(::GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void end_process_on_crash() {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&terminate_on_unhandled);
}

}  // namespace platform
