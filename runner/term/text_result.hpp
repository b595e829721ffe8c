// A value or an error message, for the terminal-description code whose
// failures are plain text (a missing description, a malformed compiled file,
// a bad capability program) rather than operating-system errors.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace runner::term {

// Tag that makes the error alternative unambiguous when T is itself text.
struct ErrorText {
    std::string message;
};

template <typename T>
class [[nodiscard]] TextResult {
public:
    TextResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    TextResult(ErrorText error) : v_(std::in_place_index<1>, std::move(error.message)) {}  // NOLINT

    static TextResult failure(std::string message) { return TextResult(ErrorText{std::move(message)}); }

    bool is_ok() const { return v_.index() == 0; }
    explicit operator bool() const { return is_ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

}  // namespace runner::term
