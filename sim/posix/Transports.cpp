// The transports of the simulator on POSIX systems: UDP datagrams, emulated
// cards on Unix SOCK_SEQPACKET sockets (both one Tarnet-2 frame per message)
// and a pty linked as COM<n> speaking Tarnet-2 or Modbus RTU as a byte
// stream. Each thread waits with poll() on its endpoint and on a stop pipe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "LoopbackAddress.h"
#include "RtuSlaveReceiver.h"
#include "SimTransport.h"

namespace rqsim {

struct StopSignal {
    int pipe[2] = {-1, -1};
};

// ---- Transport ----------------------------------------------------------------

Transport::Transport(Simulator& sim) : sim_(sim), stop_(std::make_unique<StopSignal>()) {}

Transport::~Transport() {
    for (int fd : stop_->pipe)
        if (fd >= 0) ::close(fd);
}

void Transport::start() {
    if (::pipe2(stop_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(*stop_); });
}

void Transport::stop() {
    if (thread_.joinable()) {
        const char c = 'x';
        [[maybe_unused]] auto n = ::write(stop_->pipe[1], &c, 1);
        thread_.join();
    }
    close();
}

bool Transport::pause(int ms) {
    pollfd p{stop_->pipe[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Waits for fd or the stop pipe; returns false when stopping.
// revents of fd are left in *ready (0 on time-out).
bool waitFor(int fd, int stopFd, int timeoutMs, short* ready) {
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n;
    do {
        n = ::poll(p, 2, timeoutMs);
    } while (n < 0 && errno == EINTR);
    *ready = n > 0 ? p[1].revents : 0;
    return !(n > 0 && p[0].revents);
}

// Waits for fd or the stop pipe until a deadline (none: no time limit);
// returns false when stopping. revents of fd are left in *ready (0 when the
// deadline passed).
bool waitUntil(int fd, int stopFd, std::optional<Clock::time_point> deadline, short* ready) {
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n;
    do {
        timespec ts{};
        if (deadline) {
            const auto left = std::max<Clock::duration>(*deadline - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        n = ::ppoll(p, 2, deadline ? &ts : nullptr, nullptr);
    } while (n < 0 && errno == EINTR);
    *ready = n > 0 ? p[1].revents : 0;
    return !(n > 0 && p[0].revents);
}

// ---- UDP ------------------------------------------------------------------------

class UdpTransport : public Transport {
public:
    UdpTransport(Simulator& sim, std::string host, std::uint16_t port)
        : Transport(sim), host_(std::move(host)), port_(port) {}

    void open() override {
        sockaddr_storage ss{};
        socklen_t len = LoopbackAddress(host_, port_, ss);
        sock_ = Fd(::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock_.get() < 0) fail("UDP socket");
        if (::bind(sock_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) fail("UDP bind " + host_);
        if (::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) fail("UDP getsockname");
        port_ = PortOf(ss);
    }

    std::uint16_t port() const { return port_; }
    std::string describe() const override { return "udp=" + std::to_string(port_); }

protected:
    void serve(StopSignal& stop) override {
        const int stopFd = stop.pipe[0];
        std::array<std::uint8_t, 2048> buf{};
        short ready = 0;
        while (waitFor(sock_.get(), stopFd, -1, &ready)) {
            if (!(ready & POLLIN)) continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(sock_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            auto out =
                AnswerT2Frame(sim_, {buf.data(), static_cast<std::size_t>(n)}, [this](int ms) { return pause(ms); });
            if (!out.empty())
                ::sendto(sock_.get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }
    void close() override { sock_.reset(); }

private:
    std::string host_;
    std::uint16_t port_;
    Fd sock_;
};

// ---- Emulated cards ---------------------------------------------------------------

class CardTransport : public Transport {
public:
    CardTransport(Simulator& sim, std::filesystem::path path) : Transport(sim), path_(std::move(path)) {}
    ~CardTransport() override { close(); }

    void open() override {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string p = path_.string();
        if (p.size() >= sizeof sa.sun_path) throw std::runtime_error("card socket path too long: " + p);
        std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
        std::error_code ec;
        if (std::filesystem::is_socket(path_, ec)) {
            // A socket left by a process that ended is removed; a live one is in use.
            Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
            if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
                throw std::runtime_error("card socket in use: " + p);
            std::filesystem::remove(path_, ec);
        }
        listen_ = Fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (listen_.get() < 0) fail("card socket");
        if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fail("card bind " + p);
        created_ = true;
        if (::listen(listen_.get(), 8) != 0) fail("card listen " + p);
    }

    std::string describe() const override { return "card=" + path_.string(); }

protected:
    void serve(StopSignal& stop) override {
        const int stopFd = stop.pipe[0];
        std::array<std::uint8_t, 2048> buf{};
        for (;;) {
            std::vector<pollfd> p{{stopFd, POLLIN, 0}, {listen_.get(), POLLIN, 0}};
            for (const auto& c : clients_) p.push_back({c.get(), POLLIN, 0});
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[0].revents) return;
            if (p[1].revents & POLLIN) {
                int c = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) clients_.emplace_back(c);
            }
            std::vector<int> gone;
            for (std::size_t i = 2; i < p.size(); ++i) {
                if (!p[i].revents) continue;
                const ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    gone.push_back(p[i].fd);
                    continue;
                }
                auto out = AnswerT2Frame(sim_, {buf.data(), static_cast<std::size_t>(n)},
                                         [this](int ms) { return pause(ms); });
                if (!out.empty()) ::send(p[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
            std::erase_if(clients_,
                          [&](const Fd& c) { return std::find(gone.begin(), gone.end(), c.get()) != gone.end(); });
        }
    }
    void close() override {
        clients_.clear();
        listen_.reset();
        if (created_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            created_ = false;
        }
    }

private:
    std::filesystem::path path_;
    Fd listen_;
    std::vector<Fd> clients_;
    bool created_ = false;
};

// ---- Serial line on a pty ------------------------------------------------------------

std::uint32_t baudOfSpeed(speed_t s) {
    switch (s) {
        case B600: return 600;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

class SerialTransport : public Transport {
public:
    SerialTransport(Simulator& sim, SerialPortOptions options, std::filesystem::path link)
        : Transport(sim), options_(options), link_(std::move(link)) {}
    ~SerialTransport() override { close(); }

    void open() override {
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, ec))) {
            // A link whose pty is gone was left by a process that ended.
            if (std::filesystem::exists(link_, ec)) throw std::runtime_error("COM link in use: " + link_.string());
            std::filesystem::remove(link_, ec);
        } else if (std::filesystem::exists(std::filesystem::symlink_status(link_, ec))) {
            throw std::runtime_error("not a COM link, left alone: " + link_.string());
        }
        master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (master_.get() < 0) fail("posix_openpt");
        if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) fail("pty unlock");
        const char* name = ::ptsname(master_.get());
        if (!name) fail("ptsname");
        // Holding the slave open keeps the master readable between the
        // driver's openings (no hang-up); raw, so nothing is echoed.
        slave_ = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave_.get() < 0) fail(std::string("open ") + name);
        termios t{};
        ::tcgetattr(slave_.get(), &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(slave_.get(), TCSANOW, &t);
        std::filesystem::create_symlink(name, link_, ec);
        if (ec) throw std::runtime_error("cannot link " + link_.string() + ": " + ec.message());
        created_ = true;
    }

    std::string describe() const override { return "com" + std::to_string(options_.com) + "=" + link_.string(); }

protected:
    // 11-bit characters on both protocols (8 data bits, parity or a second stop bit).
    unsigned bitsPerChar() const { return rqproto::MbBitsPerChar; }

    // The line speed the other end set on the pty, 0 when not one of the nine.
    std::uint32_t lineBaud() const {
        termios t{};
        if (::tcgetattr(master_.get(), &t) != 0) return 0;
        return baudOfSpeed(::cfgetospeed(&t));
    }

    void serve(StopSignal& stop) override {
        const int stopFd = stop.pipe[0];
        // A paced line keeps a module's and a UART's timing, which never wait
        // for the processor behind other work: where the system allows, this
        // thread runs at real-time priority (it sleeps between characters).
        if (options_.pace) {
            sched_param sp{};
            sp.sched_priority = 10;
            (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &sp);
        }
        if (options_.protocol == SerialProtocol::Modbus)
            serveModbus(stopFd);
        else
            serveTarnet(stopFd);
    }

    // ---- Tarnet-2: frames found by their start byte and length -------------

    void serveTarnet(int stopFd) {
        rqproto::FrameReceiver rx(rqproto::T2RequestLength);
        std::array<std::uint8_t, 512> buf{};
        Clock::time_point firstByte{};  // arrival of the first byte of what is buffered
        for (;;) {
            // Silence longer than a frame gap ends a broken frame: start over.
            const int idleMs = rx.Buffered() ? 50 : -1;
            short ready = 0;
            if (!waitFor(master_.get(), stopFd, idleMs, &ready)) return;
            if (ready == 0) {
                rx.Reset();
                continue;
            }
            if (ready & (POLLHUP | POLLERR)) {
                if (!pause(10)) return;
                continue;
            }
            const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
            if (n <= 0) continue;
            if (rx.Buffered() == 0) firstByte = Clock::now();
            rx.Push({buf.data(), static_cast<std::size_t>(n)});
            while (auto frame = rx.Next()) {
                std::vector<std::uint8_t> copy(frame->begin(), frame->end());
                if (!answerTarnet(copy, firstByte)) return;
                firstByte = Clock::now();
            }
        }
    }

    // False when stopping.
    bool answerTarnet(const std::vector<std::uint8_t>& frame, Clock::time_point firstByte) {
        const auto t2 = rqproto::DecodeT2Request(frame);
        if (!t2) return true;
        Module* m = sim_.bus().find(t2->Address);
        if (!m) return true;
        const std::uint32_t baud = rqproto::BaudFromSpeedIndex(m->speedCode());
        if (options_.pace) {
            // At another speed the module hears only noise.
            const std::uint32_t line = lineBaud();
            if (line != 0 && line != baud) return true;
            // The request takes its time on the line.
            if (!sleepUntil(firstByte +
                            std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), baud, bitsPerChar()))))
                return false;
        }
        auto reply = sim_.serve(rqproto::T2RequestBytes(*t2));
        if (!reply) return true;
        if (int ms = sim_.faults().delayMs(); ms > 0 && !pause(ms)) return false;
        const auto e =
            rqproto::EncodeT2Answer({reply->address, reply->command, reply->answer.status, reply->answer.data});
        std::vector<std::uint8_t> out(e.begin(), e.end());
        sim_.faults().corrupt(out);
        return send(out, baud);
    }

    // ---- Modbus RTU: frames found as a slave on the line finds them ---------

    // The line's timing: the speed the other end set on the pty, or the first
    // module's speed when it is none of the nine.
    RtuSlaveReceiver::Line line() const {
        std::uint32_t baud = lineBaud();
        if (baud == 0) baud = rqproto::BaudFromSpeedIndex(sim_.bus().at(0).speedCode());
        return {options_.pace, baud};
    }

    void serveModbus(int stopFd) {
        RtuSlaveReceiver rx;
        std::array<std::uint8_t, 512> buf{};
        for (;;) {
            short ready = 0;
            if (!waitUntil(master_.get(), stopFd, rx.deadline(), &ready)) return;
            if ((ready & (POLLHUP | POLLERR)) && !(ready & POLLIN)) {
                if (!pause(10)) return;
            } else if (ready & POLLIN) {
                const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
                if (n > 0) rx.push({buf.data(), static_cast<std::size_t>(n)}, Clock::now(), line());
            }
            while (auto frame = rx.next(Clock::now()))
                if (!answerModbus(frame->bytes)) return;
        }
    }

    // One frame with a good CRC; false when stopping.
    bool answerModbus(const std::vector<std::uint8_t>& frame) {
        const std::uint8_t slave = frame[0];
        const std::uint8_t function = frame[1];
        // A broadcast is neither answered nor carried out; another slave's
        // frame is not ours.
        if (slave == 0) return true;
        Module* m = sim_.bus().find(slave);
        if (!m) return true;
        const std::uint32_t baud = rqproto::BaudFromSpeedIndex(m->speedCode());
        if (options_.pace) {
            // At another speed the module hears only noise.
            const std::uint32_t line = lineBaud();
            if (line != 0 && line != baud) return true;
        }
        // 0 is no function and 128..255 are the exception answers' codes.
        if (function == 0 || (function & rqproto::MbExceptionFlag)) return true;

        std::vector<std::uint8_t> out;
        auto exception = [&](std::uint8_t code) {
            const auto e = rqproto::EncodeMbException(slave, function, code);
            out.assign(e.begin(), e.end());
        };
        const auto request = rqproto::DecodeMbRequest(frame);
        if (function != rqproto::MbFunctionTarnet) {
            // The module knows function 69 only.
            exception(rqproto::mbxIllegalFunction);
        } else if (!request) {
            // Function 69 with another count than 8 or a length that does not fit it.
            exception(rqproto::mbxIllegalDataValue);
        } else if (request->Request.Address != slave) {
            // The carried request names another module: refused, not carried out.
            exception(rqproto::mbxIllegalDataValue);
        } else {
            auto reply = sim_.serve(rqproto::T2RequestBytes(request->Request));
            if (!reply) return true;
            if (int ms = sim_.faults().delayMs(); ms > 0 && !pause(ms)) return false;
            const auto e = rqproto::EncodeMbAnswer(
                reply->address, {reply->address, reply->command, reply->answer.status, reply->answer.data});
            out.assign(e.begin(), e.end());
        }
        sim_.faults().corrupt(out);
        return send(out, baud);
    }

    bool sleepUntil(Clock::time_point t) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
        if (left <= 0) return true;
        // Long waits can be cut short by a stop; the last millisecond is slept exactly.
        if (left >= 2000 && !pause(static_cast<int>(left / 1000) - 1)) return false;
        std::this_thread::sleep_until(t);
        return true;
    }

    bool send(const std::vector<std::uint8_t>& out, std::uint32_t baud) {
        if (!options_.pace) return writeAll(out.data(), out.size());
        const auto start = Clock::now();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!sleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(i, baud, bitsPerChar()))))
                return false;
            if (!writeAll(&out[i], 1)) return true;
        }
        return sleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(out.size(), baud, bitsPerChar())));
    }

    bool writeAll(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(master_.get(), p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return true;  // nobody listens: the answer is lost, as on a line
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    void close() override {
        if (created_) {
            std::error_code ec;
            std::filesystem::remove(link_, ec);
            created_ = false;
        }
        slave_.reset();
        master_.reset();
    }

private:
    SerialPortOptions options_;
    std::filesystem::path link_;
    Fd master_;
    Fd slave_;
    bool created_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeUdpTransport(Simulator& sim, const std::string& host, std::uint16_t port,
                                            std::uint16_t& boundPort) {
    auto t = std::make_unique<UdpTransport>(sim, host, port);
    t->open();
    boundPort = t->port();
    return t;
}

std::unique_ptr<Transport> MakeSerialTransport(Simulator& sim, const SerialPortOptions& options,
                                               const std::filesystem::path& link) {
    auto t = std::make_unique<SerialTransport>(sim, options, link);
    t->open();
    return t;
}

std::unique_ptr<Transport> MakeCardTransport(Simulator& sim, const std::filesystem::path& socketPath) {
    auto t = std::make_unique<CardTransport>(sim, socketPath);
    t->open();
    return t;
}

}  // namespace rqsim
