/*
 * Turns a deadline into a millisecond count for Win32 waits.
 */
#include "Win32.h"

namespace rqdrv {

DWORD MsLeft(TClock::time_point deadline) {
    const auto left = deadline - TClock::now();
    if (left <= TClock::duration::zero()) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const auto ms = (us + 999) / 1000;
    // The cap keeps a far deadline from becoming INFINITE.
    return ms >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
}

}  // namespace rqdrv
