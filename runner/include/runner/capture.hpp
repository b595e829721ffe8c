// Printing from a test.
//
// While a test runs with its output captured (the default), what it prints
// through print_out / print_err, std::cout, std::cerr and std::clog, from its
// own thread or from helper threads (thread.hpp), is kept with the test and
// shown with its result (always for a failing test, with --show-output for a
// passing one), in write order. Bytes written straight to the operating
// system (printf, write, child processes) are not captured. Outside a
// captured test these write to the real standard output and standard error.
//
// print_out and print_err take a C string or anything holding contiguous
// chars with data() and size() (std::string, std::string_view).
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>

namespace runner {

namespace detail {

void print_out_bytes(const char* data, std::size_t size);
void print_err_bytes(const char* data, std::size_t size);

// The bytes of a C string (up to its terminator) or of a text object.
struct PrintedBytes {
    const char* data;
    std::size_t size;
};
template <typename T>
PrintedBytes printed_bytes(const T& bytes) {
    if constexpr (requires { bytes.data(); bytes.size(); }) {
        return PrintedBytes{bytes.data(), static_cast<std::size_t>(bytes.size())};
    } else {
        const char* text = bytes;
        std::size_t size = 0;
        if (text != nullptr) {
            while (text[size] != '\0') ++size;
        }
        return PrintedBytes{text != nullptr ? text : "", size};
    }
}

}  // namespace detail

template <typename T>
void print_out(const T& bytes) {
    const detail::PrintedBytes printed = detail::printed_bytes(bytes);
    detail::print_out_bytes(printed.data, printed.size);
}
template <typename T>
void print_err(const T& bytes) {
    const detail::PrintedBytes printed = detail::printed_bytes(bytes);
    detail::print_err_bytes(printed.data, printed.size);
}

}  // namespace runner
