// Helpers the Windows transports share (the POSIX ones: posix/Posix.h).
#pragma once

#include <windows.h>

#include "Transport.h"

namespace rqdrv {

// Milliseconds until the deadline, rounded up (a wait never ends before it);
// 0 when it has passed. For WaitForSingleObject and COMMTIMEOUTS.
DWORD MsLeft(TClock::time_point deadline);

}  // namespace rqdrv
