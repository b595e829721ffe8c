// The intake cases: one per way of giving `pelk new-alarm` a reminder body.
//
// Each case makes its own temporary directory (deleted on every way out),
// builds the isolated home there, runs
//   pelk new-alarm test-id +1h ...
// and judges the exit status and the markers on standard error. A case
// returns when it passes and raises a failure signal when it does not.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace intake {

// Body on standard input: "stdin reminder body" (no line break); passes on
// exit code 0 with "NEW-ALARM-SCHEDULED" on standard error.
void stdin_body_accepted();

// Body in T/msg.txt ("reminder from file" and one line feed) given with
// --message-file; passes on exit code 0 with "NEW-ALARM-SCHEDULED".
void message_file_body_accepted();

// Body "C:/Program Files/Git/gsd-plan-phase 19" after "--", the form a
// Unix-like shell on Windows gives "/gsd-plan-phase 19"; passes on a non-zero
// exit code with "MSYS-mangled" or "NEW-ALARM-INVALID" on standard error.
void positional_mangled_body_rejected();

// An exit status as the case messages show it: "ExitStatus(ExitStatus(2))".
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace intake
