// The write-signal hold (Windows): there are no such signals, so a hold
// does nothing (write_signals.hpp).
#include "platform/write_signals.hpp"

namespace platform {

WriteSignalHold::WriteSignalHold() = default;
WriteSignalHold::~WriteSignalHold() = default;
WriteSignalHoldPause::WriteSignalHoldPause() = default;
WriteSignalHoldPause::~WriteSignalHoldPause() = default;
bool write_signals_held() { return false; }

}  // namespace platform
