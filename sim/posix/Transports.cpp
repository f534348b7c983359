// The transports of the simulator on POSIX systems: UDP datagrams, emulated
// cards on Unix SOCK_SEQPACKET sockets (both one Tarnet-2 frame per message)
// and a pty linked as COM<n>, whose byte stream SerialLine.h reads as
// Tarnet-2 or Modbus RTU; the bench meter's SCPI lines on a TCP socket or a
// pty (SimMeter.h). Each thread waits on its endpoint and on a stop pipe
// (Deadline.h); the line of a pty is set and read with SerialPort.h.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Deadline.h"
#include "LineTiming.h"
#include "LoopbackAddress.h"
#include "SerialLine.h"
#include "SerialPort.h"
#include "SimTransport.h"
#include "SystemError.h"

namespace rqsim {

struct TStopSignal {
    int Pipe[2] = {-1, -1};
};

// ---- Transport ----------------------------------------------------------------

TTransport::TTransport(TSimulator& sim) : Sim(sim), StopSignal(std::make_unique<TStopSignal>()) {}

TTransport::~TTransport() {
    for (int fd : StopSignal->Pipe)
        if (fd >= 0) ::close(fd);
}

void TTransport::Start() {
    if (::pipe2(StopSignal->Pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    Thread = std::thread([this] { Serve(*StopSignal); });
}

void TTransport::Stop() {
    if (Thread.joinable()) {
        const char c = 'x';
        [[maybe_unused]] auto n = ::write(StopSignal->Pipe[1], &c, 1);
        Thread.join();
    }
    Close();
}

bool TTransport::Pause(int ms) {
    return rqio::WaitSignalled(StopSignal->Pipe[0], rqio::TClock::now() + std::chrono::milliseconds(ms)) == 0;
}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + rqio::SystemErrorText(rqio::LastSystemError()));
}

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : Descriptor(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& o) noexcept : Descriptor(o.Descriptor) { o.Descriptor = -1; }
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            Reset();
            Descriptor = o.Descriptor;
            o.Descriptor = -1;
        }
        return *this;
    }
    int Get() const { return Descriptor; }
    void Reset() {
        if (Descriptor >= 0) ::close(Descriptor);
        Descriptor = -1;
    }

private:
    int Descriptor = -1;
};

// Waits for fd or the stop pipe until a deadline (none: no time limit);
// returns false when stopping. What is ready of fd is left in *ready
// (rqio::TReady bits, 0 when the deadline passed).
bool WaitUntil(int fd, int stopFd, std::optional<Clock::time_point> deadline, unsigned* ready) {
    rqio::TWaitItem items[2] = {{stopFd}, {fd}};
    const int n = rqio::WaitAny(items, deadline);
    *ready = n > 0 ? items[1].Ready : 0;
    return !(n > 0 && items[0].Ready);
}

// The accept loop of a listening socket: waits on the stop pipe, the listener
// and every client until stopping. A new client is accepted with a state of
// its own (TState); what a client sends goes to answer(state, bytes), and what
// that returns is sent back to it. A client whose end closed is dropped.
template <class TState, class TAnswer>
void ServeClients(int stopFd, int listenFd, TAnswer answer) {
    struct TClient {
        TFd Fd;
        TState State{};
    };
    std::vector<TClient> clients;
    std::array<std::uint8_t, 2048> buf{};
    for (;;) {
        std::vector<rqio::TWaitItem> items{{stopFd}, {listenFd}};
        for (const auto& c : clients) items.push_back({c.Fd.Get()});
        if (rqio::WaitAny(items, std::nullopt) < 0) return;
        if (items[0].Ready) return;
        if (items[1].Ready & rqio::ReadyRead) {
            const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back({TFd(c)});
        }
        std::vector<int> gone;
        for (std::size_t i = 2; i < items.size(); ++i) {
            if (!items[i].Ready) continue;
            const int fd = static_cast<int>(items[i].Handle);
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                gone.push_back(fd);
                continue;
            }
            const auto out =
                answer(clients[i - 2].State, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
            if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        std::erase_if(clients,
                      [&](const TClient& c) { return std::find(gone.begin(), gone.end(), c.Fd.Get()) != gone.end(); });
    }
}

// ---- UDP ------------------------------------------------------------------------

class TUdpTransport : public TTransport {
public:
    TUdpTransport(TSimulator& sim, std::string host, std::uint16_t port)
        : TTransport(sim), Host(std::move(host)), Port(port) {}

    void Open() override {
        sockaddr_storage ss{};
        socklen_t len = LoopbackAddress(Host, Port, ss);
        Sock = TFd(::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (Sock.Get() < 0) Fail("UDP socket");
        if (::bind(Sock.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) Fail("UDP bind " + Host);
        if (::getsockname(Sock.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) Fail("UDP getsockname");
        Port = PortOf(ss);
    }

    std::uint16_t BoundPort() const override { return Port; }
    std::string Describe() const override { return "udp=" + std::to_string(Port); }

protected:
    void Serve(TStopSignal& stop) override {
        std::array<std::uint8_t, 2048> buf{};
        unsigned ready = 0;
        while (WaitUntil(Sock.Get(), stop.Pipe[0], std::nullopt, &ready)) {
            if (!(ready & rqio::ReadyRead)) continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(Sock.Get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            const auto out = AnswerFrame({buf.data(), static_cast<std::size_t>(n)});
            if (!out.empty())
                ::sendto(Sock.Get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }
    void Close() override { Sock.Reset(); }

private:
    std::string Host;
    std::uint16_t Port;
    TFd Sock;
};

// ---- Emulated cards ---------------------------------------------------------------

class TCardTransport : public TTransport {
public:
    TCardTransport(TSimulator& sim, std::filesystem::path path) : TTransport(sim), Path(std::move(path)) {}
    ~TCardTransport() override { Close(); }

    void Open() override {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string p = Path.string();
        if (p.size() >= sizeof sa.sun_path) throw std::runtime_error("card socket path too long: " + p);
        std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
        std::error_code ec;
        if (std::filesystem::is_socket(Path, ec)) {
            // A socket left by a process that ended is removed; a live one is in use.
            TFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
            if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
                throw std::runtime_error("card socket in use: " + p);
            std::filesystem::remove(Path, ec);
        }
        Listener = TFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (Listener.Get() < 0) Fail("card socket");
        if (::bind(Listener.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) Fail("card bind " + p);
        Created = true;
        if (::listen(Listener.Get(), 8) != 0) Fail("card listen " + p);
    }

    std::string Describe() const override { return "card=" + Path.string(); }

protected:
    void Serve(TStopSignal& stop) override {
        struct TNoState {};
        ServeClients<TNoState>(stop.Pipe[0], Listener.Get(), [this](TNoState&, std::span<const std::uint8_t> request) {
            return AnswerFrame(request);
        });
    }
    void Close() override {
        Listener.Reset();
        if (Created) {
            std::error_code ec;
            std::filesystem::remove(Path, ec);
            Created = false;
        }
    }

private:
    std::filesystem::path Path;
    TFd Listener;
    bool Created = false;
};

// ---- Serial line on a pty ------------------------------------------------------------

// A pty linked as <dir>/COM<n>: the master is the simulator's end, the
// slave is held open so that the master stays readable between the other
// end's openings (no hang-up). A stale link (its pty gone) is replaced; a
// live one or anything else of that name is left alone.
class TLinkedPty {
public:
    ~TLinkedPty() { Close(); }

    void Open(const std::filesystem::path& link) {
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
            // A link whose pty is gone was left by a process that ended.
            if (std::filesystem::exists(link, ec)) throw std::runtime_error("COM link in use: " + link.string());
            std::filesystem::remove(link, ec);
        } else if (std::filesystem::exists(std::filesystem::symlink_status(link, ec))) {
            throw std::runtime_error("not a COM link, left alone: " + link.string());
        }
        MasterFd = TFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (MasterFd.Get() < 0) Fail("posix_openpt");
        if (::grantpt(MasterFd.Get()) != 0 || ::unlockpt(MasterFd.Get()) != 0) Fail("pty unlock");
        const char* name = ::ptsname(MasterFd.Get());
        if (!name) Fail("ptsname");
        // Raw, so nothing is echoed.
        SlaveFd = TFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (SlaveFd.Get() < 0) Fail(std::string("open ") + name);
        (void)rqio::SetLine(SlaveFd.Get(), {rqproto::DefaultBaud});
        std::filesystem::create_symlink(name, link, ec);
        if (ec) throw std::runtime_error("cannot link " + link.string() + ": " + ec.message());
        Link = link;
    }

    int Master() const { return MasterFd.Get(); }

    // Nobody listening loses the bytes, as on a line.
    void WriteAll(std::span<const std::uint8_t> bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t n = bytes.size();
        while (n > 0) {
            const ssize_t w = ::write(MasterFd.Get(), p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    void Close() {
        if (!Link.empty()) {
            std::error_code ec;
            std::filesystem::remove(Link, ec);
            Link.clear();
        }
        SlaveFd.Reset();
        MasterFd.Reset();
    }

private:
    std::filesystem::path Link;  // made by Open, removed by Close
    TFd MasterFd;
    TFd SlaveFd;
};

class TSerialTransport : public TTransport {
public:
    TSerialTransport(TSimulator& sim, TSerialPortOptions options, std::filesystem::path link)
        : TTransport(sim), Options(options), Link(std::move(link)) {}
    ~TSerialTransport() override { Close(); }

    void Open() override { Pty.Open(Link); }

    std::string Describe() const override { return "com" + std::to_string(Options.Com) + "=" + Link.string(); }

protected:
    void Serve(TStopSignal& stop) override {
        // A paced line keeps a module's and a UART's timing, which never wait
        // for the processor behind other work: where the system allows, this
        // thread runs at real-time priority (it sleeps between characters).
        if (Options.Pace) {
            sched_param sp{};
            sp.sched_priority = 10;
            (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &sp);
        }
        TSerialLine line(
            Sim, Options,
            {[this] { return LineBaud(); }, [this](int ms) { return Pause(ms); },
             [this](std::span<const std::uint8_t> bytes) { Pty.WriteAll(bytes); }, [this] { return LineParity(); }});
        std::array<std::uint8_t, 512> buf{};
        for (;;) {
            unsigned ready = 0;
            if (!WaitUntil(Pty.Master(), stop.Pipe[0], line.Deadline(), &ready)) return;
            std::span<const std::uint8_t> read;
            if ((ready & (rqio::ReadyHangUp | rqio::ReadyError)) && !(ready & rqio::ReadyRead)) {
                if (!Pause(10)) return;
            } else if (ready & rqio::ReadyRead) {
                const ssize_t n = ::read(Pty.Master(), buf.data(), buf.size());
                if (n > 0) read = {buf.data(), static_cast<std::size_t>(n)};
            }
            if (!line.Receive(read, Clock::now())) return;
        }
    }

    // The line speed the other end set on the pty, 0 when not one of the nine.
    std::uint32_t LineBaud() const {
        const std::uint32_t baud = rqio::LineBaud(Pty.Master());
        return rqproto::IsLineSpeed(baud) ? baud : 0;
    }

    // The parity the other end set on the pty. A Linux pty does not keep
    // the parity flag itself, only PARODD and the stop bits; Modbus pairs
    // no parity with two stop bits, so odd is PARODD, none two stop bits,
    // even neither.
    TLineParity LineParity() const {
        termios t{};
        if (::tcgetattr(Pty.Master(), &t) != 0) return TLineParity::Any;
        if (t.c_cflag & PARODD) return TLineParity::Odd;
        return (t.c_cflag & CSTOPB) ? TLineParity::None : TLineParity::Even;
    }

    void Close() override { Pty.Close(); }

private:
    TSerialPortOptions Options;
    std::filesystem::path Link;
    TLinkedPty Pty;
};

// ---- The bench meter: TCP on loopback, or a pty linked as COM<n> -------------------

class TMeterTcpTransport : public TTransport {
public:
    TMeterTcpTransport(TSimulator& sim, std::string host, std::uint16_t port)
        : TTransport(sim), Host(std::move(host)), Port(port) {}

    void Open() override {
        sockaddr_storage ss{};
        socklen_t len = LoopbackAddress(Host, Port, ss, TServed::Meter);
        Listener = TFd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (Listener.Get() < 0) Fail("meter socket");
        const int one = 1;
        (void)::setsockopt(Listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(Listener.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) Fail("meter bind " + Host);
        if (::listen(Listener.Get(), 4) != 0) Fail("meter listen");
        if (::getsockname(Listener.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) Fail("meter getsockname");
        Port = PortOf(ss);
    }

    std::uint16_t BoundPort() const override { return Port; }
    std::string Describe() const override { return MeterTcpEndpoint(Host, Port); }

protected:
    void Serve(TStopSignal& stop) override {
        // Each client's state: what it sent after its last line end.
        ServeClients<std::string>(
            stop.Pipe[0], Listener.Get(), [this](std::string& line, std::span<const std::uint8_t> bytes) {
                return Sim.Meter()->Receive(line, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            });
    }
    void Close() override { Listener.Reset(); }

private:
    std::string Host;
    std::uint16_t Port;
    TFd Listener;
};

class TMeterSerialTransport : public TTransport {
public:
    TMeterSerialTransport(TSimulator& sim, std::filesystem::path link) : TTransport(sim), Link(std::move(link)) {}
    ~TMeterSerialTransport() override { Close(); }

    void Open() override { Pty.Open(Link); }
    std::string Describe() const override { return MeterSerialEndpoint(Link); }

protected:
    void Serve(TStopSignal& stop) override {
        std::array<char, 512> buf{};
        std::string line;
        for (;;) {
            unsigned ready = 0;
            if (!WaitUntil(Pty.Master(), stop.Pipe[0], std::nullopt, &ready)) return;
            if ((ready & (rqio::ReadyHangUp | rqio::ReadyError)) && !(ready & rqio::ReadyRead)) {
                // Nobody has the line open: a partial line is gone with them.
                line.clear();
                if (!Pause(10)) return;
                continue;
            }
            if (!(ready & rqio::ReadyRead)) continue;
            const ssize_t n = ::read(Pty.Master(), buf.data(), buf.size());
            if (n <= 0) continue;
            const std::string out = Sim.Meter()->Receive(line, {buf.data(), static_cast<std::size_t>(n)});
            Pty.WriteAll({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
        }
    }
    void Close() override { Pty.Close(); }

private:
    std::filesystem::path Link;
    TLinkedPty Pty;
};

}  // namespace

std::unique_ptr<TTransport> NewUdpTransport(TSimulator& sim, const std::string& host, std::uint16_t port) {
    return std::make_unique<TUdpTransport>(sim, host, port);
}

std::unique_ptr<TTransport> NewSerialTransport(TSimulator& sim, const TSerialPortOptions& options,
                                               const std::filesystem::path& link) {
    return std::make_unique<TSerialTransport>(sim, options, link);
}

std::unique_ptr<TTransport> NewCardTransport(TSimulator& sim, const std::filesystem::path& socketPath) {
    return std::make_unique<TCardTransport>(sim, socketPath);
}

std::unique_ptr<TTransport> NewMeterTcpTransport(TSimulator& sim, const std::string& host, std::uint16_t port) {
    return std::make_unique<TMeterTcpTransport>(sim, host, port);
}

std::unique_ptr<TTransport> NewMeterSerialTransport(TSimulator& sim, const std::filesystem::path& link) {
    return std::make_unique<TMeterSerialTransport>(sim, link);
}

}  // namespace rqsim
