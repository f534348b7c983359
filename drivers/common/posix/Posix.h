// Small POSIX helpers shared by the transports.
#pragma once

#include <poll.h>

#include <cstdint>
#include <filesystem>

#include "Transport.h"

namespace rqdrv {

// Owns a file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : Descriptor(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& o) noexcept : Descriptor(o.Descriptor) { o.Descriptor = -1; }
    TFd& operator=(TFd&&) = delete;
    ~TFd();
    int Get() const { return Descriptor; }
    bool Valid() const { return Descriptor >= 0; }

private:
    int Descriptor = -1;
};

// Waits for events on fd until deadline (microsecond resolution). Returns the
// revents, 0 at the deadline, -1 on an error. Events already there count even
// when the deadline has passed (a caller that got the processor late).
int WaitFd(int fd, short events, TClock::time_point deadline);

// After EAGAIN on a write: waits until fd takes data again. errOk to try
// again, errTimeout at the deadline, errIo on an error.
std::int32_t WaitWritable(int fd, TClock::time_point deadline);

// While it lives, the calling thread's timers fire when asked, not up to the
// thread's timer slack later (50 us by default at normal priority; a thread at
// real-time priority has none): for a wait whose end is a time on the line.
// The thread's slack is given back at the end.
class TExactTimers {
public:
    TExactTimers();
    ~TExactTimers();
    TExactTimers(const TExactTimers&) = delete;
    TExactTimers& operator=(const TExactTimers&) = delete;

private:
    int Saved;  // the thread's slack in ns, -1 when it could not be read
};

// Reads what is pending on a non-blocking fd and throws it away; true when
// anything was there.
bool DiscardPending(int fd);

}  // namespace rqdrv
