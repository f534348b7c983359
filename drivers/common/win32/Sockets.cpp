// The LAN converter on Windows: Winsock UDP, one frame per datagram, to and
// from one IPv4 address and port. (The cards: Cards.cpp.)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "Deadline.h"
#include "DriverCodes.h"
#include "LanConfig.h"
#include "Sockets.h"
#include "Transport.h"

namespace rqdrv {

namespace {

// Owns a socket.
class TSocket {
public:
    explicit TSocket(SOCKET s) : Value(s) {}
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket() {
        if (Value != INVALID_SOCKET) ::closesocket(Value);
    }
    SOCKET Get() const { return Value; }
    bool Valid() const { return Value != INVALID_SOCKET; }

private:
    SOCKET Value;
};

// Windows reports an ICMP "port unreachable" on a connected UDP socket as a
// reset connection; either name means that nothing listens there.
bool IsRefusal(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }

// The UDP socket is connected to the converter: it takes datagrams only from
// exactly its address and port, and learns that nothing listens there.
class TUdpTransport final : public TTransport {
public:
    explicit TUdpTransport(std::string peer)
        : Socket(rqio::StartSockets() == 0 ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET),
          Peer(std::move(peer)) {}

    // Non-blocking, connected to the converter.
    bool Connect(const sockaddr_in& peer) {
        if (!Socket.Valid()) return false;
        u_long nonBlocking = 1;
        if (::ioctlsocket(Socket.Get(), FIONBIO, &nonBlocking) != 0) return false;
        return ::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }

    bool MessageOriented() const override { return true; }

    std::int32_t DiscardInput(bool& discarded) override {
        // Late answers to an earlier request must not be taken for this one,
        // nor a refusal of an earlier datagram for this request's.
        discarded = false;
        char buf[512];
        for (;;) {
            const int n = ::recv(Socket.Get(), buf, sizeof buf, 0);
            if (n >= 0) {
                discarded = true;
                continue;
            }
            const int error = ::WSAGetLastError();
            if (IsRefusal(error) || error == WSAEMSGSIZE || error == WSAEINTR) continue;
            break;
        }
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        for (;;) {
            const int n =
                ::send(Socket.Get(), reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), 0);
            if (n == static_cast<int>(frame.size())) return errOk;
            const int error = n < 0 ? ::WSAGetLastError() : 0;
            if (error == WSAEINTR) continue;
            if (error == WSAEWOULDBLOCK) {
                const int ready = rqio::WaitReady(static_cast<rqio::TNativeHandle>(Socket.Get()), true, deadline);
                if (ready == 0) return TimedOut();
                if (ready < 0) return errIo;
                continue;
            }
            if (IsRefusal(error)) return Refused();
            return errIo;
        }
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        for (;;) {
            const int ready = rqio::WaitReady(static_cast<rqio::TNativeHandle>(Socket.Get()), false, deadline);
            if (ready == 0) return TimedOut();
            if (ready < 0) return errIo;
            const int n =
                ::recv(Socket.Get(), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
            if (n < 0) {
                const int error = ::WSAGetLastError();
                if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
                // A datagram longer than the buffer: its beginning, as on Linux.
                if (error == WSAEMSGSIZE) {
                    got = buffer.size();
                    return errOk;
                }
                // The request itself was refused: no converter will answer it.
                if (IsRefusal(error)) return Refused();
                return errIo;
            }
            if (n == 0) continue;  // an empty datagram is no frame
            got = static_cast<std::size_t>(n);
            return errOk;
        }
    }

private:
    // The time-out names where the answer was awaited.
    std::int32_t TimedOut() const { return LanTimedOut(Peer); }
    std::int32_t Refused() const { return LanRefused(Peer); }

    TSocket Socket;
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

    auto transport = std::make_unique<TUdpTransport>(lan.Peer());
    if (!transport->Connect(peer)) return errIo;
    timeoutMs = lan.TimeoutMs;
    out = std::move(transport);
    return errOk;
}

}  // namespace rqdrv
