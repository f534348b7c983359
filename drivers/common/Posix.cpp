/*
 * Gives the transports their shared system calls: owning a descriptor, waiting on it until a
 * deadline, emptying its input and finding the program's folder.
 */
#include "Posix.h"

#include "DriverCodes.h"

#include <cerrno>
#include <ctime>

#include <unistd.h>

namespace rqdrv {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns the poll events, 0 once the deadline has passed, or -1 on failure. A deadline already
// past gives 0 without polling, even if the descriptor is ready.
int WaitFd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // The time left is worked out anew on each pass, so signals cannot stretch the wait; 1500
        // ms becomes 1 s and 500000000 ns.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{fd, events, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r > 0) return p.revents;
    }
}

std::int32_t WaitWritable(int fd, Clock::time_point deadline) {
    const int ev = WaitFd(fd, POLLOUT, deadline);
    if (ev == 0) return errTimeout;
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
    return errOk;
}

bool DiscardPending(int fd) {
    bool any = false;
    std::uint8_t buf[256];
    for (;;) {
        // Needs a non-blocking descriptor: the loop ends only when read returns 0 or an error
        // other than EINTR.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

std::filesystem::path ProgramDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the current directory stands in for the program's folder.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace rqdrv
