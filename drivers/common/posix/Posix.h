// Small POSIX helpers shared by the transports.
#pragma once

#include <poll.h>

#include <cstdint>
#include <filesystem>

#include "Transport.h"

namespace rqdrv {

// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Waits for events on fd until deadline (microsecond resolution). Returns the
// revents, 0 at the deadline, -1 on an error. Events already there count even
// when the deadline has passed (a caller that got the processor late).
int WaitFd(int fd, short events, Clock::time_point deadline);

// After EAGAIN on a write: waits until fd takes data again. errOk to try
// again, errTimeout at the deadline, errIo on an error.
std::int32_t WaitWritable(int fd, Clock::time_point deadline);

// Reads what is pending on a non-blocking fd and throws it away; true when
// anything was there.
bool DiscardPending(int fd);

}  // namespace rqdrv
