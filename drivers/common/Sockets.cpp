// Message transports over sockets, one frame per message: the LAN converter
// (UDP datagrams to and from one IPv4 address and port) and the emulated cards
// (Unix-domain SOCK_SEQPACKET sockets in the executable's folder).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "DriverCodes.h"
#include "Posix.h"
#include "Transport.h"
#include "UserFiles.h"

namespace rqdrv {

namespace {

constexpr std::size_t kMaxIpText = 64;
constexpr std::uint32_t kDefaultUdpTimeoutMs = 1000;

// With a peer (UDP) every message goes to it and only messages from exactly
// it are taken; without (a connected SOCK_SEQPACKET socket) the connection
// decides, and its end is an error.
class SocketTransport final : public Transport {
public:
    SocketTransport(Fd&& fd, std::optional<sockaddr_in> peer) : fd_(std::move(fd)), peer_(peer) {}

    bool MessageOriented() const override { return true; }

    std::int32_t BeforeRequest(std::uint32_t, Clock::time_point) override {
        // Late answers to an earlier request must not be taken for this one.
        std::uint8_t buf[512];
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
            // An empty UDP datagram is consumed too; on a connection 0 is its end.
            if (n > 0 || (n == 0 && peer_)) continue;
            if (n < 0 && (errno == EINTR || (peer_ && errno == ECONNREFUSED))) continue;
            break;
        }
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, Clock::time_point deadline) override {
        const auto* to = peer_ ? reinterpret_cast<const sockaddr*>(&*peer_) : nullptr;
        const socklen_t toLen = peer_ ? sizeof(sockaddr_in) : 0;
        for (;;) {
            const ssize_t n = ::sendto(fd_.get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to, toLen);
            if (n == static_cast<ssize_t>(frame.size())) return errOk;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const std::int32_t rc = WaitWritable(fd_.get(), deadline); rc != errOk) return rc;
                continue;
            }
            return errIo;
        }
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, Clock::time_point deadline) override {
        for (;;) {
            const int ev = WaitFd(fd_.get(), POLLIN, deadline);
            if (ev == 0) return errTimeout;
            if (ev < 0 || (ev & POLLNVAL)) return errIo;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                // ECONNREFUSED on UDP: an ICMP "port unreachable" for an
                // earlier datagram; the converter may still answer.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || (peer_ && errno == ECONNREFUSED))
                    continue;
                return errIo;
            }
            if (!peer_) {
                if (n == 0) return errIo;  // the card's end closed the connection
            } else if (n == 0 || len != sizeof from || from.sin_family != AF_INET ||
                       from.sin_addr.s_addr != peer_->sin_addr.s_addr || from.sin_port != peer_->sin_port) {
                continue;  // not from the converter
            }
            got = static_cast<std::size_t>(n);
            return errOk;
        }
    }

private:
    Fd fd_;
    std::optional<sockaddr_in> peer_;
};

}  // namespace

std::int32_t OpenUdp(const TDriverConfig* config, std::unique_ptr<Transport>& out, std::uint32_t& timeoutMs) {
    if (!config) return errParam;
    const auto* text = reinterpret_cast<const char*>((*config)[0]);
    if (!text) return NoteError(errIpAddress, "Neplatná IP adresa: chybí");
    const std::size_t len = ::strnlen(text, kMaxIpText + 1);
    const std::string ip(text, len > kMaxIpText ? kMaxIpText : len);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (len > kMaxIpText || ::inet_pton(AF_INET, ip.c_str(), &peer.sin_addr) != 1)
        return NoteError(errIpAddress, "Neplatná IP adresa: \"" + ip + "\"");
    const std::uintptr_t port = (*config)[1];
    const std::uintptr_t timeout = (*config)[2];
    const std::uintptr_t version = (*config)[3];
    if (port == 0 || port > 65535 || timeout > 0xFFFFFFFFu || (version != 0 && version != 4)) return errParam;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));

    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return errIo;
    timeoutMs = timeout == 0 ? kDefaultUdpTimeoutMs : static_cast<std::uint32_t>(timeout);
    out = std::make_unique<SocketTransport>(std::move(fd), peer);
    return errOk;
}

std::int32_t OpenCard(const std::string& socketName, const std::string& cardName, std::unique_ptr<Transport>& out) {
    const std::string notFound = "Karta nenalezena: " + cardName;
    // The socket folder of the portable or the installed layout (UserFiles.h).
    const std::string path = UserFilePath(TUserFile::CardSocket, socketName).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return NoteError(errCardNotFound, notFound);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errIo;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return NoteError(errCardNotFound, notFound);
    out = std::make_unique<SocketTransport>(std::move(fd), std::nullopt);
    return errOk;
}

}  // namespace rqdrv
