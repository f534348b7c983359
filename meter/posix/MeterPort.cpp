// A bench meter's stream on POSIX systems: a TCP socket (getaddrinfo, a
// connect that waits with poll) and a serial port through termios.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MeterPort.h"
#include "SerialPorts.h"
#include "UserFiles.h"

namespace rqmeter {

namespace {

std::string SystemText(int error) { return std::strerror(error); }

// Milliseconds until the deadline for poll, at least 0.
int MsUntil(TClock::time_point deadline) {
    // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 and reporting the
    // deadline early. The clamp comes before the cast, which keeps a passed deadline from turning
    // negative, as poll takes a negative time as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// poll on one descriptor until the deadline: its revents, 0 at the deadline,
// -1 on failure (errno set).
int WaitFd(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, MsUntil(deadline));
        // A signal restarts the wait with the time that is left, worked out afresh, so
        // interruptions do not move the deadline.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        // May hold POLLERR, POLLHUP or POLLNVAL though they were not asked for; a positive result
        // therefore does not by itself mean the descriptor is ready for the requested event.
        return p.revents;
    }
}

// Owns one non-blocking descriptor, socket or serial device, and closes it when destroyed. Copying
// is barred because two owners would close the same descriptor twice. Each operation waits in
// WaitFd, so the caller's deadline holds for both kinds.
class TFdPort final : public TMeterPort {
public:
    explicit TFdPort(int fd) : Fd(fd) {}
    ~TFdPort() override { ::close(Fd); }
    TFdPort(const TFdPort&) = delete;
    TFdPort& operator=(const TFdPort&) = delete;

    // An empty result means that all bytes went out. The deadline covers the whole text, not each
    // part of it.
    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        while (!bytes.empty()) {
            const int ev = WaitFd(Fd, POLLOUT, deadline);
            if (ev < 0) return SystemText(errno);
            if (ev == 0) return "čas vypršel";
            if (ev & (POLLERR | POLLHUP | POLLNVAL)) return "spojení přerušeno";
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the program.
            const ssize_t n = ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // A serial descriptor fails here on the first pass, before any byte is taken, so
            // WriteFile starts with the complete text.
            if (n < 0 && errno == ENOTSOCK) return WriteFile(bytes, deadline);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return SystemText(errno);
            }
            // The system may take only part: of 10 bytes with 6 taken, the last 4 go round the
            // loop again.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Hands over one chunk of at most 512 bytes, appended to what the caller already holds. It
    // knows nothing of lines; the caller repeats the call until its line is complete.
    TReadResult Read(std::string& into, TClock::time_point deadline, std::string& reason) override {
        for (;;) {
            const int ev = WaitFd(Fd, POLLIN, deadline);
            if (ev < 0) {
                reason = SystemText(errno);
                return TReadResult::Failed;
            }
            if (ev == 0) return TReadResult::Timeout;
            char buf[512];
            // Error and hang-up events are not tested before this: read still delivers bytes that
            // arrived earlier, and then reports the end or the error itself.
            const ssize_t n = ::read(Fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                return TReadResult::Data;
            }
            if (n == 0) return TReadResult::Closed;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == EIO) return TReadResult::Closed;  // the serial device went away
            reason = SystemText(errno);
            return TReadResult::Failed;
        }
    }

private:
    // A serial port is no socket.
    std::string WriteFile(std::string_view bytes, TClock::time_point deadline) {
        // Writes first and waits only when the device takes nothing more at the moment, unlike
        // Write, which polls before each send.
        while (!bytes.empty()) {
            const ssize_t n = ::write(Fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemText(errno);
                const int ev = WaitFd(Fd, POLLOUT, deadline);
                if (ev < 0) return SystemText(errno);
                if (ev == 0) return "čas vypršel";
                continue;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    int Fd;
};

// termios takes speeds as B constants, not as plain numbers, so only the rates listed here can be
// used; others leave speed untouched and return false.
bool SpeedOf(std::uint32_t baud, speed_t& speed) {
    switch (baud) {
        case 1200: speed = B1200; return true;
        case 2400: speed = B2400; return true;
        case 4800: speed = B4800; return true;
        case 9600: speed = B9600; return true;
        case 19200: speed = B19200; return true;
        case 38400: speed = B38400; return true;
        case 57600: speed = B57600; return true;
        case 115200: speed = B115200; return true;
        default: return false;
    }
}

}  // namespace

// Tries the addresses of the host in the order the resolver gives them and returns the first that
// connects. One deadline is shared by the attempts, so a slow first address leaves less time for
// the next. After a failure reason tells of the last attempt.
std::unique_ptr<TMeterPort> OpenTcpPort(const std::string& host, std::uint16_t port, TClock::time_point deadline,
                                        std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        reason = std::string("adresa nenalezena (") + ::gai_strerror(rc) + ")";
        return nullptr;
    }
    // Frees the address list on every way out of the loop below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    reason = "spojení nenavázáno";
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking from the start, so that connect returns at once and the wait can be limited
        // by poll.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            reason = SystemText(errno);
            continue;
        }
        // The port owns the descriptor from here on, so each continue below closes it without
        // further code.
        auto portFd = std::make_unique<TFdPort>(fd);
        // Commands are short single lines; without this option the system may hold one back to
        // join it with later data.
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return portFd;
        if (errno != EINPROGRESS) {
            reason = SystemText(errno);
            continue;
        }
        const int ev = WaitFd(fd, POLLOUT, deadline);
        if (ev == 0) {
            reason = "spojení nenavázáno do vypršení času";
            continue;
        }
        // poll reports a refused connection as writable too, so only SO_ERROR tells whether the
        // connect succeeded; 0 means it did.
        int err = 0;
        socklen_t len = sizeof err;
        if (ev < 0)
            err = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == 0) return portFd;
        reason = SystemText(err);
    }
    return nullptr;
}

std::unique_ptr<TMeterPort> OpenSerialPort(const TMeterEndpoint& target, std::string& reason) {
    speed_t speed{};
    if (!SpeedOf(target.Baud, speed)) {
        reason = "rychlost " + std::to_string(target.Baud) + " Bd není podporována";
        return nullptr;
    }
    // A COM number other than 0 takes precedence over the device text.
    const std::filesystem::path device =
        target.ComNumber ? ResolveComPort(target.ComNumber) : DevicePath(target.Device);
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the program's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = device.string() + ": " + SystemText(errno);
        return nullptr;
    }
    auto port = std::make_unique<TFdPort>(fd);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        reason = device.string() + ": " + SystemText(errno);
        return nullptr;
    }
    ::cfmakeraw(&t);
    // The character size is a field of several bits, so it is cleared as a whole before CS8 goes
    // in. CLOCAL then makes the port ignore the modem lines.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (target.Parity == TMeterParity::Even) t.c_cflag |= PARENB;
    // PARODD only selects the kind of parity; PARENB has to be set with it to switch parity on.
    if (target.Parity == TMeterParity::Odd) t.c_cflag |= PARENB | PARODD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 read returns at once with what is there, which leaves the waiting to poll and
    // its deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // The settings apply at once. The flush comes after them, so bytes received under the old
    // speed or parity do not reach the first reply.
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        reason = device.string() + ": " + SystemText(errno);
        return nullptr;
    }
    (void)::tcflush(fd, TCIOFLUSH);
    return port;
}

}  // namespace rqmeter
