// The simulator's transports with raw frames (UDP, card sockets, pty with
// Tarnet-2 and Modbus RTU) and the faults they carry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "Dxxx380.h"
#include "RqProto.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rqsim::TRequest;

TRequest req(std::uint8_t addr, std::uint8_t cmd, std::uint8_t sub, std::array<std::uint8_t, 5> d = {}) {
    return {addr, cmd, sub, d[0], d[1], d[2], d[3], d[4]};
}

// The same fields as req, but for the wire: frameOf turns the result into the bytes of a frame.
rqproto::TTarnetRequest t2(std::uint8_t addr, std::uint8_t cmd, std::uint8_t sub, std::array<std::uint8_t, 5> d = {}) {
    return rqproto::TTarnetRequest{addr, cmd, sub, d};
}

Bytes frameOf(const rqproto::TTarnetRequest& r) {
    const auto f = rqproto::EncodeTarnetRequest(r);
    return Bytes(f.begin(), f.end());
}

// A client file descriptor, closed on destruction.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Receives one message (datagram or seqpacket) within timeoutMs.
std::optional<Bytes> recvMessage(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both count as no message.
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Bytes b(512);
    // One recv takes one whole message, and what does not fit in the 512 bytes would be cut off.
    // This suits datagram and seqpacket sockets; a pty has no message bounds and needs readStream.
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
}

// Reads from a stream until `want` bytes came or timeoutMs passed.
Bytes readStream(int fd, std::size_t want, int timeoutMs) {
    Bytes out;
    // The deadline is fixed once, so an answer that trickles in piece by piece cannot stretch the
    // wait beyond timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The cast drops fractions, so less than a full millisecond left counts as expired.
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        std::uint8_t buf[256];
        // Never reads past `want`: bytes of a second answer stay in the line, where a later call
        // finds them.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    // May be shorter than `want` after a timeout, an error or a hangup; callers notice by the size
    // or by a failed decode.
    return out;
}

struct UdpClient {
    Fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    sockaddr_in to{};
    explicit UdpClient(std::uint16_t port) {
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Returns the next datagram on this socket, without matching it to the request. If an exchange
    // times out and its answer comes later, the next call would take that old answer for its own.
    std::optional<Bytes> exchange(const Bytes& frame, int timeoutMs = 1000) {
        ::sendto(sock.fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return recvMessage(sock.fd, timeoutMs);
    }
};

// Silence and an undecodable answer both become nullopt. A test that must tell them apart looks at
// the raw message first.
std::optional<rqproto::TTarnetAnswer> decode(const std::optional<Bytes>& b) {
    if (!b) return std::nullopt;
    return rqproto::DecodeTarnetAnswer(*b);
}

// Opens a COM link as a driver would: raw, at a given speed.
int openLine(const std::filesystem::path& link, speed_t speed = B9600) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    // Raw mode turns off echo, line editing and CR/NL translation; frames are binary and may hold
    // any of those byte values.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

rqsim::TSimulatorOptions serialOptions(const std::filesystem::path& dir, int com, rqsim::TSerialProtocol protocol,
                                       bool pace = false) {
    rqsim::TSimulatorOptions o;
    o.Dir = dir;
    o.Serial = {{com, protocol, pace}};
    return o;
}

// Writes all bytes; true when they went.
bool send(int fd, const std::uint8_t* data, std::size_t size) {
    // A partial write counts as a failure, just like an error.
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}
template <class Container>
bool send(int fd, const Container& bytes) {
    return send(fd, bytes.data(), bytes.size());
}

rqsim::TSimulatorOptions udpOptions() {
    rqsim::TSimulatorOptions o;
    o.Udp = true;
    return o;
}

}  // namespace

// ---- Faults in the model's path ------------------------------------------------

TEST(SimFaults, DropNextAndRateAreDeterministic) {
    rqsim::TSimulator sim;
    sim.Bus().Add(1);
    sim.Faults().DropNext(2);
    EXPECT_FALSE(sim.Serve(req(1, cmdReadStatus, 0)));
    EXPECT_FALSE(sim.Serve(req(1, cmdReadStatus, 0)));
    EXPECT_TRUE(sim.Serve(req(1, cmdReadStatus, 0)));

    auto pattern = [&](std::uint64_t seed) {
        rqsim::TFaultSettings f;
        f.DropRate = 0.5;
        f.Seed = seed;
        sim.Faults().Set(f);
        std::string p;
        for (int i = 0; i < 64; ++i) p += sim.Serve(req(1, cmdReadStatus, 0)) ? '1' : '0';
        return p;
    };
    const std::string a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a, pattern(8));
    EXPECT_NE(a.find('0'), std::string::npos);
    EXPECT_NE(a.find('1'), std::string::npos);
    sim.Faults().Reset();
    EXPECT_TRUE(sim.Serve(req(1, cmdReadStatus, 0)));
}

TEST(SimFaults, AnswerContentFaults) {
    rqsim::TSimulator sim;
    sim.Bus().Add(1);
    rqsim::TFaultSettings f;
    f.WrongConfig = true;
    f.WrongPage = 30;
    f.WrongAddr = 0x82;
    f.WrongXor = 0x40;
    sim.Faults().Set(f);
    EXPECT_EQ(sim.Serve(req(1, cmdReadConfig, 30, {0, 0x82, 0x82, 0, 0}))->Answer.Data[3], 0x10 ^ 0x40);
    EXPECT_EQ(sim.Serve(req(1, cmdReadConfig, 30, {0, 0x83, 0x83, 0, 0}))->Answer.Data[3], 0x27);
    EXPECT_EQ(sim.Serve(req(1, cmdReadConfig, 0, {0, 0x82, 0x82, 0, 0}))->Answer.Data[3], 0);
    EXPECT_EQ(sim.Module().Config(30, 0x82), 0x10) << "the memory itself is right";

    f = {};
    f.StatusError = 23;
    f.AnswerAddress = 9;
    sim.Faults().Set(f);
    for (auto cmd : {cmdReadStatus, cmdIdentify, cmdReadConfig}) {
        auto r = sim.Serve(req(1, cmd, 0));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Answer.Status, 23);
        EXPECT_EQ(r->Address, 9);
    }
}

TEST(SimFaults, CorruptionFlipsBytes) {
    rqsim::TFaults faults;
    Bytes frame(11, 0x55);
    EXPECT_FALSE(faults.Corrupt(frame));
    rqsim::TFaultSettings f;
    f.CorruptRate = 1.0;
    faults.Set(f);
    Bytes all = frame;
    EXPECT_TRUE(faults.Corrupt(all));
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(__builtin_popcount(all[i] ^ frame[i]), 1) << i;
}

// ---- UDP --------------------------------------------------------------------------

TEST(SimUdp, AnswersFramesOnLoopback) {
    rqsim::TSimulator sim(udpOptions());
    sim.Bus().Add(1);
    sim.Bus().Add(5).SetName("MODULE-5");
    sim.Start();
    ASSERT_NE(sim.UdpPort(), 0);
    UdpClient c(sim.UdpPort());

    auto a = decode(c.exchange(frameOf(t2(5, cmdIdentify, 0))));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Address, 5);
    EXPECT_EQ(a->Command, cmdIdentify);
    EXPECT_EQ(a->Status, 0);
    EXPECT_EQ(a->Data, (std::array<std::uint8_t, 5>{1, 'M', 'O', 'D', 'U'}));

    a = decode(c.exchange(frameOf(t2(1, 9, 0))));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status, rqproto::stUnknownCommand);

    // No module at 2, a broken CRC, a frame too short: silence.
    EXPECT_FALSE(c.exchange(frameOf(t2(2, cmdReadStatus, 0)), 200));
    Bytes bad = frameOf(t2(1, cmdReadStatus, 0));
    bad[5] ^= 1;
    EXPECT_FALSE(c.exchange(bad, 200));
    EXPECT_FALSE(c.exchange(Bytes{0xA5, 1, 100}, 200));
    // ... and it still serves afterwards.
    EXPECT_TRUE(decode(c.exchange(frameOf(t2(1, cmdReadStatus, 0)))));
}

// Only IPv4 loopback is served: ::1 too is refused, as the LAN converter's
// driver speaks IPv4; 127.x.x.x other than 127.0.0.1 is served.
TEST(SimUdp, RefusesNonLoopbackAddresses) {
    struct Case {
        const char* host;
        const char* message;
    };
    for (const Case& c : {Case{"192.168.0.99", "loopback"}, Case{"0.0.0.0", "loopback"}, Case{"::", "loopback"},
                          Case{"example.org", "not an IP address"}, Case{"::1", "IPv4"}}) {
        rqsim::TSimulatorOptions o = udpOptions();
        o.UdpHost = c.host;
        rqsim::TSimulator sim(o);
        try {
            sim.Start();
            ADD_FAILURE() << c.host << " served";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.host << ": " << e.what();
        }
        EXPECT_FALSE(sim.Running()) << c.host;
    }
    rqsim::TSimulatorOptions o = udpOptions();
    o.UdpHost = "127.0.0.2";
    rqsim::TSimulator sim(o);
    sim.Start();
    EXPECT_NE(sim.UdpPort(), 0);
}

TEST(SimUdp, TransportFaults) {
    rqsim::TSimulator sim(udpOptions());
    sim.Bus().Add(1);
    sim.Start();
    UdpClient c(sim.UdpPort());
    const Bytes frame = frameOf(t2(1, cmdReadStatus, 0));

    rqsim::TFaultSettings f;
    f.DelayMs = 400;
    sim.Faults().Set(f);
    EXPECT_FALSE(c.exchange(frame, 100)) << "answer comes after the delay";
    EXPECT_TRUE(decode(recvMessage(c.sock.fd, 2000))) << "... but it comes";

    f = {};
    f.CorruptRate = 1.0;
    sim.Faults().Set(f);
    auto raw = c.exchange(frame);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), rqproto::TarnetAnswerSize);
    EXPECT_FALSE(rqproto::DecodeTarnetAnswer(*raw));

    f = {};
    f.AnswerAddress = 3;
    sim.Faults().Set(f);
    auto a = decode(c.exchange(frame));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Address, 3);

    sim.Faults().Reset();
    sim.Faults().DropNext(1);
    EXPECT_FALSE(c.exchange(frame, 200));
    EXPECT_TRUE(decode(c.exchange(frame)));
}

// ---- Emulated cards -----------------------------------------------------------------

TEST(SimCard, SocketsServeAndDisappear) {
    rqtest::TempDir dir("sim-card");
    rqsim::TSimulatorOptions o;
    o.Dir = dir.path();
    o.Cards = {rqsim::CardSocketName(1, 0x300), rqsim::CardSocketName(2), rqsim::CardSocketName(3),
               rqsim::CardSocketName(6, 2)};
    EXPECT_EQ(o.Cards, (std::vector<std::string>{"KX-380-300", "KX-3380", "VX-3380", "KX-3384E-2"}));
    {
        rqsim::TSimulator sim(o);
        sim.Bus().Add(1);
        sim.Start();
        for (const auto& name : o.Cards) {
            const auto path = dir / (name + ".sock");
            ASSERT_TRUE(std::filesystem::is_socket(path)) << path;
            Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
            ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << path;
            for (int i = 0; i < 2; ++i) {  // one connection, several frames
                const Bytes f = frameOf(t2(1, cmdReadConfig, 0, {0, 63, 63, 0, 0}));
                ASSERT_EQ(::send(s.fd, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
                auto a = decode(recvMessage(s.fd, 1000));
                ASSERT_TRUE(a) << name;
                EXPECT_EQ(a->Data[3], 1);
            }
        }
        // A second simulator cannot take a socket that is in use.
        rqsim::TSimulatorOptions o2 = o;
        o2.Cards = {"KX-3380"};
        rqsim::TSimulator second(o2);
        EXPECT_THROW(second.Start(), std::runtime_error);
        EXPECT_TRUE(std::filesystem::is_socket(dir / "KX-3380.sock"));
    }
    for (const auto& name : o.Cards) EXPECT_FALSE(std::filesystem::exists(dir / (name + ".sock"))) << name;
}

// ---- Serial line ------------------------------------------------------------------------

TEST(SimSerial, TarnetOverPty) {
    rqtest::TempDir dir("sim-com");
    const auto o = serialOptions(dir.path(), 50, rqsim::TSerialProtocol::Tarnet, false);
    {
        rqsim::TSimulator sim(o);
        sim.Bus().Add(1);
        sim.Start();
        ASSERT_TRUE(std::filesystem::is_symlink(dir / "COM50"));
        Fd line(openLine(dir / "COM50"));
        ASSERT_GE(line.fd, 0);

        // Garbage and a broken frame before a good one: the good one is answered.
        Bytes stream{0x00, 0xFF, 0xA5, 0x01};
        Bytes broken = frameOf(t2(1, cmdReadStatus, 0));
        broken[4] ^= 0x10;
        stream.insert(stream.end(), broken.begin(), broken.end());
        const Bytes good = frameOf(t2(1, cmdIdentify, 2));
        stream.insert(stream.end(), good.begin(), good.end());
        ASSERT_TRUE(send(line.fd, stream));
        auto a = rqproto::DecodeTarnetAnswer(readStream(line.fd, rqproto::TarnetAnswerSize, 2000));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Data, (std::array<std::uint8_t, 5>{3, '1', '.', '0', '3'}));
        EXPECT_TRUE(readStream(line.fd, 1, 150).empty()) << "one answer only";

        // A frame written in pieces.
        const Bytes f = frameOf(t2(1, cmdReadStatus, 0));
        ASSERT_TRUE(send(line.fd, f.data(), 4));
        ::usleep(20000);
        ASSERT_TRUE(send(line.fd, f.data() + 4, f.size() - 4));
        a = rqproto::DecodeTarnetAnswer(readStream(line.fd, rqproto::TarnetAnswerSize, 2000));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Data[1], 0x30);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "COM50")));
}

TEST(SimSerial, ModbusFunction69AndOthers) {
    rqtest::TempDir dir("sim-com");
    const auto o = serialOptions(dir.path(), 51, rqsim::TSerialProtocol::Modbus, false);
    rqsim::TSimulator sim(o);
    sim.Bus().Add(5);
    sim.Start();
    Fd line(openLine(dir / "COM51"));
    ASSERT_GE(line.fd, 0);

    const auto rq = rqproto::EncodeMbRequest(5, t2(5, cmdReadConfig, 0, {0, 63, 63, 0, 0}));
    ASSERT_TRUE(send(line.fd, rq));
    auto ans = rqproto::DecodeMbAnswer(readStream(line.fd, rqproto::MbTarnetFrameSize, 2000));
    ASSERT_TRUE(ans);
    EXPECT_FALSE(ans->IsException());
    EXPECT_EQ(ans->Slave, 5);
    EXPECT_EQ(ans->Answer.Status, 0);
    EXPECT_EQ(ans->Answer.Data[3], 5);

    // Read holding registers (function 3): the module knows only 69.
    const std::uint8_t fc3[] = {5, 3, 0, 0, 0, 1};
    const auto f3 = rqproto::EncodeRtu(fc3);
    ASSERT_TRUE(f3);
    ASSERT_TRUE(send(line.fd, f3->Bytes.data(), f3->Size));
    ans = rqproto::DecodeMbAnswer(readStream(line.fd, rqproto::MbExceptionSize, 2000));
    ASSERT_TRUE(ans);
    EXPECT_TRUE(ans->IsException());
    EXPECT_EQ(ans->ExceptionCode, rqproto::mbxIllegalFunction);

    // Other slaves and broadcasts get no answer.
    for (std::uint8_t slave : {0, 6}) {
        const auto other = rqproto::EncodeMbRequest(slave, t2(slave, cmdReadStatus, 0));
        ASSERT_TRUE(send(line.fd, other));
        EXPECT_TRUE(readStream(line.fd, 1, 200).empty()) << int(slave);
    }
}

// With pacing the line speed counts: a module hears only requests sent at
// its own speed, and a new speed applies after its next start.
TEST(SimSerial, PacedLineNeedsTheModulesSpeed) {
    rqtest::TempDir dir("sim-com");
    const auto o = serialOptions(dir.path(), 52, rqsim::TSerialProtocol::Tarnet, true);
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, 8);  // 115200 Bd
    sim.Start();
    const Bytes f = frameOf(t2(1, cmdReadStatus, 0));
    {
        Fd line(openLine(dir / "COM52", B9600));
        ASSERT_TRUE(send(line.fd, f));
        EXPECT_TRUE(readStream(line.fd, 1, 300).empty());
    }
    {
        Fd line(openLine(dir / "COM52", B115200));
        ASSERT_TRUE(send(line.fd, f));
        EXPECT_TRUE(rqproto::DecodeTarnetAnswer(readStream(line.fd, rqproto::TarnetAnswerSize, 2000)));
    }
    sim.Module().SetConfig(0, 62, 4);
    sim.Module().PowerOn();
    {
        Fd line(openLine(dir / "COM52", B9600));
        ASSERT_TRUE(send(line.fd, f));
        EXPECT_TRUE(rqproto::DecodeTarnetAnswer(readStream(line.fd, rqproto::TarnetAnswerSize, 2000)));
    }
}

TEST(SimSerial, LeavesForeignFilesAlone) {
    rqtest::TempDir dir("sim-com");
    { std::ofstream(dir / "COM53") << "not a link"; }
    const auto o = serialOptions(dir.path(), 53, rqsim::TSerialProtocol::Tarnet, false);
    rqsim::TSimulator sim(o);
    EXPECT_THROW(sim.Start(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "COM53"));

    // A link whose pty is gone is stale and replaced.
    std::filesystem::remove(dir / "COM53");
    std::filesystem::create_symlink("/dev/pts/no-such-pty", dir / "COM53");
    rqsim::TSimulator sim2(o);
    EXPECT_NO_THROW(sim2.Start());
    EXPECT_TRUE(std::filesystem::exists(dir / "COM53"));
}

// Several clients at once while the model changes underneath: every answer
// belongs to its request.
TEST(SimUdp, ConcurrentClients) {
    rqsim::TSimulator sim(udpOptions());
    sim.Bus().Add(1);
    sim.Bus().Add(2);
    sim.Start();
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0}, lost{0};
    for (std::uint8_t addr : {1, 2, 1, 2}) {
        clients.emplace_back([&, addr] {
            UdpClient c(sim.UdpPort());
            for (int i = 0; i < 200; ++i) {
                const std::uint8_t cell = static_cast<std::uint8_t>(100 + i % 50);
                const std::uint8_t value = static_cast<std::uint8_t>(i);
                auto w = decode(c.exchange(frameOf(t2(addr, cmdWriteConfig, 0, {0, cell, cell, value, value}))));
                auto r = decode(c.exchange(frameOf(t2(addr, cmdReadConfig, 0, {0, 63, 63, 0, 0}))));
                if (!w || !r) {
                    ++lost;
                    continue;
                }
                if (w->Address != addr || w->Data[3] != value || r->Data[3] != addr) ++wrong;
            }
        });
    }
    std::thread meddler([&] {
        for (int i = 0; i < 200; ++i) {
            sim.Bus().At(static_cast<std::size_t>(i % 2)).SetStatus(static_cast<std::uint32_t>(i));
            sim.Faults().Set(rqsim::TFaultSettings{});
        }
    });
    for (auto& t : clients) t.join();
    meddler.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lost, 0);
}

// A stop and a start is a power cycle at the same UDP port.
TEST(SimUdp, RestartKeepsThePortAndAppliesTheAddress) {
    rqsim::TSimulator sim(udpOptions());
    sim.Bus().Add(1);
    sim.Start();
    const std::uint16_t port = sim.UdpPort();
    UdpClient c(port);
    ASSERT_TRUE(decode(c.exchange(frameOf(t2(1, cmdWriteConfig, 0, {0, 63, 63, 6, 6})))));
    sim.Stop();
    sim.Start();
    EXPECT_EQ(sim.UdpPort(), port);
    EXPECT_FALSE(c.exchange(frameOf(t2(1, cmdReadStatus, 0)), 200));
    auto a = decode(c.exchange(frameOf(t2(6, cmdReadStatus, 0))));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Data[1], 0x30) << "PWR and RST after the new start";
}
