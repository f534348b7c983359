/*
 * Answers two questions for a running sequence: whether it should stop, and how long it has been
 * going.
 */
#include "Task.h"

namespace rqtasks {

bool Cancelled(const TCancelFlag* Cancel) { return Cancel && Cancel->load(); }

std::uint64_t MsSince(std::chrono::steady_clock::time_point Start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
}

}  // namespace rqtasks
