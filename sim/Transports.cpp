// The transports of the simulator: UDP datagrams, emulated cards on Unix
// SOCK_SEQPACKET sockets (both one Tarnet-2 frame per message) and a pty
// linked as COM<n> speaking Tarnet-2 or Modbus RTU as a byte stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "SimTransport.h"

namespace rqsim {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it directly after the failed system call, before anything else can change
// errno.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Sole owner of a descriptor: it can be moved but not copied, and -1 means none. The moved-from
// object is set to -1, so a descriptor is closed once, also when a vector of Fd grows or shrinks.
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
    // The stop pipe counts with any event, a hang-up included, and wins over data waiting on fd.
    // An interrupted poll starts again with the full time-out.
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n;
    do {
        n = ::poll(p, 2, timeoutMs);
    } while (n < 0 && errno == EINTR);
    *ready = n > 0 ? p[1].revents : 0;
    return !(n > 0 && p[0].revents);
}

// The answer frame to one Tarnet-2 request frame, with every fault applied;
// empty when no answer goes back. May pause for the delay fault.
std::vector<std::uint8_t> answerT2Frame(Simulator& sim, std::span<const std::uint8_t> frame,
                                        const std::function<bool(int)>& pause) {
    auto request = rqproto::DecodeT2Request(frame);
    if (!request) return {};
    // The module has already carried out the request when the delay begins, so a stop during the
    // pause loses only the answer.
    auto reply = sim.serve(rqproto::T2RequestBytes(*request));
    if (!reply) return {};
    if (int ms = sim.faults().delayMs(); ms > 0 && !pause(ms)) return {};
    rqproto::T2Answer a{reply->address, reply->command, reply->answer.status, reply->answer.data};
    const auto encoded = rqproto::EncodeT2Answer(a);
    std::vector<std::uint8_t> out(encoded.begin(), encoded.end());
    // Corruption works on the encoded bytes, so nothing that the encoder computed over the frame
    // is adjusted to the flipped ones.
    sim.faults().corrupt(out);
    return out;
}

// ---- UDP ------------------------------------------------------------------------

class UdpTransport : public Transport {
public:
    UdpTransport(Simulator& sim, std::string host, std::uint16_t port)
        : Transport(sim), host_(std::move(host)), port_(port) {}

    void open() override {
        sockaddr_storage ss{};
        socklen_t len = 0;
        // Both views overlay the same storage. Only the branch whose parse succeeds sets the
        // family, port and length, and the family then selects the socket type and the port field
        // to read back.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (::inet_pton(AF_INET, host_.c_str(), &v4->sin_addr) == 1) {
            if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127)
                throw std::runtime_error("UDP: only loopback addresses are served, not " + host_);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port_);
            len = sizeof *v4;
        } else if (::inet_pton(AF_INET6, host_.c_str(), &v6->sin6_addr) == 1) {
            if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
                throw std::runtime_error("UDP: only loopback addresses are served, not " + host_);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port_);
            len = sizeof *v6;
        } else {
            throw std::runtime_error("UDP: not an IP address: " + host_);
        }
        sock_ = Fd(::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock_.get() < 0) fail("UDP socket");
        if (::bind(sock_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) fail("UDP bind " + host_);
        // With port 0 the system chooses one at bind; reading the address back makes port() and
        // describe() give the real number.
        if (::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) fail("UDP getsockname");
        port_ = ntohs(ss.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    }

    std::uint16_t port() const { return port_; }
    std::string describe() const override { return "udp=" + std::to_string(port_); }

protected:
    void serve(int stopFd) override {
        std::array<std::uint8_t, 2048> buf{};
        short ready = 0;
        while (waitFor(sock_.get(), stopFd, -1, &ready)) {
            if (!(ready & POLLIN)) continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(sock_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Empty datagrams and receive errors are ignored. One thread takes the datagrams in
            // turn, so a delay fault also holds up the requests queued behind it.
            if (n <= 0) continue;
            auto out =
                answerT2Frame(sim_, {buf.data(), static_cast<std::size_t>(n)}, [this](int ms) { return pause(ms); });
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
    // Needed for a failed open(): the object is destroyed during the throw, and close() then
    // removes a socket file that was already bound.
    ~CardTransport() override { close(); }

    void open() override {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string p = path_.string();
        // The path needs room for its terminating zero, hence >=. With the 108 bytes of sun_path
        // on Linux the longest path is 107 characters.
        if (p.size() >= sizeof sa.sun_path) throw std::runtime_error("card socket path too long: " + p);
        std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
        std::error_code ec;
        // bind() fails when the path exists, so a stale socket must go first. A successful connect
        // shows that someone is still listening. A file of another kind is not touched, and bind()
        // reports it.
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
        // Set right after bind(), which creates the file, so that a failing listen() still gets it
        // removed.
        created_ = true;
        if (::listen(listen_.get(), 8) != 0) fail("card listen " + p);
    }

    std::string describe() const override { return "card=" + path_.string(); }

protected:
    void serve(int stopFd) override {
        std::array<std::uint8_t, 2048> buf{};
        for (;;) {
            // Rebuilt each round because clients come and go: entry 0 is the stop pipe, 1 the
            // listening socket, and clients start at 2. A client accepted in this round is not in
            // p yet and is polled in the next one.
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
                // Zero means that the peer has closed. The descriptor is only noted here and
                // closed after the loop.
                if (n <= 0) {
                    gone.push_back(p[i].fd);
                    continue;
                }
                auto out = answerT2Frame(sim_, {buf.data(), static_cast<std::size_t>(n)},
                                         [this](int ms) { return pause(ms); });
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the process.
                if (!out.empty()) ::send(p[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
            // Destroying the Fd closes the socket. The accept above ran while these descriptors
            // were still open, so the new client cannot have the number of one listed in gone.
            std::erase_if(clients_,
                          [&](const Fd& c) { return std::find(gone.begin(), gone.end(), c.get()) != gone.end(); });
        }
    }
    void close() override {
        clients_.clear();
        listen_.reset();
        // Only a path that this object has bound is removed, so a failed open() never deletes the
        // socket of another process. A repeated call finds nothing left to do.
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
    // The length function given to the receiver is what tells it where a frame ends in the byte
    // stream; the rest of the receiving loop is the same for both protocols.
    SerialTransport(Simulator& sim, SerialPortOptions options, std::filesystem::path link)
        : Transport(sim),
          options_(options),
          link_(std::move(link)),
          rx_(options.protocol == SerialProtocol::Modbus ? rqproto::RtuRequestLength : rqproto::T2RequestLength) {}
    ~SerialTransport() override { close(); }

    void open() override {
        std::error_code ec;
        // symlink_status() looks at the link itself while exists() follows it. A link that exists
        // but leads nowhere is therefore stale and is replaced; a file or folder of that name is
        // refused.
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
        // ptsname() returns a static buffer that its next call overwrites, so the name is used up
        // within this method.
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
        // From here on close() removes the link. Before this point a failed open() leaves whatever
        // is at that path alone.
        created_ = true;
    }

    std::string describe() const override { return "com" + std::to_string(options_.com) + "=" + link_.string(); }

protected:
    bool modbus() const { return options_.protocol == SerialProtocol::Modbus; }
    // 11-bit characters on both protocols (8 data bits, parity or a second stop bit).
    unsigned bitsPerChar() const { return rqproto::MbBitsPerChar; }

    // The line speed the other end set on the pty, 0 when not one of the nine.
    std::uint32_t lineBaud() const {
        // On Linux the master reports the settings of the slave side, so this sees what the driver
        // set, or the 9600 from open() until it sets something.
        termios t{};
        if (::tcgetattr(master_.get(), &t) != 0) return 0;
        return baudOfSpeed(::cfgetospeed(&t));
    }

    void serve(int stopFd) override {
        std::array<std::uint8_t, 512> buf{};
        Clock::time_point firstByte{};  // arrival of the first byte of what is buffered
        for (;;) {
            // Silence longer than a frame gap ends a broken frame: start over.
            const int idleMs = rx_.Buffered() ? 50 : -1;
            short ready = 0;
            if (!waitFor(master_.get(), stopFd, idleMs, &ready)) return;
            if (ready == 0) {
                rx_.Reset();
                continue;
            }
            // poll() returns at once for as long as a hang-up lasts; the pause keeps the loop from
            // spinning and still notices a stop.
            if (ready & (POLLHUP | POLLERR)) {
                if (!pause(10)) return;
                continue;
            }
            const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
            if (n <= 0) continue;
            // Must be tested before Push(), after which the buffer is no longer empty. A frame
            // that arrives in several reads keeps the time of its first piece.
            if (rx_.Buffered() == 0) firstByte = Clock::now();
            rx_.Push({buf.data(), static_cast<std::size_t>(n)});
            // One read may hold several frames, which are answered in order. The next one is timed
            // from the end of this exchange, since on a real line its bytes could not have
            // overlapped it.
            while (auto frame = rx_.Next()) {
                std::vector<std::uint8_t> copy(frame->begin(), frame->end());
                if (!handleFrame(copy, firstByte)) return;
                firstByte = Clock::now();
            }
        }
    }

    // False when stopping.
    bool handleFrame(const std::vector<std::uint8_t>& frame, Clock::time_point firstByte) {
        std::uint8_t address = 0;
        std::optional<rqproto::T2Request> t2;
        std::optional<rqproto::MbTarnetRequest> mb;
        if (modbus()) {
            // The size check also protects the later read of frame[1], the function code.
            if (frame.size() < 2 || frame[0] == 0) return true;  // no answer to broadcasts
            address = frame[0];
            mb = rqproto::DecodeMbRequest(frame);
        } else {
            t2 = rqproto::DecodeT2Request(frame);
            if (!t2) return true;
            address = t2->Address;
        }
        // Looked up before anything is answered, so even a Modbus exception comes only from an
        // address where a module is present.
        Module* m = sim_.bus().find(address);
        if (!m) return true;
        const std::uint32_t baud = BaudOfSpeedCode(m->speedCode());
        if (options_.pace) {
            // At another speed the module hears only noise.
            const std::uint32_t line = lineBaud();
            // A line speed of 0, unreadable or not in the list, is let through instead of being
            // taken as a mismatch.
            if (line != 0 && line != baud) return true;
            // The request takes its time on the line; a Modbus slave answers
            // after 3.5 characters of silence.
            auto end = firstByte + std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), baud, bitsPerChar()));
            if (modbus()) end += std::chrono::microseconds(rqproto::T35Us(baud));
            if (!sleepUntil(end)) return false;
        }
        std::vector<std::uint8_t> out;
        // This branch does not go through serve(), so an exception is not counted as a request and
        // is neither dropped nor delayed; the corruption below still applies to it.
        if (modbus() && !mb) {
            // A frame of another function: the module knows only function 69.
            const auto e = rqproto::EncodeMbException(address, frame[1], rqproto::mbxIllegalFunction);
            out.assign(e.begin(), e.end());
        } else {
            auto bytes = modbus() ? rqproto::T2RequestBytes(mb->Request) : rqproto::T2RequestBytes(*t2);
            // The address of the frame decides, also over one inside the embedded Modbus request,
            // so the bus reaches the same module whose speed was used for the timing.
            bytes[0] = address;
            auto reply = sim_.serve(bytes);
            if (!reply) return true;
            if (int ms = sim_.faults().delayMs(); ms > 0 && !pause(ms)) return false;
            rqproto::T2Answer a{reply->address, reply->command, reply->answer.status, reply->answer.data};
            if (modbus()) {
                // The slave address comes from the reply, not from the request, so a faulty answer
                // address shows up in the Modbus frame as well.
                const auto e = rqproto::EncodeMbAnswer(reply->address, a);
                out.assign(e.begin(), e.end());
            } else {
                const auto e = rqproto::EncodeT2Answer(a);
                out.assign(e.begin(), e.end());
            }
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

    // Unpaced answers go out in one piece. Paced ones send byte i at the start plus i character
    // times, always measured from the start so that delays do not add up. At 9600 baud three bytes
    // leave at about 0, 1.15 and 2.29 ms, and the method returns at about 3.44 ms, when the last
    // character would be over.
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

    // Continues after partial writes. A lost answer still returns true, because false travels up
    // through send() and handleFrame() and would end serve().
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
            // The link goes before the pty is closed, so it does not point to a released pty whose
            // name the system may give out again.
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
    rqproto::FrameReceiver rx_;
    bool created_ = false;
};

}  // namespace

// Returns an open transport whose thread is not started yet. boundPort is written only after
// open() succeeded, so a failed attempt leaves the port remembered by the simulator unchanged for
// the next try.
std::unique_ptr<Transport> MakeUdpTransport(Simulator& sim, const std::string& host, std::uint16_t port,
                                            std::uint16_t& boundPort) {
    auto t = std::make_unique<UdpTransport>(sim, host, port);
    t->open();
    boundPort = t->port();
    return t;
}

// Errors from open() pass to the caller; the unfinished transport is destroyed on the way, which
// closes the pty and removes the link if it was made.
std::unique_ptr<Transport> MakeSerialTransport(Simulator& sim, const SerialPortOptions& options,
                                               const std::filesystem::path& link) {
    auto t = std::make_unique<SerialTransport>(sim, options, link);
    t->open();
    return t;
}

// Opened here, in the caller's thread, so a path in use is reported by Simulator::start() and not
// lost in a transport thread.
std::unique_ptr<Transport> MakeCardTransport(Simulator& sim, const std::filesystem::path& socketPath) {
    auto t = std::make_unique<CardTransport>(sim, socketPath);
    t->open();
    return t;
}

}  // namespace rqsim
