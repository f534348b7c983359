// The transports of the simulator on Windows: UDP datagrams on Winsock and
// the emulated cards as message-mode named pipes \\.\pipe\rq604-<card>
// (where the card drivers look for them), both one Tarnet-2 frame per
// message, and the bench meter's SCPI lines on TCP (SimMeter.h). Each
// thread waits on its endpoint's events and on a stop event. A COM line
// cannot be made here: no program can create a COM port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Deadline.h"
#include "LoopbackAddress.h"
#include "SimTransport.h"
#include "Sockets.h"
#include "SystemError.h"

namespace rqsim {

struct TStopSignal {
    HANDLE Event = nullptr;  // manual reset: once set, every wait sees it
};

// ---- Transport ----------------------------------------------------------------

TTransport::TTransport(TSimulator& sim) : Sim(sim), StopSignal(std::make_unique<TStopSignal>()) {}

TTransport::~TTransport() {
    if (StopSignal->Event) ::CloseHandle(StopSignal->Event);
}

void TTransport::Start() {
    if (!StopSignal->Event) StopSignal->Event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!StopSignal->Event) throw std::runtime_error("CreateEvent failed");
    ::ResetEvent(StopSignal->Event);
    Thread = std::thread([this] { Serve(*StopSignal); });
}

void TTransport::Stop() {
    if (Thread.joinable()) {
        ::SetEvent(StopSignal->Event);
        Thread.join();
    }
    Close();
}

bool TTransport::Pause(int ms) {
    return rqio::WaitSignalled(reinterpret_cast<rqio::TNativeHandle>(StopSignal->Event),
                               rqio::TClock::now() + std::chrono::milliseconds(ms)) == 0;
}

namespace {

[[noreturn]] void Fail(const std::string& what, DWORD code) {
    throw std::runtime_error(what + ": " + rqio::SystemErrorText(static_cast<int>(code)));
}

// Winsock, started once for the process (Sockets.h).
void StartWinsock() {
    if (const int rc = rqio::StartSockets(); rc != 0) Fail("WSAStartup", static_cast<DWORD>(rc));
}

// ---- UDP ------------------------------------------------------------------------

class TUdpTransport : public TTransport {
public:
    TUdpTransport(TSimulator& sim, std::string host, std::uint16_t port)
        : TTransport(sim), Host(std::move(host)), Port(port) {}
    ~TUdpTransport() override { Close(); }

    void Open() override {
        StartWinsock();
        sockaddr_storage ss{};
        int len = LoopbackAddress(Host, Port, ss);
        Sock = ::socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP);
        if (Sock == INVALID_SOCKET) Fail("UDP socket", static_cast<DWORD>(::WSAGetLastError()));
        // Another program's socket on the same port is refused, as on Linux.
        BOOL exclusive = TRUE;
        ::setsockopt(Sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        if (::bind(Sock, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            Fail("UDP bind " + Host, static_cast<DWORD>(::WSAGetLastError()));
        if (::getsockname(Sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
            Fail("UDP getsockname", static_cast<DWORD>(::WSAGetLastError()));
        Port = PortOf(ss);
        Ready = ::WSACreateEvent();
        if (Ready == WSA_INVALID_EVENT || ::WSAEventSelect(Sock, Ready, FD_READ) != 0)
            Fail("UDP event", static_cast<DWORD>(::WSAGetLastError()));
    }

    std::uint16_t BoundPort() const override { return Port; }
    std::string Describe() const override { return "udp=" + std::to_string(Port); }

protected:
    void Serve(TStopSignal& stop) override {
        std::array<char, 2048> buf{};
        const HANDLE events[2] = {stop.Event, Ready};
        for (;;) {
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            ::WSAResetEvent(Ready);
            // The socket is non-blocking (WSAEventSelect): everything there is
            // read until it would block.
            for (;;) {
                sockaddr_storage from{};
                int fromLen = sizeof from;
                const int n = ::recvfrom(Sock, buf.data(), static_cast<int>(buf.size()), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n == SOCKET_ERROR) {
                    // A refused earlier answer (the asker went away) is
                    // reported here as WSAECONNRESET: nothing to do.
                    if (::WSAGetLastError() == WSAECONNRESET) continue;
                    break;
                }
                if (n <= 0) continue;
                const auto out =
                    AnswerFrame({reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(n)});
                if (!out.empty())
                    ::sendto(Sock, reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    }
    void Close() override {
        if (Sock != INVALID_SOCKET) ::closesocket(Sock);
        Sock = INVALID_SOCKET;
        if (Ready != WSA_INVALID_EVENT) ::WSACloseEvent(Ready);
        Ready = WSA_INVALID_EVENT;
    }

private:
    std::string Host;
    std::uint16_t Port;
    SOCKET Sock = INVALID_SOCKET;
    WSAEVENT Ready = WSA_INVALID_EVENT;
};

// ---- Emulated cards -------------------------------------------------------------

// The pipe of a card socket name: "KX-3380.sock" -> \\.\pipe\rq604-KX-3380.
std::wstring PipeName(const std::filesystem::path& socketPath) {
    const std::string stem = socketPath.stem().string();  // ASCII names
    return L"\\\\.\\pipe\\rq604-" + std::wstring(stem.begin(), stem.end());
}

// One instance of the pipe: waiting for a client, then reading its requests.
struct TPipeInstance {
    HANDLE Pipe = INVALID_HANDLE_VALUE;
    HANDLE Event = nullptr;  // of the pending connect or read
    OVERLAPPED Ov{};
    bool Pending = false;  // a connect or read is under way
    bool Connected = false;
    std::array<std::uint8_t, 2048> Buf{};

    ~TPipeInstance() {
        if (Pipe != INVALID_HANDLE_VALUE) {
            if (Pending) {
                // The connect may have been started by another thread.
                ::CancelIoEx(Pipe, &Ov);
                DWORD n = 0;
                ::GetOverlappedResult(Pipe, &Ov, &n, TRUE);
            }
            ::CloseHandle(Pipe);
        }
        if (Event) ::CloseHandle(Event);
    }
};

class TCardTransport : public TTransport {
public:
    TCardTransport(TSimulator& sim, const std::filesystem::path& socketPath)
        : TTransport(sim), Name(PipeName(socketPath)), Shown("\\\\.\\pipe\\rq604-" + socketPath.stem().string()) {}
    ~TCardTransport() override { Close(); }

    void Open() override {
        // A pipe of this name served by another process is refused (wine
        // does not refuse a first instance when one exists: asked here).
        const HANDLE probe =
            ::CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE || ::GetLastError() == ERROR_PIPE_BUSY) {
            if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
            throw std::runtime_error("card pipe in use: " + Shown);
        }
        // Listening before the simulator reports it ready: a client that
        // comes at once finds the pipe connected (wine refuses a client's
        // requests on an instance nobody waits on yet).
        First = NewInstance(true);
        if (!Listen(*First)) Fail("card pipe " + Shown, ::GetLastError());
    }

    std::string Describe() const override { return "card=" + Shown; }

protected:
    void Serve(TStopSignal& stop) override {
        std::vector<std::unique_ptr<TPipeInstance>> instances;
        instances.push_back(std::move(First));
        for (;;) {
            std::vector<HANDLE> events{stop.Event};
            for (const auto& i : instances) events.push_back(i->Event);
            const DWORD w = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
            if (w < WAIT_OBJECT_0 + 1 || w >= WAIT_OBJECT_0 + events.size()) return;
            TPipeInstance& inst = *instances[w - WAIT_OBJECT_0 - 1];
            DWORD n = 0;
            const bool ok = ::GetOverlappedResult(inst.Pipe, &inst.Ov, &n, FALSE);
            inst.Pending = false;
            const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            bool keep = true;
            if (!inst.Connected) {
                // A client came: it is read from, and a new instance waits for the next.
                keep = ok;
                inst.Connected = ok;
                if (ok && instances.size() < MAXIMUM_WAIT_OBJECTS - 1) {
                    try {
                        auto next = NewInstance(false);
                        if (Listen(*next)) instances.push_back(std::move(next));
                    } catch (const std::runtime_error&) {
                    }
                }
            } else if (ok) {
                const auto out = AnswerFrame({inst.Buf.data(), n});
                if (!out.empty()) keep = Write(inst, out);
            } else if (error == ERROR_MORE_DATA) {
                // Longer than any request: no frame; the rest is read and dropped.
            } else {
                keep = false;  // the client closed its end
            }
            if (keep) keep = Read(inst);
            if (!keep) {
                const bool wasListening = !inst.Connected;
                std::erase_if(instances, [&](const auto& p) { return p.get() == &inst; });
                if (wasListening || instances.empty()) {
                    try {
                        auto next = NewInstance(false);
                        if (Listen(*next)) instances.push_back(std::move(next));
                    } catch (const std::runtime_error&) {
                    }
                }
                if (instances.empty()) return;
            }
        }
    }
    void Close() override { First.reset(); }

private:
    std::unique_ptr<TPipeInstance> NewInstance(bool first) {
        auto inst = std::make_unique<TPipeInstance>();
        inst->Event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!inst->Event) Fail("CreateEvent", ::GetLastError());
        inst->Pipe = ::CreateNamedPipeW(
            Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, 2048, 2048, 0, nullptr);
        if (inst->Pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)
                throw std::runtime_error("card pipe in use: " + Shown);
            Fail("card pipe " + Shown, error);
        }
        return inst;
    }

    // Waits for a client on the instance; false when that cannot start.
    static bool Listen(TPipeInstance& inst) {
        inst.Ov = OVERLAPPED{};
        inst.Ov.hEvent = inst.Event;
        ::ResetEvent(inst.Event);
        if (::ConnectNamedPipe(inst.Pipe, &inst.Ov)) {
            inst.Pending = true;
            return true;
        }
        switch (::GetLastError()) {
            case ERROR_IO_PENDING: inst.Pending = true; return true;
            case ERROR_PIPE_CONNECTED:  // came between creation and the call
                ::SetEvent(inst.Event);
                return true;
            default: return false;
        }
    }

    // Starts the read of the next request; false when the client is gone.
    static bool Read(TPipeInstance& inst) {
        inst.Ov = OVERLAPPED{};
        inst.Ov.hEvent = inst.Event;
        ::ResetEvent(inst.Event);
        DWORD n = 0;
        inst.Pending = ::ReadFile(inst.Pipe, inst.Buf.data(), static_cast<DWORD>(inst.Buf.size()), &n, &inst.Ov) ||
                       ::GetLastError() == ERROR_IO_PENDING || ::GetLastError() == ERROR_MORE_DATA;
        return inst.Pending;
    }

    // One answer message; false when the client is gone.
    static bool Write(TPipeInstance& inst, const std::vector<std::uint8_t>& out) {
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!ov.hEvent) return false;
        DWORD n = 0;
        bool ok = ::WriteFile(inst.Pipe, out.data(), static_cast<DWORD>(out.size()), &n, &ov) ||
                  ::GetLastError() == ERROR_IO_PENDING;
        // The pipe's buffer takes a frame at once; a client that reads
        // nothing does not hold the card for long.
        if (ok) {
            if (rqio::WaitSignalled(reinterpret_cast<rqio::TNativeHandle>(ov.hEvent),
                                    rqio::TClock::now() + std::chrono::seconds(1)) != 1)
                ::CancelIo(inst.Pipe);
            ok = ::GetOverlappedResult(inst.Pipe, &ov, &n, TRUE) && n == out.size();
        }
        ::CloseHandle(ov.hEvent);
        return ok;
    }

    std::wstring Name;
    std::string Shown;
    std::unique_ptr<TPipeInstance> First;
};

// ---- The bench meter: TCP on loopback -------------------------------------------

// One event for the listening socket and every client: when it is set, each
// is read until it would block.
class TMeterTcpTransport : public TTransport {
public:
    TMeterTcpTransport(TSimulator& sim, std::string host, std::uint16_t port)
        : TTransport(sim), Host(std::move(host)), Port(port) {}
    ~TMeterTcpTransport() override { Close(); }

    void Open() override {
        StartWinsock();
        sockaddr_storage ss{};
        int len = LoopbackAddress(Host, Port, ss, TServed::Meter);
        Listener = ::socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (Listener == INVALID_SOCKET) Fail("meter socket", static_cast<DWORD>(::WSAGetLastError()));
        BOOL exclusive = TRUE;
        ::setsockopt(Listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            Fail("meter bind " + Host, static_cast<DWORD>(::WSAGetLastError()));
        if (::listen(Listener, 4) != 0) Fail("meter listen", static_cast<DWORD>(::WSAGetLastError()));
        if (::getsockname(Listener, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
            Fail("meter getsockname", static_cast<DWORD>(::WSAGetLastError()));
        Port = PortOf(ss);
        Ready = ::WSACreateEvent();
        if (Ready == WSA_INVALID_EVENT || ::WSAEventSelect(Listener, Ready, FD_ACCEPT) != 0)
            Fail("meter event", static_cast<DWORD>(::WSAGetLastError()));
    }

    std::uint16_t BoundPort() const override { return Port; }
    std::string Describe() const override { return MeterTcpEndpoint(Host, Port); }

protected:
    void Serve(TStopSignal& stop) override {
        std::array<char, 512> buf{};
        const HANDLE events[2] = {stop.Event, Ready};
        for (;;) {
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            ::WSAResetEvent(Ready);
            for (;;) {
                const SOCKET c = ::accept(Listener, nullptr, nullptr);
                if (c == INVALID_SOCKET) break;
                // The accepted socket inherits the listener's selection; its own replaces it.
                ::WSAEventSelect(c, Ready, FD_READ | FD_CLOSE);
                Clients.push_back({c, {}});
            }
            for (auto& client : Clients) {
                for (;;) {
                    const int n = ::recv(client.Sock, buf.data(), static_cast<int>(buf.size()), 0);
                    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) break;
                    if (n <= 0) {
                        ::closesocket(client.Sock);
                        client.Sock = INVALID_SOCKET;
                        break;
                    }
                    const std::string out =
                        Sim.Meter()->Receive(client.Line, {buf.data(), static_cast<std::size_t>(n)});
                    if (!out.empty()) ::send(client.Sock, out.data(), static_cast<int>(out.size()), 0);
                }
            }
            std::erase_if(Clients, [](const TClient& c) { return c.Sock == INVALID_SOCKET; });
        }
    }
    void Close() override {
        for (auto& c : Clients) ::closesocket(c.Sock);
        Clients.clear();
        if (Listener != INVALID_SOCKET) ::closesocket(Listener);
        Listener = INVALID_SOCKET;
        if (Ready != WSA_INVALID_EVENT) ::WSACloseEvent(Ready);
        Ready = WSA_INVALID_EVENT;
    }

private:
    struct TClient {
        SOCKET Sock;
        std::string Line;  // received after the last line end
    };
    std::string Host;
    std::uint16_t Port;
    SOCKET Listener = INVALID_SOCKET;
    WSAEVENT Ready = WSA_INVALID_EVENT;
    std::vector<TClient> Clients;
};

}  // namespace

std::unique_ptr<TTransport> NewUdpTransport(TSimulator& sim, const std::string& host, std::uint16_t port) {
    return std::make_unique<TUdpTransport>(sim, host, port);
}

std::unique_ptr<TTransport> NewSerialTransport(TSimulator&, const TSerialPortOptions& options,
                                               const std::filesystem::path&) {
    throw std::runtime_error("COM" + std::to_string(options.Com) +
                             ": the simulator cannot make a COM port on Windows (the Linux simulator serves COM "
                             "lines on a pty)");
}

std::unique_ptr<TTransport> NewCardTransport(TSimulator& sim, const std::filesystem::path& socketPath) {
    return std::make_unique<TCardTransport>(sim, socketPath);
}

std::unique_ptr<TTransport> NewMeterTcpTransport(TSimulator& sim, const std::string& host, std::uint16_t port) {
    return std::make_unique<TMeterTcpTransport>(sim, host, port);
}

std::unique_ptr<TTransport> NewMeterSerialTransport(TSimulator&, const std::filesystem::path& link) {
    throw std::runtime_error(link.filename().string() +
                             " (meter): the simulator cannot make a COM port on Windows (the Linux simulator serves "
                             "its meter on a pty)");
}

}  // namespace rqsim
