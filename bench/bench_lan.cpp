// The LAN converter: one transaction through the real driver (DRQ3380) to
// the simulator on 127.0.0.1, against a plain UDP echo of the same sizes
// (11-byte datagram there, 11 bytes back) in the same process and run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// Takes the port in host byte order; port 0 leaves the choice to the kernel at bind.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int UdpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    return fd;
}

// Echo server thread on an ephemeral loopback port.
class Echo {
public:
    // Binds to port 0 and asks getsockname for the port the kernel picked. Both happen before the
    // thread starts, so port() is valid and datagrams can queue in the socket as soon as the
    // constructor returns.
    Echo() : fd_(UdpSocket()) {
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("bind");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            std::array<std::uint8_t, 64> buf{};
            // The wait is cut into slices of 100 ms so that the thread sees stop_ without traffic;
            // a plain blocking recvfrom would leave the destructor waiting in join. A time-out and
            // a poll error both lead back to the check of the flag.
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0)
                    ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    // The order matters: flag, join, close. The thread still uses the descriptor until join
    // returns, which can take up to one poll slice of 100 ms.
    ~Echo() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One UDP client of the echo thread.
class EchoClient {
public:
    explicit EchoClient(std::uint16_t port) : fd_(UdpSocket()) {
        const sockaddr_in to = Loopback(port);
        // On a UDP socket connect sends nothing. It fixes the peer, so that send and recv need no
        // address and datagrams from other senders are not delivered here.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    }
    ~EchoClient() { ::close(fd_); }
    // One datagram out and one back, blocking until the answer is there. The echo returns what it
    // received, so both lengths are checked against the same 11 bytes; the content of the answer
    // is not compared.
    void Transaction() {
        std::array<std::uint8_t, 11> out{0xA5, 1, 102, 0, 0, 62, 62, 0, 0, 0, 0};
        std::array<std::uint8_t, 64> in{};
        if (::send(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()) ||
            ::recv(fd_, in.data(), in.size(), 0) != static_cast<ssize_t>(out.size()))
            throw std::runtime_error("echo");
    }

private:
    int fd_;
};

// A channel through DRQ3380 to the simulator.
class LanChannel {
public:
    LanChannel()
        : sim_([] {
              // The options are filled in by a lambda called on the spot, because sim_ is
              // constructed in the initialiser list and needs them complete.
              rqsim::TSimulatorOptions o;
              o.Dir = BinDir();
              o.Udp = true;
              return o;
          }()) {
        // The simulator has to run first: its UDP port goes into OpenLan.
        sim_.Start();
        OpenLan(data_, sim_.UdpPort());
    }
    // The destructor's body runs before the members are destroyed, so the channel is closed while
    // the simulator still exists.
    ~LanChannel() { CloseChannel(data_); }
    void Transaction() {
        std::uint8_t value = 0;
        // The value read is dropped, only the time counts. A result other than 0 ends the
        // benchmark, so a failed read does not enter the statistics.
        if (const int r = ReadConfigByte({itLanRq3380, data_.LinkHandle, 1}, cfgPageSetup, cfgAdrSpeed, value); r != 0)
            throw std::runtime_error(LinkText(itLanRq3380, r));
    }

private:
    rqsim::TSimulator sim_;
    TData data_;
};

}  // namespace

// A missed goal shows only in the table; the exit code is 1 only when an exception ends the run.
int main(int argc, char** argv) try {
    const int n = QuickRun(argc, argv) ? 10 : 5000;
    // Alternately, so that other work on the machine weighs on both alike.
    Echo echo;
    EchoClient echoClient(echo.port());
    LanChannel channel;
    std::vector<double> echoMs, driverMs;
    // Rounds -50 to -1 run both transactions but are not stored, so each vector ends with exactly
    // n samples: a quick run makes 60 rounds and keeps 10.
    for (int i = -50; i < n; ++i) {  // the first 50 warm up
        auto t0 = Clock::now();
        echoClient.Transaction();
        const double e = MsSince(t0);
        t0 = Clock::now();
        channel.Transaction();
        const double d = MsSince(t0);
        if (i < 0) continue;
        echoMs.push_back(e);
        driverMs.push_back(d);
    }
    const Stats echoStats = Summarize(echoMs);
    const Stats driver = Summarize(driverMs);
    std::printf("## LAN converter: transaction latency on loopback\n\n");
    std::printf(
        "One configuration byte read through DRQ3380 to the simulator on 127.0.0.1 against a UDP echo "
        "thread (11 bytes each way) in the same process, alternately; %d transactions each.\n\n",
        n);
    std::printf(
        "| who | median ms | p99 ms | min-max ms | median / echo | p99 / echo p99 | goal <= 1.5 |\n"
        "|---|---|---|---|---|---|---|\n");
    // Ratios are taken against the echo's figures, so the echo's own row shows 1 and gets a dash
    // for the goal. The goal needs both figures to hold: with an echo median of 0.020 ms and p99
    // of 0.040 ms, the driver may take at most 0.030 and 0.060 ms.
    auto row = [&](const char* who, const Stats& s, bool goal) {
        std::printf("| %s | %s | %s | %s-%s | %s | %s | %s |\n", who, Fixed(s.median, 3).c_str(),
                    Fixed(s.p99, 3).c_str(), Fixed(s.min, 3).c_str(), Fixed(s.max, 3).c_str(),
                    Fixed(s.median / echoStats.median).c_str(), Fixed(s.p99 / echoStats.p99).c_str(),
                    goal ? Holds(s.median <= 1.5 * echoStats.median && s.p99 <= 1.5 * echoStats.p99) : "-");
    };
    row("plain UDP echo", echoStats, false);
    row("ours, DRQ3380 to the simulator", driver, true);
    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_lan: %s\n", e.what());
    return 1;
}
