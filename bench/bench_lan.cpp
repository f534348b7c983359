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
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "Dxxx380.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

Stats Loop(int n, const std::function<void()>& once) {
    for (int i = 0; i < 50; ++i) once();  // warm-up
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        once();
        ms.push_back(MsSince(t0));
    }
    return Summarize(ms);
}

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
    Echo() : fd_(UdpSocket()) {
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("bind");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            std::array<std::uint8_t, 64> buf{};
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0) ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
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

Stats EchoLoop(int n) {
    Echo echo;
    const int fd = UdpSocket();
    const sockaddr_in to = Loopback(echo.port());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    std::array<std::uint8_t, 11> out{0xA5, 1, 102, 0, 0, 62, 62, 0, 0, 0, 0};
    std::array<std::uint8_t, 64> in{};
    const Stats s = Loop(n, [&] {
        if (::send(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()) ||
            ::recv(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(out.size()))
            throw std::runtime_error("echo");
    });
    ::close(fd);
    return s;
}

Stats DriverLoop(int n) {
    rqsim::SimulatorOptions o;
    o.dir = BinDir();
    o.udp = true;
    rqsim::Simulator sim(o);
    sim.start();
    TData data;
    const std::string ip = "127.0.0.1";
    data.DriverConfig[0] = reinterpret_cast<std::uintptr_t>(ip.c_str());
    data.DriverConfig[1] = sim.udpPort();
    data.DriverConfig[2] = 1000;
    data.DriverConfig[3] = 4;
    std::int32_t handle = 0;
    int rc = LinkOpen(itLanRq3380, handle, data.DriverConfig);
    if (rc == 0) rc = LinkSetConfig(itLanRq3380, handle, 9600, 500, 2, 1);
    if (rc != 0) throw std::runtime_error(LinkText(itLanRq3380, rc));
    const Stats s = Loop(n, [&] {
        std::uint8_t value = 0;
        if (const int r = ReadConfigByte(itLanRq3380, handle, 1, cfgPageSetup, cfgAdrSpeed, value); r != 0)
            throw std::runtime_error(LinkText(itLanRq3380, r));
    });
    LinkClose(itLanRq3380, handle);
    return s;
}

}  // namespace

int main(int argc, char** argv) try {
    const int n = QuickRun(argc, argv) ? 10 : 5000;
    const Stats echo = EchoLoop(n);
    const Stats driver = DriverLoop(n);
    std::printf("## LAN converter: transaction latency on loopback\n\n");
    std::printf("One configuration byte read through DRQ3380 to the simulator on 127.0.0.1 against a UDP echo "
                "thread (11 bytes each way) in the same process and run; %d transactions each.\n\n", n);
    std::printf("| who | median ms | p99 ms | min-max ms | median / echo | p99 / echo p99 | goal <= 1.5 |\n"
                "|---|---|---|---|---|---|---|\n");
    auto row = [&](const char* who, const Stats& s, bool goal) {
        std::printf("| %s | %s | %s | %s-%s | %s | %s | %s |\n", who, Fixed(s.median, 3).c_str(),
                    Fixed(s.p99, 3).c_str(), Fixed(s.min, 3).c_str(), Fixed(s.max, 3).c_str(),
                    Fixed(s.median / echo.median).c_str(), Fixed(s.p99 / echo.p99).c_str(),
                    goal ? Holds(s.median <= 1.5 * echo.median && s.p99 <= 1.5 * echo.p99) : "-");
    };
    row("plain UDP echo", echo, false);
    row("ours, DRQ3380 to the simulator", driver, true);
    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_lan: %s\n", e.what());
    return 1;
}
