// The record behind platform::Child, shared by both implementations. Only
// its destructor is per implementation: it closes our pipe ends and lets go
// of the process without waiting for it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process.hpp"

namespace platform {

struct Child::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    std::intptr_t process_handle = -1;  // pid on POSIX, HANDLE on Windows; -1 for none
    std::optional<ExitStatus> exit_status;
    Pipe stdin_pipe;
    Pipe stdout_pipe;
    Pipe stderr_pipe;
};

}  // namespace platform
