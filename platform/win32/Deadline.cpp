// Waits against a deadline on Windows: select for sockets (microseconds),
// WaitForSingleObject for handles (milliseconds, rounded up).
#include <winsock2.h>

#include <algorithm>

#include "Deadline.h"

namespace rqio {

int WaitAny(std::span<TWaitItem> items, std::optional<TClock::time_point> deadline) {
    // One set holds at most FD_SETSIZE sockets (64 unless raised).
    if (items.size() > FD_SETSIZE) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    for (;;) {
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (const auto& item : items) {
            const auto s = static_cast<SOCKET>(item.Handle);
            FD_SET(s, item.Write ? &writable : &readable);
            FD_SET(s, &failed);
        }
        timeval tv{};
        if (deadline) {
            // At or after the deadline select does not wait but still reports
            // what is there; before it, never less than what is left.
            const auto left = std::max(*deadline - TClock::now(), TClock::duration::zero());
            const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
            tv.tv_sec = static_cast<long>(us / 1000000);
            tv.tv_usec = static_cast<long>(us % 1000000);
        }
        const int n = ::select(0, &readable, &writable, &failed, deadline ? &tv : nullptr);
        if (n == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return -1;
        }
        // select may end a little early by its own clock; the deadline is ours.
        if (n == 0 && deadline && TClock::now() < *deadline) continue;
        int ready = 0;
        for (auto& item : items) {
            const auto s = static_cast<SOCKET>(item.Handle);
            item.Ready = 0;
            if (FD_ISSET(s, &readable)) item.Ready |= ReadyRead;
            if (FD_ISSET(s, &writable)) item.Ready |= ReadyWrite;
            if (FD_ISSET(s, &failed)) item.Ready |= ReadyError;
            if (item.Ready) ++ready;
        }
        return ready;
    }
}

int WaitReady(TNativeHandle handle, bool write, std::optional<TClock::time_point> deadline) {
    TWaitItem item{handle, write};
    const int n = WaitAny({&item, 1}, deadline);
    return n <= 0 ? n : static_cast<int>(item.Ready);
}

int WaitSignalled(TNativeHandle handle, std::optional<TClock::time_point> deadline) {
    for (;;) {
        const DWORD ms = deadline ? MsLeft(*deadline) : INFINITE;
        switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), ms)) {
            case WAIT_OBJECT_0:
            case WAIT_ABANDONED: return 1;
            case WAIT_TIMEOUT:
                // The wait counts whole ticks; it may end before the deadline.
                if (deadline && TClock::now() < *deadline) continue;
                return 0;
            default: return -1;
        }
    }
}

TExactTimers::TExactTimers() = default;
TExactTimers::~TExactTimers() = default;

}  // namespace rqio
