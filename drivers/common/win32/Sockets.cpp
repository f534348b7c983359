// The LAN converter on Windows: Winsock UDP, one frame per datagram, to and
// from one IPv4 address and port. (The cards: Cards.cpp.)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "DriverCodes.h"
#include "LanConfig.h"
#include "Transport.h"

namespace rqdrv {

namespace {

// Winsock is started for each transport and ended with it (the calls count).
class TWinsock {
public:
    TWinsock() {
        WSADATA data{};
        Started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~TWinsock() {
        if (Started) ::WSACleanup();
    }
    TWinsock(const TWinsock&) = delete;
    TWinsock& operator=(const TWinsock&) = delete;
    bool Ok() const { return Started; }

private:
    bool Started = false;
};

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

// Waits until the socket is readable (or writable) or the deadline passes:
// 1 ready, 0 at the deadline, -1 on an error.
int WaitSocket(SOCKET s, bool write, TClock::time_point deadline) {
    for (;;) {
        const auto left = deadline - TClock::now();
        if (left <= TClock::duration::zero()) return 0;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
        timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        fd_set errors;
        FD_ZERO(&errors);
        FD_SET(s, &errors);
        const int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
        if (r == SOCKET_ERROR) return -1;
        if (r > 0) return 1;
    }
}

// Windows reports an ICMP "port unreachable" on a connected UDP socket as a
// reset connection; either name means that nothing listens there.
bool IsRefusal(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }

// The UDP socket is connected to the converter: it takes datagrams only from
// exactly its address and port, and learns that nothing listens there.
class TUdpTransport final : public TTransport {
public:
    explicit TUdpTransport(std::string peer)
        : Socket(Winsock.Ok() ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET), Peer(std::move(peer)) {}

    // Non-blocking, connected to the converter.
    bool Connect(const sockaddr_in& peer) {
        if (!Socket.Valid()) return false;
        u_long nonBlocking = 1;
        if (::ioctlsocket(Socket.Get(), FIONBIO, &nonBlocking) != 0) return false;
        return ::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }

    bool MessageOriented() const override { return true; }

    std::int32_t BeforeRequest(std::uint32_t, TClock::time_point) override {
        // Late answers to an earlier request must not be taken for this one,
        // nor a refusal of an earlier datagram for this request's.
        char buf[512];
        for (;;) {
            const int n = ::recv(Socket.Get(), buf, sizeof buf, 0);
            if (n >= 0) continue;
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
                const int ready = WaitSocket(Socket.Get(), true, deadline);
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
            const int ready = WaitSocket(Socket.Get(), false, deadline);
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

    TWinsock Winsock;  // outlives the socket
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
