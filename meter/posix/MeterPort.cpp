// A bench meter's stream on POSIX systems: a TCP socket (getaddrinfo, a
// connect that waits against the deadline) and the serial device's name.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Deadline.h"
#include "Language.h"
#include "MeterPort.h"
#include "SerialPorts.h"
#include "SystemError.h"
#include "UserFiles.h"

namespace rqmeter {

namespace {

// Owns one socket descriptor and closes it on destruction. OpenTcpPort makes the socket
// non-blocking, so a transfer first waits in WaitReady against the caller's deadline and then
// moves what the kernel can take or give.
class TSocketPort final : public TMeterPort {
public:
    explicit TSocketPort(int fd) : Fd(fd) {}
    ~TSocketPort() override { ::close(Fd); }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // went to another file.
    TSocketPort(const TSocketPort&) = delete;
    TSocketPort& operator=(const TSocketPort&) = delete;

    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        while (!bytes.empty()) {
            const int ready = rqio::WaitReady(Fd, true, deadline);
            if (ready < 0) return SystemReason(errno);
            if (ready == 0) return rqio::TimeoutText;
            if (ready & (rqio::ReadyError | rqio::ReadyHangUp)) return rqio::BrokenText;
            // Without MSG_NOSIGNAL a send on a connection the other side closed would raise
            // SIGPIPE, which by default ends the process; with it, send fails with an error.
            const ssize_t n = ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                // An interrupted call or a socket not ready after all goes back to the wait, still
                // under the same deadline.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return SystemReason(errno);
            }
            // send may take a part: of 10 bytes with 4 taken, 6 stay in the view for the next
            // round.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    TReadResult Read(std::string& into, TClock::time_point deadline, std::string& reason) override {
        for (;;) {
            const int ready = rqio::WaitReady(Fd, false, deadline);
            if (ready < 0) {
                reason = SystemReason(errno);
                return TReadResult::Failed;
            }
            if (ready == 0) return TReadResult::Timeout;
            char buf[512];
            // The kind of readiness is not looked at, unlike in Write: recv itself tells data, the
            // other side's orderly end (0) and an error apart.
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                return TReadResult::Data;
            }
            if (n == 0) return TReadResult::Closed;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            reason = SystemReason(errno);
            return TReadResult::Failed;
        }
    }

private:
    int Fd;
};

}  // namespace

// Tries the addresses of the host in order until one connects. The deadline is shared by the
// attempts, and each failure overwrites reason, so the caller sees the last one.
std::unique_ptr<TMeterPort> OpenTcpPort(const std::string& host, std::uint16_t port, TClock::time_point deadline,
                                        std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        reason = std::string(rqcore::EnglishRun() ? "address not found (" : "adresa nenalezena (") +
                 ::gai_strerror(rc) + ")";
        return nullptr;
    }
    // Frees the address list on every way out of the loop below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    reason = NotConnectedText();
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            reason = SystemReason(errno);
            continue;
        }
        // The socket gets its owner at once, so each continue below closes it.
        auto portFd = std::make_unique<TSocketPort>(fd);
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return portFd;
        // A non-blocking connect normally reports EINPROGRESS; other errors end the attempt at
        // this address.
        if (errno != EINPROGRESS) {
            reason = SystemReason(errno);
            continue;
        }
        const int ready = rqio::WaitReady(fd, true, deadline);
        if (ready == 0) {
            reason = NotConnectedInTimeText();
            continue;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Readiness tells that the attempt ended, not how. SO_ERROR holds the outcome: 0 for a
        // connection, otherwise the error number.
        if (ready < 0)
            err = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == 0) return portFd;
        reason = SystemReason(err);
    }
    return nullptr;
}

std::filesystem::path MeterDevicePath(const TMeterEndpoint& target) {
    // A ComNumber of 0 stands for none given; then Device names the port.
    return target.ComNumber ? ResolveComPort(target.ComNumber) : DevicePath(target.Device);
}

}  // namespace rqmeter
