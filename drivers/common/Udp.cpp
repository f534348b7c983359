// The LAN converter: one UDP datagram per request and per answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "DriverCodes.h"
#include "Posix.h"
#include "Transport.h"

namespace rqdrv {

namespace {

// Longest address text accepted. OpenUdp also cuts what it quotes in the error message to this
// length.
constexpr std::size_t kMaxIpText = 64;
constexpr std::uint32_t kDefaultUdpTimeoutMs = 1000;

// The socket stays unconnected: Write names the peer for each datagram, and Read itself has to
// drop datagrams from other senders.
class UdpTransport final : public Transport {
public:
    UdpTransport(Fd&& fd, const sockaddr_in& peer) : fd_(std::move(fd)), peer_(peer) {}

    bool MessageOriented() const override { return true; }

    std::int32_t BeforeRequest(std::uint32_t) override {
        // Late answers to an earlier request must not be taken for this one.
        std::uint8_t buf[512];
        // An empty datagram gives 0 and the loop goes on; with nothing queued MSG_DONTWAIT makes
        // recv fail, which ends it. What exceeds buf is discarded with its datagram.
        while (::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) {
        }
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, Clock::time_point deadline) override {
        for (;;) {
            const ssize_t n = ::sendto(fd_.get(), frame.data(), frame.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
            // A datagram goes out whole or not at all, so there is no remainder to send.
            if (n == static_cast<ssize_t>(frame.size())) return errOk;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The send buffer is full: wait for room, then send the whole frame again.
                const int ev = WaitFd(fd_.get(), POLLOUT, deadline);
                if (ev == 0) return errTimeout;
                if (ev < 0) return errIo;
                continue;
            }
            return errIo;
        }
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, Clock::time_point deadline) override {
        for (;;) {
            // The deadline is a fixed point in time, so retries and foreign datagrams do not
            // lengthen the wait.
            const int ev = WaitFd(fd_.get(), POLLIN, deadline);
            if (ev == 0) return errTimeout;
            if (ev < 0) return errIo;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                // ECONNREFUSED: an ICMP "port unreachable" for an earlier
                // datagram; the converter may still answer, keep waiting.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
                return errIo;
            }
            // Only the converter's own address and port count.
            if (len != sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != peer_.sin_addr.s_addr ||
                from.sin_port != peer_.sin_port || n == 0)
                continue;
            // Set only for a non-empty datagram from the peer; one longer than buffer is cut to
            // its size.
            got = static_cast<std::size_t>(n);
            return errOk;
        }
    }

private:
    Fd fd_;
    // Address and port are in network byte order, as recvfrom delivers them, so Read compares them
    // unconverted.
    sockaddr_in peer_;
};

}  // namespace

std::int32_t OpenUdp(const TDriverConfig* config, std::unique_ptr<Transport>& out, std::uint32_t& timeoutMs) {
    if (!config) return errParam;
    const auto* text = reinterpret_cast<const char*>((*config)[0]);
    if (!text) return NoteError(errIpAddress, "Neplatná IP adresa: chybí");
    // Reads at most 65 bytes, so a missing terminator cannot run on; a length of 65 means too long
    // and is refused below.
    const std::size_t len = ::strnlen(text, kMaxIpText + 1);
    const std::string ip(text, len > kMaxIpText ? kMaxIpText : len);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (len > kMaxIpText || ::inet_pton(AF_INET, ip.c_str(), &peer.sin_addr) != 1)
        return NoteError(errIpAddress, "Neplatná IP adresa: \"" + ip + "\"");
    const std::uintptr_t port = (*config)[1];
    const std::uintptr_t timeout = (*config)[2];
    const std::uintptr_t version = (*config)[3];
    // Checked before the casts narrow the values: port 65537 would otherwise become 1.
    if (port == 0 || port > 65535 || timeout > 0xFFFFFFFFu || (version != 0 && version != 4)) return errParam;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));

    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return errIo;
    // Both outputs are set only once the socket exists; the earlier error returns leave them
    // untouched.
    timeoutMs = timeout == 0 ? kDefaultUdpTimeoutMs : static_cast<std::uint32_t>(timeout);
    out = std::make_unique<UdpTransport>(std::move(fd), peer);
    return errOk;
}

}  // namespace rqdrv
