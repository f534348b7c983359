// Message transports over sockets, one frame per message: the LAN converter
// (UDP datagrams to and from one IPv4 address and port) and the emulated cards
// (Unix-domain SOCK_SEQPACKET sockets in the executable's folder).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Deadline.h"
#include "DriverCodes.h"
#include "LanConfig.h"
#include "Transport.h"
#include "UserFiles.h"

namespace rqdrv {

namespace {

// Owns a file descriptor.
class TFd {
public:
    explicit TFd(int fd) : Descriptor(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& o) noexcept : Descriptor(o.Descriptor) { o.Descriptor = -1; }
    TFd& operator=(TFd&&) = delete;
    ~TFd() {
        if (Descriptor >= 0) ::close(Descriptor);
    }
    int Get() const { return Descriptor; }
    bool Valid() const { return Descriptor >= 0; }

private:
    int Descriptor;
};

// After EAGAIN on a send: waits until the socket takes data again. errOk to
// try again, errTimeout at the deadline, errIo on an error.
std::int32_t WaitWritable(int fd, TClock::time_point deadline) {
    const int ready = rqio::WaitReady(fd, true, deadline);
    if (ready == 0) return errTimeout;
    if (ready < 0 || (ready & rqio::ReadyError)) return errIo;
    return errOk;
}

// Both kinds are connected sockets: a UDP socket connected to the converter
// takes datagrams only from exactly its address and port, and learns from an
// ICMP "port unreachable" that nothing listens there (ECONNREFUSED). A
// SOCK_SEQPACKET connection's end is an error.
class TSocketTransport final : public TTransport {
public:
    // peer: "address:port" of a UDP converter, empty for a card.
    TSocketTransport(TFd&& fd, std::string peer) : Fd(std::move(fd)), Peer(std::move(peer)) {}

    bool MessageOriented() const override { return true; }

    std::int32_t DiscardInput(bool& discarded) override {
        // Late answers to an earlier request must not be taken for this one,
        // nor a refusal of an earlier datagram for this request's.
        discarded = false;
        std::uint8_t buf[512];
        for (;;) {
            const ssize_t n = ::recv(Fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
            // An empty UDP datagram is consumed too; on a connection 0 is its end.
            if (n > 0 || (n == 0 && Udp())) {
                discarded = true;
                continue;
            }
            if (n < 0 && (errno == EINTR || (Udp() && errno == ECONNREFUSED))) continue;
            break;
        }
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        for (;;) {
            const ssize_t n = ::send(Fd.Get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(frame.size())) return errOk;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const std::int32_t rc = WaitWritable(Fd.Get(), deadline); rc != errOk) return TimedOut(rc);
                continue;
            }
            if (n < 0 && Udp() && errno == ECONNREFUSED) return Refused();
            return errIo;
        }
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        for (;;) {
            const int ready = rqio::WaitReady(Fd.Get(), false, deadline);
            if (ready == 0) return TimedOut(errTimeout);
            if (ready < 0) return errIo;
            const ssize_t n = ::recv(Fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                // The request itself was refused: no converter will answer it.
                if (Udp() && errno == ECONNREFUSED) return Refused();
                return errIo;
            }
            if (n == 0) {
                if (Udp()) continue;  // an empty datagram is no frame
                return errIo;         // the card's end closed the connection
            }
            got = static_cast<std::size_t>(n);
            return errOk;
        }
    }

private:
    bool Udp() const { return !Peer.empty(); }

    // The time-out of a converter names where the answer was awaited.
    std::int32_t TimedOut(std::int32_t rc) const {
        if (rc == errTimeout && Udp()) LanTimedOut(Peer);
        return rc;
    }
    std::int32_t Refused() const { return LanRefused(Peer); }

    TFd Fd;
    std::string Peer;
};

}  // namespace

std::int32_t OpenUdp(const TDriverConfig* config, std::unique_ptr<TTransport>& out, std::uint32_t& timeoutMs) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    TLanConfig lan;
    const std::int32_t rc = ReadLanConfig(config, lan);
    if (rc != errOk) return rc;
    static_assert(sizeof peer.sin_addr == sizeof lan.Address);
    std::memcpy(&peer.sin_addr, lan.Address.data(), lan.Address.size());
    peer.sin_port = htons(lan.Port);

    TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return errIo;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return errIo;
    timeoutMs = lan.TimeoutMs;
    out = std::make_unique<TSocketTransport>(std::move(fd), lan.Peer());
    return errOk;
}

std::int32_t OpenCard(const std::string& socketName, const std::string& cardName, std::unique_ptr<TTransport>& out) {
    const std::string notFound = "Karta nenalezena: " + cardName;
    // Beside the executable in a portable folder, then in the user's socket
    // folder (UserFiles.h), as the COM links are looked for.
    const std::string path = FindUserFile(TUserFile::CardSocket, socketName + ".sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return NoteError(errCardNotFound, notFound);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return errIo;
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return NoteError(errCardNotFound, notFound);
    out = std::make_unique<TSocketTransport>(std::move(fd), std::string());
    return errOk;
}

}  // namespace rqdrv
