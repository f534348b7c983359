// A bench meter's stream on Windows: a Winsock TCP socket (a connect that
// waits against the deadline) and the serial device's name: COM port n is the
// system's \\.\COMn, a device its path as given.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "Deadline.h"
#include "Language.h"
#include "MeterPort.h"
#include "Platform.h"
#include "Sockets.h"
#include "SystemError.h"

namespace rqmeter {

namespace {

std::string SystemText(int error) { return SystemReason(error); }

// Waits until the socket is ready: 1 ready, 0 at the deadline, -1 on failure
// (an error pending on it).
int WaitSocket(SOCKET s, bool forWrite, TClock::time_point deadline) {
    const int ready = rqio::WaitReady(static_cast<rqio::TNativeHandle>(s), forWrite, deadline);
    if (ready <= 0) return ready;
    // An error outweighs readiness: with both reported the result is -1, so callers need to test
    // just the sign and zero.
    return (ready & rqio::ReadyError) ? -1 : 1;
}

// Owns one socket, or INVALID_SOCKET while OpenTcpPort is still looking for an address that
// connects. Copying is ruled out because two owners would close the same handle twice.
class TSocketPort final : public TMeterPort {
public:
    explicit TSocketPort(SOCKET s) : Socket(s) {}
    ~TSocketPort() override {
        if (Socket != INVALID_SOCKET) ::closesocket(Socket);
    }
    TSocketPort(const TSocketPort&) = delete;
    TSocketPort& operator=(const TSocketPort&) = delete;

    SOCKET Get() const { return Socket; }
    // Does not close the socket held before. OpenTcpPort therefore closes a failed socket itself
    // and then puts INVALID_SOCKET here, so that the destructor does not close it again.
    void Take(SOCKET s) { Socket = s; }

    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        while (!bytes.empty()) {
            const int ready = WaitSocket(Socket, true, deadline);
            if (ready < 0) return SystemText(::WSAGetLastError());
            if (ready == 0) return rqio::TimeoutText;
            const int n = ::send(Socket, bytes.data(), static_cast<int>(bytes.size()), 0);
            if (n == SOCKET_ERROR) {
                const int error = ::WSAGetLastError();
                // The socket was not ready after all or the call was interrupted: wait again under
                // the same deadline.
                if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
                return SystemText(error);
            }
            // A partial send leaves the rest in the view: of 10 bytes with 4 taken, 6 go into the
            // next round.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    TReadResult Read(std::string& into, TClock::time_point deadline, std::string& reason) override {
        for (;;) {
            const int ready = WaitSocket(Socket, false, deadline);
            if (ready < 0) {
                reason = SystemText(::WSAGetLastError());
                return TReadResult::Failed;
            }
            if (ready == 0) return TReadResult::Timeout;
            char buf[512];
            const int n = ::recv(Socket, buf, sizeof buf, 0);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                return TReadResult::Data;
            }
            if (n == 0) return TReadResult::Closed;
            const int error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
            // A reset by the other side counts as a closed connection, like the orderly end above,
            // and leaves reason alone.
            if (error == WSAECONNRESET) return TReadResult::Closed;
            reason = SystemText(error);
            return TReadResult::Failed;
        }
    }

private:
    SOCKET Socket;
};

}  // namespace

std::unique_ptr<TMeterPort> OpenTcpPort(const std::string& host, std::uint16_t port, TClock::time_point deadline,
                                        std::string& reason) {
    // Winsock must be started before any other socket call, getaddrinfo included.
    if (const int error = rqio::StartSockets(); error != 0) {
        reason = SystemText(error);
        return nullptr;
    }
    auto out = std::make_unique<TSocketPort>(INVALID_SOCKET);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        // On Windows getaddrinfo returns Winsock error codes, so the system's own text fits them.
        reason = (rqcore::EnglishRun() ? "address not found (" : "adresa nenalezena (") + SystemText(rc) + ")";
        return nullptr;
    }
    reason = NotConnectedText();
    // The first address that connects ends the loop with its socket held in out. After a failed
    // one out is back at INVALID_SOCKET, which is how the end of the function tells the two cases
    // apart.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            reason = SystemText(::WSAGetLastError());
            continue;
        }
        out->Take(s);
        // Set before connect, so that connect returns at once and the deadline governs the wait.
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        // Small writes go out at once instead of being held back to be joined with later ones.
        const BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
        const int error = ::WSAGetLastError();
        // WSAEWOULDBLOCK means that the connect is under way; other errors end the attempt at this
        // address.
        if (error != WSAEWOULDBLOCK) {
            reason = SystemText(error);
            ::closesocket(s);
            out->Take(INVALID_SOCKET);
            continue;
        }
        const int ready = WaitSocket(s, true, deadline);
        // A socket becomes writable when its connect succeeds; a failed connect shows as an error,
        // which WaitSocket turns into -1.
        if (ready == 1) break;
        reason = ready == 0 ? NotConnectedInTimeText() : SystemText(WSAECONNREFUSED);
        ::closesocket(s);
        out->Take(INVALID_SOCKET);
    }
    ::freeaddrinfo(found);
    // No address connected; reason holds the last failure, or the general text when the list gave
    // none.
    if (out->Get() == INVALID_SOCKET) return nullptr;
    return out;
}

std::filesystem::path MeterDevicePath(const TMeterEndpoint& target) {
    // ComNumber 12 gives \\.\COM12. The prefix is needed from COM10 on, where the bare name does
    // not open the device.
    return target.ComNumber ? std::filesystem::path(L"\\\\.\\COM" + std::to_wstring(target.ComNumber))
                            : rqplatform::PathFromText(target.Device);
}

}  // namespace rqmeter
