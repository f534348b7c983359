// A bench meter's stream on Windows: a Winsock TCP socket (a connect that
// waits with select) and a COM port through the communications calls. COM
// port n is the system's \\.\COMn; a device is its path as given.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "MeterPort.h"
#include "Platform.h"

namespace rqmeter {

namespace {

// Milliseconds until the deadline, at least 0.
DWORD MsUntil(TClock::time_point deadline) {
    // Rounded up because TComPort takes 0 as the deadline passed: 0.4 ms left gives 1, not an
    // early time-out. The upper clamp keeps the value far below MAXDWORD, which has a special
    // meaning in the COM time-outs.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 1 << 30));
}

std::string SystemText(DWORD error) { return "systémová chyba " + std::to_string(error); }

// Winsock is started for each connection and ended with it (the calls count).
class TWinsock {
public:
    TWinsock() {
        WSADATA data{};
        Started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~TWinsock() {
        // Only a successful start may be balanced by a cleanup; another one would take away a
        // start that belongs to a different connection.
        if (Started) ::WSACleanup();
    }
    TWinsock(const TWinsock&) = delete;
    TWinsock& operator=(const TWinsock&) = delete;
    bool Ok() const { return Started; }

private:
    bool Started = false;
};

// select on one socket until the deadline: 1 ready, 0 at the deadline, -1
// on failure.
int WaitSocket(SOCKET s, bool forWrite, TClock::time_point deadline) {
    // Winsock reports a failed non-blocking connect in the exception set and not in the write set,
    // so the socket is put in both; without the second set a refused connection would look like a
    // time-out.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    const DWORD ms = MsUntil(deadline);
    // Split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    // Winsock ignores the first argument, which on POSIX systems is the highest descriptor plus
    // one.
    const int n = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &tv);
    if (n < 0) return -1;
    if (n == 0) return 0;
    return FD_ISSET(s, &failed) ? -1 : 1;
}

// Holds a socket together with the Winsock start it depends on. It can exist without a socket,
// which lets OpenTcpPort start Winsock first, look up the host and then hand in sockets with Take.
// INVALID_SOCKET marks the empty state, and the destructor closes anything else.
class TSocketPort final : public TMeterPort {
public:
    explicit TSocketPort(SOCKET s) : Socket(s) {}
    ~TSocketPort() override {
        if (Socket != INVALID_SOCKET) ::closesocket(Socket);
    }
    TSocketPort(const TSocketPort&) = delete;
    TSocketPort& operator=(const TSocketPort&) = delete;

    bool Started() const { return Winsock.Ok(); }
    SOCKET Get() const { return Socket; }
    // Only replaces the handle: the caller must have closed the previous socket, or none may have
    // been set.
    void Take(SOCKET s) { Socket = s; }

    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        while (!bytes.empty()) {
            const int ready = WaitSocket(Socket, true, deadline);
            if (ready < 0) return SystemText(::WSAGetLastError());
            if (ready == 0) return "čas vypršel";
            const int n = ::send(Socket, bytes.data(), static_cast<int>(bytes.size()), 0);
            if (n == SOCKET_ERROR) {
                const int error = ::WSAGetLastError();
                // The socket is non-blocking, so send may still find no room after select; the
                // loop then waits again under the same deadline.
                if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
                return SystemText(error);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Returns after the first chunk, at most 512 bytes, appended to into; putting lines together
    // is left to the caller.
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
            // A reset by the other side counts as a closed connection, not as a system failure, so
            // the caller reports both endings alike.
            if (error == WSAECONNRESET) return TReadResult::Closed;
            reason = SystemText(error);
            return TReadResult::Failed;
        }
    }

private:
    TWinsock Winsock;  // started before the socket is made, ended after it is closed
    SOCKET Socket;
};

// Owns a COM handle opened for synchronous calls. There is nothing to poll, so the deadline is
// kept by the port's time-outs. SetCommTimeouts replaces the whole set, which is why Write and
// Read each set their own before every transfer.
class TComPort final : public TMeterPort {
public:
    explicit TComPort(HANDLE h) : Handle(h) {}
    ~TComPort() override { ::CloseHandle(Handle); }
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        while (!bytes.empty()) {
            const DWORD ms = MsUntil(deadline);
            // Must be caught before the time-outs are set, because a write constant of 0 means no
            // time limit at all.
            if (ms == 0) return "čas vypršel";
            COMMTIMEOUTS t{};
            t.WriteTotalTimeoutConstant = ms;
            if (!::SetCommTimeouts(Handle, &t)) return SystemText(::GetLastError());
            DWORD n = 0;
            // A write that runs into its time-out still returns success, with n below the size.
            // The rest goes round again and then ends at the check for 0 ms.
            if (!::WriteFile(Handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
                return SystemText(::GetLastError());
            bytes.remove_prefix(n);
        }
        return {};
    }

    TReadResult Read(std::string& into, TClock::time_point deadline, std::string& reason) override {
        const DWORD ms = MsUntil(deadline);
        // The special combination below needs a constant above 0, so a passed deadline is answered
        // here.
        if (ms == 0) return TReadResult::Timeout;
        // MAXDWORD, MAXDWORD, n: return at once with what is there, else wait
        // up to n ms for the first byte.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = ms;
        char buf[512];
        DWORD n = 0;
        if (!::SetCommTimeouts(Handle, &t) || !::ReadFile(Handle, buf, sizeof buf, &n, nullptr)) {
            reason = SystemText(::GetLastError());
            return TReadResult::Failed;
        }
        // Success with no bytes is how ReadFile reports that the time ran out.
        if (n == 0) return TReadResult::Timeout;
        into.append(buf, n);
        return TReadResult::Data;
    }

private:
    HANDLE Handle;
};

}  // namespace

std::unique_ptr<TMeterPort> OpenTcpPort(const std::string& host, std::uint16_t port, TClock::time_point deadline,
                                        std::string& reason) {
    // Made before anything else because its Winsock member has to be running for getaddrinfo. A
    // return of nullptr destroys it and so ends Winsock again.
    auto out = std::make_unique<TSocketPort>(INVALID_SOCKET);
    if (!out->Started()) {
        reason = "Winsock nelze spustit";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        // On Windows getaddrinfo returns a Winsock error code, so the number can be shown like any
        // other system error.
        reason = "adresa nenalezena (" + SystemText(static_cast<DWORD>(rc)) + ")";
        return nullptr;
    }
    reason = "spojení nenavázáno";
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            reason = SystemText(::WSAGetLastError());
            continue;
        }
        // The port takes the socket before the connect is known to succeed. Each failing path
        // below therefore closes it and puts INVALID_SOCKET back; leaving that out would close the
        // same handle twice.
        out->Take(s);
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        const BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        // A break leaves the connected socket in out, and that is the only mark of success the
        // code after the loop looks at.
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            reason = SystemText(error);
            ::closesocket(s);
            out->Take(INVALID_SOCKET);
            continue;
        }
        // WSAEWOULDBLOCK is the normal start of a non-blocking connect. The wait runs to the
        // deadline shared by all addresses.
        const int ready = WaitSocket(s, true, deadline);
        if (ready == 1) break;
        reason = ready == 0 ? "spojení nenavázáno do vypršení času" : "spojení odmítnuto";
        ::closesocket(s);
        out->Take(INVALID_SOCKET);
    }
    ::freeaddrinfo(found);
    // Empty when the list ran out without a connection; reason then holds the last attempt's
    // error.
    if (out->Get() == INVALID_SOCKET) return nullptr;
    return out;
}

std::unique_ptr<TMeterPort> OpenSerialPort(const TMeterEndpoint& target, std::string& reason) {
    const std::filesystem::path path = target.ComNumber
                                           ? std::filesystem::path(L"\\\\.\\COM" + std::to_wstring(target.ComNumber))
                                           : rqplatform::PathFromText(target.Device);
    // Share mode 0 opens the port for this program alone, so a port already open elsewhere fails
    // with ERROR_ACCESS_DENIED, which the message below words as in use by another program.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "zařízení neexistuje"
                 : error == ERROR_ACCESS_DENIED                                 ? "port používá jiný program"
                                                                                : SystemText(error);
        return nullptr;
    }
    // Takes over the handle, so the failing returns below close it.
    auto out = std::make_unique<TComPort>(h);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Reads the present state first, so fields not set below keep the driver's values instead of
    // zeros.
    if (!::GetCommState(h, &dcb)) {
        reason = SystemText(::GetLastError());
        return nullptr;
    }
    dcb.BaudRate = target.Baud;
    dcb.ByteSize = 8;
    dcb.fBinary = TRUE;
    // Parity checking goes with the parity kind: on for even and odd, off for none.
    dcb.fParity = target.Parity != TMeterParity::None;
    dcb.Parity = target.Parity == TMeterParity::Even  ? EVENPARITY
                 : target.Parity == TMeterParity::Odd ? ODDPARITY
                                                      : NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Handshakes are off in both directions, so the output does not wait for CTS, DSR or XON. DTR
    // and RTS are simply held on.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // The speed was passed on as a plain number without a table, so a rate or format the driver
    // refuses shows up here.
    if (!::SetCommState(h, &dcb)) {
        reason = SystemText(::GetLastError());
        return nullptr;
    }
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return out;
}

}  // namespace rqmeter
