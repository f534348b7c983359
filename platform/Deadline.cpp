/*
 * Converts the time left until a deadline into whole milliseconds for a system wait, 0.2 ms
 * becoming 1.
 */
#include "Deadline.h"

namespace rqio {

std::uint32_t MsLeft(TClock::time_point deadline) {
    const auto left = deadline - TClock::now();
    if (left <= TClock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<std::uint32_t>(ms);
}

}  // namespace rqio
