// The std::thread::id of a helper thread's handle (thread.hpp), for
// Thread::get_id(): kept apart because <thread> is costly to compile.
#pragma once

#include "runner/language_check.hpp"

#include <thread>

#include "runner/thread.hpp"

namespace runner::detail {

// The id of the handle's thread; a default id for a handle without one.
std::thread::id thread_id(const Thread& handle, ThreadIdTag) noexcept;

}  // namespace runner::detail
