// Failing a test from its own code, light enough for every test file
// (runner/test.hpp includes it; failure.hpp has the failure signal itself).
//
//   if (!parsed) runner::fail("no header in " + path);
//   runner::fail_static("unreachable");
//
// Both raise a failure signal at the caller's position: fail with owned
// text (a C string or a text object such as std::string), fail_static with
// text that lives as long as the program.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>

#include "runner/position.hpp"

namespace runner {

// Raise a failure signal with static text.
[[noreturn]] void fail_static(const char* message, SourcePosition where = detail::current_position());

namespace detail {
[[noreturn]] void fail_with_text(const char* data, std::size_t size, SourcePosition where);
}

// Raise a failure signal with owned text: a C string or anything holding
// contiguous chars with data() and size(). (failure.hpp declares the form
// taking a std::string by value, which does the same.)
template <typename T>
[[noreturn]] void fail(const T& message, SourcePosition where = detail::current_position()) {
    if constexpr (requires { message.data(); message.size(); }) {
        detail::fail_with_text(message.data(), static_cast<std::size_t>(message.size()), where);
    } else {
        const char* text = message;
        std::size_t size = 0;
        if (text == nullptr) text = "";
        while (text[size] != '\0') ++size;
        detail::fail_with_text(text, size, where);
    }
}

}  // namespace runner
