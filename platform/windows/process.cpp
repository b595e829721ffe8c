// Child processes through CreateProcessW.
//
// Handle inheritance is the classic Windows trap: every inheritable handle
// of the parent goes to a child started with bInheritHandles, so a pipe end
// meant for one child can leak into another that happens to start at the
// same moment, and the first child then never sees the end of its input.
// Two defences: the child's handles are made inheritable only inside one
// process-wide lock around CreateProcessW, and the child is given an
// explicit list of exactly its three handles
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), which also keeps out inheritable
// handles created elsewhere in the process.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/common/child_state.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t as_int(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

}  // namespace

// ---------------------------------------------------------------------------
// Pipe
// ---------------------------------------------------------------------------

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void Pipe::close() {
    if (handle_ != -1) {
        ::CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

Result<std::size_t> Pipe::read(char* buffer, std::size_t size) {
    if (!is_open()) return Error::custom(ErrorKind::InvalidInput, "pipe is closed");
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The writer closed its end: that is the end of the stream.
        if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
        return Error::from_os(code);
    }
    return static_cast<std::size_t>(got);
}

Status Pipe::write_all(std::string_view bytes) {
    if (!is_open()) return Error::custom(ErrorKind::InvalidInput, "pipe is closed");
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
            return Error::from_os(::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return Status::ok();
}

Result<std::string> Pipe::read_to_end() {
    std::string data;
    char buffer[65536];
    for (;;) {
        Result<std::size_t> n = read(buffer, sizeof buffer);
        if (!n) return n.error();
        if (n.value() == 0) return data;
        data.append(buffer, n.value());
    }
}

// ---------------------------------------------------------------------------
// Child
// ---------------------------------------------------------------------------

namespace {
void release_own_job(std::intptr_t process_handle);
}  // namespace

// Closes our pipe ends, the child's own job (which ends what is still
// running in it) and the process handle; never waits.
Child::State::~State() {
    stdin_pipe.close();
    stdout_pipe.close();
    stderr_pipe.close();
    if (process_handle != -1) {
        release_own_job(process_handle);
        ::CloseHandle(as_handle(process_handle));
    }
}

Result<ExitStatus> Child::wait() {
    State& child = state();
    if (child.exit_status) return *child.exit_status;
    if (child.process_handle == -1) return Error::custom(ErrorKind::InvalidInput, "no child process to wait for");
    child.stdin_pipe.close();
    if (::WaitForSingleObject(as_handle(child.process_handle), INFINITE) != WAIT_OBJECT_0) {
        return Error::from_os(::GetLastError());
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(as_handle(child.process_handle), &code)) return Error::from_os(::GetLastError());
    ExitStatus result;
    result.code = code;
    child.exit_status = result;
    return result;
}

// ---------------------------------------------------------------------------
// spawn
// ---------------------------------------------------------------------------

namespace {

// Handles owned during spawn; closed on every path out.
struct HandleList {
    std::vector<HANDLE> handles;
    HandleList() = default;
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        for (HANDLE h : handles) ::CloseHandle(h);
    }
};

std::wstring_view env_name(std::wstring_view entry) {
    // The name may itself begin with '=' (the "=C:" entries).
    const std::size_t eq = entry.find(L'=', 1);
    return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    // Environment names are case-insensitive on Windows.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The inherited environment with the additions applied in order (a later
// setting of a name replaces any earlier one), as a sorted UTF-16 block.
Result<std::wstring> environment_block(const LaunchOptions& launch) {
    std::vector<std::wstring> entries = detail::raw_environment();
    for (const auto& [name, value] : launch.env) {
        std::optional<std::wstring> n = detail::widen(name);
        std::optional<std::wstring> v = detail::widen(value);
        if (!n || !v || n->empty() || n->find(L'=') != std::wstring::npos || n->find(L'\0') != std::wstring::npos ||
            v->find(L'\0') != std::wstring::npos) {
            return Error::custom(ErrorKind::InvalidInput, "invalid environment variable name or value: \"" + name + "\"");
        }
        std::erase_if(entries, [&](const std::wstring& e) { return same_name(env_name(e), *n); });
        entries.push_back(*n + L"=" + *v);
    }
    // The system expects the block sorted by name, case-insensitively.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view na = env_name(a);
        const std::wstring_view nb = env_name(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                      TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// The job that children started with end_with_parent join. Only this
// process holds a handle to it (never inheritable, never closed): when the
// process ends, however it ends, the system closes that handle and the job's
// kill-on-close limit ends every process still in it. Null when no such job
// could be made.
std::atomic<HANDLE> made_ending_job{nullptr};

HANDLE ending_job() {
    static const HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (made == nullptr) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(made);
            return HANDLE{nullptr};
        }
        made_ending_job.store(made);
        return made;
    }();
    return job;
}

std::mutex& spawn_mutex() {
    static std::mutex m;
    return m;
}

// The jobs of their own that children with a time limit run in, by the
// child's process handle. Each is a kill-on-close job only this process
// holds: terminating it ends the child with everything it started, and
// when the Child lets go of it, or this process ends however it ends, what
// is still running in it ends too.
struct OwnJob {
    HANDLE process;
    HANDLE job;
};

std::mutex& own_jobs_mutex() {
    static std::mutex m;
    return m;
}

std::vector<OwnJob>& own_jobs() {
    static std::vector<OwnJob>* jobs = new std::vector<OwnJob>;  // used while the process ends
    return *jobs;
}

HANDLE make_kill_on_close_job() {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(made);
        return nullptr;
    }
    return made;
}

// Puts a suspended child in a job of its own. False when that cannot be
// done (a system without nested jobs while this process is itself in a
// job): the child then runs without one.
bool join_own_job(HANDLE process) {
    const HANDLE job = make_kill_on_close_job();
    if (job == nullptr) return false;
    if (!::AssignProcessToJobObject(job, process)) {
        ::CloseHandle(job);
        return false;
    }
    std::lock_guard<std::mutex> lock(own_jobs_mutex());
    own_jobs().push_back({process, job});
    return true;
}

HANDLE own_job_of(std::intptr_t process_handle) {
    std::lock_guard<std::mutex> lock(own_jobs_mutex());
    for (const OwnJob& own : own_jobs()) {
        if (own.process == as_handle(process_handle)) return own.job;
    }
    return nullptr;
}

void release_own_job(std::intptr_t process_handle) {
    HANDLE job = nullptr;
    {
        std::lock_guard<std::mutex> lock(own_jobs_mutex());
        std::vector<OwnJob>& jobs = own_jobs();
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (it->process == as_handle(process_handle)) {
                job = it->job;
                jobs.erase(it);
                break;
            }
        }
    }
    if (job != nullptr) ::CloseHandle(job);
}

// An inheritable handle to give the child for one standard stream, and the
// parent's end when the stream is piped.
Status child_stdio(StdioMode mode, DWORD std_id, bool child_reads, HANDLE& child_end, Pipe& parent_end) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_end = nullptr;
    switch (mode) {
        case StdioMode::Pipe: {
            HANDLE read_end = nullptr;
            HANDLE write_end = nullptr;
            if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return Error::from_os(::GetLastError());
            child_end = child_reads ? read_end : write_end;
            parent_end = Pipe(as_int(child_reads ? write_end : read_end));
            if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                const DWORD code = ::GetLastError();
                ::CloseHandle(child_end);
                child_end = nullptr;
                return Error::from_os(code);
            }
            return Status::ok();
        }
        case StdioMode::Null: {
            child_end = ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
            if (child_end == INVALID_HANDLE_VALUE) {
                child_end = nullptr;
                return Error::from_os(::GetLastError(), "NUL");
            }
            return Status::ok();
        }
        case StdioMode::Inherit: {
            HANDLE ours = ::GetStdHandle(std_id);
            if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return Status::ok();  // nothing to inherit
            // An inheritable duplicate, so it can go on the handle list
            // whatever the flags of our own handle are.
            if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &child_end, 0, TRUE,
                                   DUPLICATE_SAME_ACCESS)) {
                child_end = nullptr;
            }
            return Status::ok();
        }
    }
    return Status::ok();
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            error_ = ::GetLastError();
            list_ = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error_ = ::GetLastError();
        }
    }
    ~AttributeList() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
    DWORD error() const { return error_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD error_ = 0;
};

// How many times a child whose start fails with an internal error is
// started in all.
constexpr int kStartAttempts = 3;

// What one start of a child needs, prepared once for all attempts.
struct StartRequest {
    const LaunchOptions& launch;
    std::wstring& command_line;  // CreateProcessW may write into it
    std::wstring& environment;
    const std::string& shown_program;
};

// Starts the child once, with standard streams made for this attempt: on
// success `state` holds the parent's pipe ends and `pi` the new process; on
// failure the pipes made for it are closed again.
Status start_once(const StartRequest& request, Child::State& state, PROCESS_INFORMATION& pi) {
    const LaunchOptions& launch = request.launch;
    HANDLE stdio[3] = {nullptr, nullptr, nullptr};
    const StdioMode modes[3] = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    Pipe* parent_ends[3] = {&state.stdin_pipe, &state.stdout_pipe, &state.stderr_pipe};
    const auto fail = [&parent_ends](Error error) {
        for (Pipe* end : parent_ends) end->close();
        return Status(std::move(error));
    };

    std::lock_guard<std::mutex> lock(spawn_mutex());
    // Closed in this process, still under the lock, once the child has its
    // copies (or the start failed).
    HandleList child_ends;
    for (int i = 0; i < 3; ++i) {
        Status made = child_stdio(modes[i], std_ids[i], i == 0, stdio[i], *parent_ends[i]);
        if (!made) return fail(made.error());
        if (stdio[i] != nullptr) child_ends.handles.push_back(stdio[i]);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio[0];
    si.StartupInfo.hStdOutput = stdio[1];
    si.StartupInfo.hStdError = stdio[2];
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // Joined to its job before it runs a single instruction.
    const bool own_job = launch.time_limit.has_value();
    if (launch.end_with_parent || own_job) flags |= CREATE_SUSPENDED;
    std::optional<AttributeList> attributes;
    if (!child_ends.handles.empty()) {
        attributes.emplace(child_ends.handles);
        if (attributes->error() != 0) return fail(Error::from_os(attributes->error()));
        si.lpAttributeList = attributes->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!::CreateProcessW(nullptr, request.command_line.data(), nullptr, nullptr,
                          child_ends.handles.empty() ? FALSE : TRUE, flags, request.environment.data(), nullptr,
                          &si.StartupInfo, &pi)) {
        return fail(Error::from_os(::GetLastError(), request.shown_program));
    }
    // Still under the lock, so that end_children_with_parent never runs
    // between the start and the join and leaves a suspended child behind.
    // A child in a job of its own ends with this process through that job;
    // it joins the shared one only when it has none.
    const bool in_own_job = own_job && join_own_job(pi.hProcess);
    if (launch.end_with_parent && !in_own_job) {
        const HANDLE job = ending_job();
        if (job == nullptr || !::AssignProcessToJobObject(job, pi.hProcess)) {
            const DWORD code = job == nullptr ? ERROR_NOT_SUPPORTED : ::GetLastError();
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, INFINITE);
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            return fail(Error::from_os(code, request.shown_program));
        }
    }
    if (launch.end_with_parent || own_job) ::ResumeThread(pi.hThread);
    return Status::ok();
}

}  // namespace

namespace detail {

void end_children_with_parent() {
    // Waits for a start in progress to finish joining its child to a job.
    std::lock_guard<std::mutex> lock(spawn_mutex());
    if (const HANDLE job = made_ending_job.load()) (void)::TerminateJobObject(job, 1);
    std::lock_guard<std::mutex> own_lock(own_jobs_mutex());
    for (const OwnJob& own : own_jobs()) (void)::TerminateJobObject(own.job, 1);
}

}  // namespace detail

Result<Child> spawn(const LaunchOptions& launch) {
    // The program in the form CreateProcessW wants: an OS path as it is, or
    // our UTF-8 text widened. A quote cannot be expressed inside the program
    // name's quotes.
    const std::string shown_program =
        launch.native_program && launch.program.empty() ? native_path_text(*launch.native_program) : launch.program;
    std::wstring program;
    if (launch.native_program) {
        program = launch.native_program->native();
    } else if (std::optional<std::wstring> wide = detail::widen(launch.program)) {
        program = std::move(*wide);
    } else {
        return Error::custom(ErrorKind::InvalidInput, "command line is not valid UTF-8", shown_program);
    }
    if (program.empty() || program.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos) {
        return Error::custom(ErrorKind::InvalidInput, "invalid program name", shown_program);
    }
    for (const std::string& arg : launch.args) {
        if (arg.find('\0') != std::string::npos) {
            return Error::custom(ErrorKind::InvalidInput, "nul byte found in an argument", shown_program);
        }
    }
    std::optional<std::wstring> arguments = detail::widen(detail::quote_windows_arguments(launch.args));
    if (!arguments) return Error::custom(ErrorKind::InvalidInput, "command line is not valid UTF-8", shown_program);
    std::wstring command_line = L"\"" + program + L"\"" + *arguments;
    if (command_line.size() >= 32767) {
        return Error::custom(ErrorKind::InvalidInput, "command line is too long", shown_program);
    }
    Result<std::wstring> env = environment_block(launch);
    if (!env) return env.error();

    Child child;
    Child::State& state = child.state();
    const StartRequest request{launch, command_line, env.value(), shown_program};
    PROCESS_INFORMATION pi{};
    for (int attempt = 1;; ++attempt) {
        Status started = start_once(request, state, pi);
        if (started) break;
        // A child that dies while the system is still setting it up is
        // reported as an internal error: none of its code has run, so it
        // is started again with fresh standard streams. Wine, which runs
        // our Windows build in CI, shows this now and then under load.
        if (started.error().os_code != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return started.error();
        ::Sleep(static_cast<DWORD>(10 * attempt));
    }
    ::CloseHandle(pi.hThread);
    state.process_handle = as_int(pi.hProcess);
    return child;
}

}  // namespace platform

namespace platform::detail {

// Windows has no polite request a console child must answer: both end the
// process at once.
void ask_child_group_to_stop(std::intptr_t process_handle) { force_child_group_to_stop(process_handle); }

// A child in a job of its own is ended through the job, with everything it
// started; one without (see join_own_job) by itself.
void force_child_group_to_stop(std::intptr_t process_handle) {
    if (process_handle == -1 || process_handle == 0) return;
    if (const HANDLE job = own_job_of(process_handle)) {
        if (::TerminateJobObject(job, 1)) return;
    }
    (void)::TerminateProcess(reinterpret_cast<HANDLE>(process_handle), 1);
}

}  // namespace platform::detail
