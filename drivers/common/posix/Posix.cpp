#include "Posix.h"

#include "DriverCodes.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <sys/prctl.h>
#include <unistd.h>

namespace rqdrv {

TFd::~TFd() {
    if (Descriptor >= 0) ::close(Descriptor);
}

int WaitFd(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        // At or after the deadline what has already arrived still counts (a
        // poll that does not wait): a thread that got the processor late must
        // not lose an answer that came in time.
        const auto left = std::max(deadline - TClock::now(), TClock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{fd, events, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        return r > 0 ? p.revents : 0;
    }
}

std::int32_t WaitWritable(int fd, TClock::time_point deadline) {
    const int ev = WaitFd(fd, POLLOUT, deadline);
    if (ev == 0) return errTimeout;
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
    return errOk;
}

TExactTimers::TExactTimers() : Saved(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (Saved >= 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

TExactTimers::~TExactTimers() {
    // 0 would mean the thread's default, not the slack it had.
    if (Saved > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(Saved), 0, 0, 0);
}

bool DiscardPending(int fd) {
    bool any = false;
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace rqdrv
