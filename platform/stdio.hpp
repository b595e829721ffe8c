// The standard streams of this process: writing and flushing standard output
// and error, reading standard input, and the terminal and console questions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// Writes all bytes to the process's standard output / standard error through
// the C runtime's stdio buffers (so that ordering with std::cout, which is
// synchronised with stdio, is preserved); where the buffer holds nothing
// (glibc and musl can tell), straight to the descriptor in one write, which
// keeps that order too. Errors (a closed pipe, a full
// disk) are returned, never raised. On POSIX a write to a pipe without a
// reader fails with BrokenPipe; SIGPIPE is held off only for the length of
// this layer's own writes (the process keeps its disposition, so programs
// it starts inherit the default).
Status write_stdout(std::string_view bytes);
Status flush_stdout();
Status write_stderr(std::string_view bytes);
Status flush_stderr();

// Makes the C runtime write standard output and error as bytes, with no
// "\n" to "\r\n" translation (Windows; POSIX streams are bytes already).
// The first write or flush above does it too; an entry that runs tests calls
// it first, so that what a test prints through std::cout or printf keeps its
// bytes as well. A program that never calls into this layer keeps the
// runtime's text mode.
void use_binary_standard_streams();

// Reads the process's standard input to its end, byte for byte (no newline
// translation on Windows). A standard input that is closed, absent or not
// readable at all (an invalid handle or descriptor) is the end of input.
Result<std::string> read_stdin_to_end();
// The same, but stops after `max_bytes` bytes: a caller that wants to refuse
// input above a limit asks for limit + 1 and never holds more.
Result<std::string> read_stdin_up_to(std::size_t max_bytes);

// True when standard output is a terminal: a console on Windows (or a pipe
// recognised as a terminal emulator's pseudo-terminal), a tty on POSIX.
bool stdout_is_terminal();

// Console text attribute of the standard-output handle (Windows:
// GetStdHandle(STD_OUTPUT_HANDLE) + GetConsoleScreenBufferInfo().wAttributes).
// std::nullopt when standard output is not a console. On POSIX there is no
// console attribute: this always fails, as on a redirected Windows console.
std::optional<std::uint16_t> get_console_text_attribute();
// SetConsoleTextAttribute on a freshly looked-up standard-output handle; the
// result is ignored. Does nothing on POSIX.
void set_console_text_attribute(std::uint16_t attribute);

}  // namespace platform
