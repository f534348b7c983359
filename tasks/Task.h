// What every sequence of the use-case layer shares: the cancel flag it looks
// at between two transactions. A sequence reports typed events (enums,
// numbers, byte states), never text: the windows and rq604ctl say them in
// their own words.
#pragma once

#include <chrono>
#include <cstdint>

#include "ModuleImage.h"

namespace rqtasks {

// Set from another thread (a window's Cancel, rq604ctl's signal handler) to
// stop a sequence before its next transaction.
using TCancelFlag = ::TCancelFlag;

// True when Cancel is set; a null flag never cancels.
bool Cancelled(const TCancelFlag* Cancel);

// Whole milliseconds from Start to now on the steady clock.
std::uint64_t MsSince(std::chrono::steady_clock::time_point Start);

}  // namespace rqtasks
