// Errors of the platform layer and the result types every operation that can
// fail returns: the product code's I/O model (nothing throws for I/O).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// What went wrong, independent of the operating system's numbering.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    AddrInUse,
    BrokenPipe,
    InvalidInput,
    InvalidData,
    StorageFull,
    Interrupted,
    UnexpectedEof,
    Unsupported,
    Other,
};

// Name of a kind as shown in diagnostics ("NotFound", "PermissionDenied", ...).
std::string_view error_kind_name(ErrorKind kind);

// An I/O or operating-system error. `os_code` is the errno value (POSIX) or
// the GetLastError() value (Windows) when the error came from the OS, else
// std::nullopt. `message` is the system's text for the code, or our own text
// for errors that did not come from the OS. `path` is the path the operation
// was about, when there was one.
struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::optional<std::int64_t> os_code;
    std::string message;
    std::string path;

    // Defined out of line (common/error.cpp): an Error is moved and dropped
    // on every error path of the library, and each such place would
    // otherwise carry its own copy of the code for the two strings.
    Error() = default;
    Error(const Error& other);
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept;
    ~Error();

    // The developer-facing rendering used wherever a message shows an error:
    //   OS error:    "{message} (os error {code}, kind {Kind})"
    //   other error: "{message} (kind {Kind})"
    // followed by " at path \"{path}\"" when a path is known.
    std::string diagnostic() const;

    static Error from_os(std::int64_t os_code, std::string_view path = {});
    static Error custom(ErrorKind kind, std::string_view message, std::string_view path = {});
};

// Success (no value) or an Error. The product code's I/O model: every output
// operation returns one of these and the first error travels back to the
// caller unchanged.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
    static Status ok() { return {}; }
    bool is_ok() const { return !error_.has_value(); }
    explicit operator bool() const { return is_ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// A value or an Error.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose
    Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose
    bool is_ok() const { return v_.index() == 0; }
    explicit operator bool() const { return is_ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }
    Status status() const { return is_ok() ? Status{} : Status{error()}; }

private:
    std::variant<T, Error> v_;
};

}  // namespace platform
