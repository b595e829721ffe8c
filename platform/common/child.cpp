// The parts of platform::Child that are the same everywhere: ownership of
// the record and access to the pipe ends.
#include <memory>

#include "platform/common/child_state.hpp"

namespace platform {

Child::Child() = default;
Child::Child(Child&&) noexcept = default;
// Releases this child's own record (pipes closed, process let go) first.
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Child::State& Child::state() {
    if (!state_) state_ = std::make_unique<State>();
    return *state_;
}

Pipe& Child::stdin_pipe() { return state().stdin_pipe; }
Pipe& Child::stdout_pipe() { return state().stdout_pipe; }
Pipe& Child::stderr_pipe() { return state().stderr_pipe; }

std::intptr_t Child::native_handle() const { return state_ ? state_->process_handle : -1; }

}  // namespace platform
