// The completion channel of a run: every way of running a test ends by
// sending one FinishedTest on it.
#pragma once

#include "model/model.hpp"
#include "run/channel.hpp"
#include "runner/model.hpp"

namespace runner {

using CompletionSender = Channel<FinishedTest>::Sender;
using CompletionReceiver = Channel<FinishedTest>::Receiver;

}  // namespace runner
