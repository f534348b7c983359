// Waits against a deadline on POSIX systems: ppoll, nanosecond resolution.
#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <vector>

#include "Deadline.h"

namespace rqio {

namespace {

unsigned ReadyOf(short revents) {
    unsigned ready = 0;
    if (revents & POLLIN) ready |= ReadyRead;
    if (revents & POLLOUT) ready |= ReadyWrite;
    if (revents & POLLHUP) ready |= ReadyHangUp;
    if (revents & (POLLERR | POLLNVAL)) ready |= ReadyError;
    return ready;
}

int Poll(pollfd* fds, std::size_t count, std::optional<TClock::time_point> deadline) {
    for (;;) {
        timespec ts{};
        if (deadline) {
            // At or after the deadline the poll does not wait but still
            // reports what is there.
            const auto left = std::max(*deadline - TClock::now(), TClock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const int n = ::ppoll(fds, static_cast<nfds_t>(count), deadline ? &ts : nullptr, nullptr);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace

int WaitAny(std::span<TWaitItem> items, std::optional<TClock::time_point> deadline) {
    // A few items (an endpoint and a stop pipe) need no allocation per wait.
    std::array<pollfd, 8> few{};
    std::vector<pollfd> many(items.size() > few.size() ? items.size() : 0);
    pollfd* fds = many.empty() ? few.data() : many.data();
    for (std::size_t i = 0; i < items.size(); ++i)
        fds[i] = {static_cast<int>(items[i].Handle), static_cast<short>(items[i].Write ? POLLOUT : POLLIN), 0};
    const int n = Poll(fds, items.size(), deadline);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].Ready = n > 0 ? ReadyOf(fds[i].revents) : 0;
    return n;
}

int WaitReady(TNativeHandle handle, bool write, std::optional<TClock::time_point> deadline) {
    pollfd p{static_cast<int>(handle), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int n = Poll(&p, 1, deadline);
    if (n <= 0) return n;
    return static_cast<int>(ReadyOf(p.revents));
}

int WaitSignalled(TNativeHandle handle, std::optional<TClock::time_point> deadline) {
    const int ready = WaitReady(handle, false, deadline);
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

TExactTimers::TExactTimers() : Saved(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (Saved >= 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

TExactTimers::~TExactTimers() {
    // 0 would mean the thread's default, not the slack it had.
    if (Saved > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(Saved), 0, 0, 0);
}

}  // namespace rqio
