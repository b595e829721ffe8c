// Held standard-output text (held_stdout.hpp) on Windows: not written at a
// crash yet, so nothing is held and the report writes each piece at once.
#include "platform/held_stdout.hpp"

namespace platform {

bool can_hold_stdout_text() { return false; }

bool hold_stdout_text(std::string_view /*text*/) { return false; }

void release_stdout_text() {}

void write_held_stdout_text() {}

}  // namespace platform
