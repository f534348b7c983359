// Waiting against a deadline on the steady clock: for a descriptor or socket
// to become readable or writable, and for a signalled object. One file per
// system (posix/Deadline.cpp: ppoll; win32/Deadline.cpp: select for sockets,
// WaitForSingleObject for handles).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace rqio {

using TClock = std::chrono::steady_clock;

// A descriptor on POSIX systems; a SOCKET or a HANDLE on Windows.
using TNativeHandle = std::intptr_t;

// Milliseconds until the deadline, rounded up (a wait never ends before it),
// at most 0x7FFFFFFF; 0 when it has passed. For the system's waits that count
// in ms (COMMTIMEOUTS, WaitForSingleObject).
std::uint32_t MsLeft(TClock::time_point deadline);

// What a wait found ready, as bits.
enum TReady : unsigned {
    ReadyRead = 1,    // data (or the end of a stream) to read
    ReadyWrite = 2,   // room to write
    ReadyHangUp = 4,  // the other end is gone (a pty's last user closed it)
    ReadyError = 8,   // an error is pending on it, or it is no open descriptor
};

// One thing to wait for: Handle readable (or writable, with Write); the wait
// leaves what it found in Ready.
struct TWaitItem {
    TNativeHandle Handle = -1;
    bool Write = false;
    unsigned Ready = 0;
};

// Waits until one of the items is ready or the deadline passes (none: no
// limit). What has arrived already counts even when the deadline has passed
// (a thread that got the processor late does not lose an answer that came in
// time). Returns how many are ready, 0 at the deadline, -1 when the wait
// fails (LastSystemError). Interrupted waits go on. On Windows the items are
// sockets.
int WaitAny(std::span<TWaitItem> items, std::optional<TClock::time_point> deadline);

// WaitAny for one item: its Ready bits, 0 at the deadline, -1 on failure.
int WaitReady(TNativeHandle handle, bool write, std::optional<TClock::time_point> deadline);

// Waits until a signalled object is set (POSIX: the read end of a pipe holds
// data; Windows: an event or another waitable handle) or the deadline passes:
// 1 set, 0 at the deadline, -1 on failure.
int WaitSignalled(TNativeHandle handle, std::optional<TClock::time_point> deadline);

// While it lives, the calling thread's timers fire when asked, not up to
// the thread's timer slack later (Linux: 50 us by default at normal
// priority); for a wait whose end is a time on the line. The thread's slack
// is given back at the end. Nothing on Windows, whose waits count in ms.
class TExactTimers {
public:
    TExactTimers();
    ~TExactTimers();
    TExactTimers(const TExactTimers&) = delete;
    TExactTimers& operator=(const TExactTimers&) = delete;

private:
    long Saved = -1;  // the thread's slack in ns, -1 when it could not be read
};

}  // namespace rqio
