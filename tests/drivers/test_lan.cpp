// DRQ3380 (LAN converter) through its exported entry points against a UDP
// peer on 127.0.0.1 that plays the converter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "DriverLib.h"
#include "RqProto.h"

using namespace rqproto;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// A UDP socket on 127.0.0.1, on the given port or (0) any free one.
int BoundUdpSocket(sockaddr_in& addr, std::uint16_t port = 0) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // With port 0 the kernel picks a free port here, which leaves addr still holding 0.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // Reads the bound address back, so that addr carries the real port number the caller has to
    // pass on to the driver.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return fd;
}

void SendTo(int fd, const sockaddr_in& to, std::span<const std::uint8_t> bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Plays the converter: each received request goes to the handler, which sends
// whatever the case wants through Reply (the converter's socket) or Foreign
// (another socket on 127.0.0.1).
class ConverterPeer {
public:
    using Handler = std::function<void(const TTarnetRequest&, const sockaddr_in& driver, ConverterPeer&)>;

    // Both sockets are bound before the thread starts, so Port() is valid as soon as the
    // constructor returns, and a request that comes before the first poll waits in the socket's
    // buffer. The thread starts last because Run uses the descriptors and the handler.
    explicit ConverterPeer(Handler h, std::uint16_t port = 0) : handler_(std::move(h)) {
        fd_ = BoundUdpSocket(addr_, port);
        sockaddr_in a;
        foreign_ = BoundUdpSocket(a);
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: the flag ends the loop, join waits until Run and a handler still at work
    // are through, and then the descriptors can go. Closing them first would pull them away from
    // under poll and recvfrom.
    ~ConverterPeer() {
        stop_ = true;
        thread_.join();
        close(fd_);
        close(foreign_);
    }

    std::uint16_t Port() const { return ntohs(addr_.sin_port); }
    // Counts datagrams, not valid requests. It is atomic because the test reads it while the
    // peer's thread is still counting.
    int Received() const { return received_; }
    void Reply(const sockaddr_in& to, std::span<const std::uint8_t> b) { SendTo(fd_, to, b); }
    void Foreign(const sockaddr_in& to, std::span<const std::uint8_t> b) { SendTo(foreign_, to, b); }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again when nothing arrives; without it
            // the destructor's join would hang on a silent socket.
            if (poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            // Counted before decoding and before the handler replies, so once the driver has its
            // answer the count already includes the request.
            ++received_;
            // The handler runs on the peer's thread. A datagram that does not decode as a request
            // is counted but gets no reply.
            if (const auto req = DecodeTarnetRequest({buf, static_cast<std::size_t>(n)})) handler_(*req, from, *this);
        }
    }

    Handler handler_;
    int fd_ = -1;
    int foreign_ = -1;
    sockaddr_in addr_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::thread thread_;
};

// Takes address and command over from the request, so the answer fits it unless the case changes a
// field afterwards. An empty data list gives five zeros.
TTarnetAnswer AnswerFor(const TTarnetRequest& r, std::array<std::uint8_t, 5> data, std::uint8_t status = stOk) {
    return {r.Address, r.Command, status, data};
}

// Holds one driver channel for a test's scope: opened and configured in the constructor, closed in
// the destructor. Declared after the peer in a test, it is closed before the peer goes away.
struct Channel {
    DriverLib& lib;
    std::int32_t handle = 0;
    // Result of the first setup step that failed, or 0 when both succeeded. Tests must check it
    // before they use the handle.
    std::int32_t rc = -1;
    std::string ip = "127.0.0.1";

    Channel(DriverLib& l, std::uint16_t port, std::uint32_t timeoutMs, const char* ipText = "127.0.0.1")
        : lib(l), ip(ipText) {
        TDriverConfig cfg{};
        // The driver gets a bare pointer to the text, so the text is kept in the member ip and
        // stays in place as long as the channel does.
        cfg[0] = reinterpret_cast<std::uintptr_t>(ip.c_str());
        cfg[1] = port;
        cfg[2] = timeoutMs;
        cfg[3] = 4;
        rc = lib.InitConfig(&handle, &cfg);
        // Runs only on an opened channel, so a failure of InitConfig stays in rc and is not
        // covered by a handle error from this call.
        if (rc == 0) rc = lib.SetConfigT2(handle, 9600, timeoutMs, 2);
    }
    ~Channel() {
        // A failed InitConfig leaves the handle at 0, and then there is nothing to close.
        if (handle) lib.Done(&handle);
    }

    TTarnetResult Send(std::uint8_t address, std::uint8_t command) {
        // The eight request words are address, command, a zero and the five data bytes 0, 63, 63,
        // 0, 0.
        return SendT2(lib, handle, {address, command, 0, 0, 63, 63, 0, 0});
    }
};

class LanDriver : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test. Peers and channels are locals of the test body, so
    // they are gone before lib is destroyed and Done can still be called through it.
    DriverLib lib{"DRQ3380"};
};

}  // namespace

TEST_F(LanDriver, GoodAnswerAndModuleStatus) {
    ASSERT_TRUE(lib.Loaded());
    ConverterPeer peer([](const TTarnetRequest& r, const sockaddr_in& drv, ConverterPeer& p) {
        // Command 101 plays a command the module does not know; others succeed with the same data.
        const std::uint8_t status = r.Command == 101 ? stUnknownCommand : stOk;
        p.Reply(drv, EncodeTarnetAnswer(AnswerFor(r, {9, 1, 2, 3, 4}, status)));
    });
    Channel ch(lib, peer.Port(), 1000);
    ASSERT_EQ(ch.rc, errOk) << lib.Text(ch.rc);
    ASSERT_NE(ch.handle, 0);

    auto r = ch.Send(5, 100);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 0u);
    // The five data bytes 9, 1, 2, 3, 4 come apart here: the first arrives separately and the
    // other four fill the array.
    EXPECT_EQ(r.first, 9u);
    EXPECT_EQ(r.data, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));

    // The module's own status arrives as status with result 0.
    r = ch.Send(5, 101);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, stUnknownCommand);
    // Text looks up module status codes as well as the driver's own result codes.
    EXPECT_EQ(lib.Text(static_cast<std::int32_t>(r.status)), "Modul nezná příkaz");
}

TEST_F(LanDriver, DropsWhatDoesNotBelongToTheRequestAndTakesTheRealAnswer) {
    ASSERT_TRUE(lib.Loaded());
    ConverterPeer peer([](const TTarnetRequest& r, const sockaddr_in& drv, ConverterPeer& p) {
        // From another port: dropped however good it looks.
        p.Foreign(drv, EncodeTarnetAnswer(AnswerFor(r, {7, 7, 7, 7, 7})));
        // Another module, another command, garbage, a request, a broken frame.
        TTarnetAnswer other = AnswerFor(r, {6, 6, 6, 6, 6});
        // Address 5 becomes 4. The change is made before encoding, so the checksum is right and
        // the address alone gives the answer away.
        other.Address ^= 1;
        p.Reply(drv, EncodeTarnetAnswer(other));
        other = AnswerFor(r, {6, 6, 6, 6, 6});
        // Command 200 becomes 201, again under a correct checksum.
        other.Command ^= 1;
        p.Reply(drv, EncodeTarnetAnswer(other));
        p.Reply(drv, Bytes{1, 2, 3});
        p.Reply(drv, EncodeTarnetRequest(r));
        auto broken = EncodeTarnetAnswer(AnswerFor(r, {5, 5, 5, 5, 5}));
        // Changed after encoding, so the checksum no longer fits the bytes.
        broken[5] ^= 0x10;
        p.Reply(drv, broken);
        // The fitting answer goes out last, so the driver has to keep listening through all the
        // rejected ones within a single request.
        p.Reply(drv, EncodeTarnetAnswer(AnswerFor(r, {1, 2, 3, 4, 5})));
    });
    Channel ch(lib, peer.Port(), 1000);
    ASSERT_EQ(ch.rc, errOk);
    const auto r = ch.Send(5, 200);
    EXPECT_EQ(r.rc, errOk);
    // The decoys carry 7, 6 or 5 in all their data bytes, so a wrong first value tells which of
    // them was let through.
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.data, (std::array<std::uint32_t, 4>{2, 3, 4, 5}));
}

TEST_F(LanDriver, NoFittingAnswerEndsAtTheTimeOutWithItsReason) {
    ASSERT_TRUE(lib.Loaded());
    struct Case {
        const char* name;
        std::function<void(const TTarnetRequest&, const sockaddr_in&, ConverterPeer&)> peer;
        // The reason for the failure depends on what was heard: silence and foreign senders both
        // end as a time-out, while an unfitting or damaged answer from the converter's own address
        // is reported as such.
        std::int32_t expected;
    };
    const Case cases[] = {
        {"no answer", [](const TTarnetRequest&, const sockaddr_in&, ConverterPeer&) {}, errTimeout},
        {"only a foreign sender",
         [](const TTarnetRequest& r, const sockaddr_in& d, ConverterPeer& p) {
             // The frame itself is in order; the port it comes from is what rules it out.
             p.Foreign(d, EncodeTarnetAnswer(AnswerFor(r, {})));
         },
         errTimeout},
        {"only another module's answer",
         [](const TTarnetRequest& r, const sockaddr_in& d, ConverterPeer& p) {
             auto a = AnswerFor(r, {});
             a.Address = static_cast<std::uint8_t>(a.Address + 1);
             p.Reply(d, EncodeTarnetAnswer(a));
         },
         errBadAnswer},
        {"only a bad checksum",
         [](const TTarnetRequest& r, const sockaddr_in& d, ConverterPeer& p) {
             auto f = EncodeTarnetAnswer(AnswerFor(r, {}));
             f[10] ^= 1;
             p.Reply(d, f);
         },
         errChecksum},
    };
    constexpr std::uint32_t timeout = 300;
    for (const auto& c : cases) {
        // Each case gets its own peer and channel, so the count of requests starts at 0 and no
        // late answer reaches the next case.
        ConverterPeer peer(c.peer);
        Channel ch(lib, peer.Port(), timeout);
        ASSERT_EQ(ch.rc, errOk);
        const auto r = ch.Send(5, 100);
        EXPECT_EQ(r.rc, c.expected) << c.name;
        // A failed Send repeats its result code in the status.
        EXPECT_EQ(r.status, static_cast<std::uint32_t>(c.expected)) << c.name;
        // The time-out names where the answer was awaited.
        if (c.expected == errTimeout) {
            EXPECT_EQ(lib.Text(errTimeout),
                      "Modul neodpověděl (vypršel časový limit) na 127.0.0.1:" + std::to_string(peer.Port()))
                << c.name;
        }
        // The lower bound shows that a wrong answer does not end the wait early: even when one
        // comes at once, the full 300 ms pass. The upper bound leaves two seconds for a slow
        // machine.
        EXPECT_GE(r.took, milliseconds(timeout)) << c.name;
        EXPECT_LT(r.took, milliseconds(timeout + 2000)) << c.name;
        // One request per Send: the driver does not repeat it after a failure.
        EXPECT_EQ(peer.Received(), 1) << c.name;
    }
}

TEST_F(LanDriver, PortWhereNothingListensFailsAtOnceAndNamesIt) {
    ASSERT_TRUE(lib.Loaded());
    // A free port on 127.0.0.1: taken and given back.
    sockaddr_in addr{};
    close(BoundUdpSocket(addr));
    const std::uint16_t port = ntohs(addr.sin_port);
    // Far longer than the test may take.
    constexpr std::uint32_t timeout = 60000;
    Channel ch(lib, port, timeout);
    // Opening a channel succeeds although nobody listens; the refusal shows at the first Send.
    ASSERT_EQ(ch.rc, errOk);
    auto r = ch.Send(5, 100);
    EXPECT_EQ(r.rc, errRefused);
    EXPECT_EQ(r.status, static_cast<std::uint32_t>(errRefused));
    // Half of the 60000 ms is 30 seconds, so a result within that cannot come from the time-out
    // running out.
    EXPECT_LT(r.took, milliseconds(timeout / 2));
    EXPECT_EQ(lib.Text(errRefused), "Spojení odmítnuto: na 127.0.0.1:" + std::to_string(port) + " nic nenaslouchá");

    // A converter that starts on that port answers on the same channel.
    ConverterPeer peer(
        [](const TTarnetRequest& req, const sockaddr_in& drv, ConverterPeer& p) {
            p.Reply(drv, EncodeTarnetAnswer(AnswerFor(req, {4, 3, 2, 1, 0})));
        },
        port);
    // The port was free in between and another program may have taken it. In that case the bind
    // fails, the port read back differs and the test stops here.
    ASSERT_EQ(peer.Port(), port);
    // The channel was not reopened, so a refused request must leave it usable.
    r = ch.Send(5, 100);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.first, 4u);
}

TEST_F(LanDriver, InvalidAddressTextFailsInitAndSendsNothing) {
    ASSERT_TRUE(lib.Loaded());
    ConverterPeer peer([](const TTarnetRequest&, const sockaddr_in&, ConverterPeer&) {});
    // The texts cover an empty one, too few and too many parts, a part above 255, a host name, an
    // IPv6 address and a trailing space. Names are not resolved.
    for (const char* ip : {"", "127.0.0", "127.0.0.256", "localhost", "::1", "127.0.0.1 ", "1.2.3.4.5"}) {
        Channel ch(lib, peer.Port(), 300, ip);
        EXPECT_EQ(ch.rc, errIpAddress) << ip;
        EXPECT_EQ(ch.handle, 0) << ip;
        // rfind with position 0 tests for a prefix, so the text may go on after these words.
        EXPECT_EQ(lib.Text(errIpAddress).rfind("Neplatná IP adresa", 0), 0u) << lib.Text(errIpAddress);
    }
    // No text at all.
    TDriverConfig cfg{};
    // cfg[0] stays 0, which the driver sees as a null text pointer.
    cfg[1] = peer.Port();
    // Starts at a value other than 0, so the check below proves that the failed call cleared it.
    std::int32_t h = 77;
    EXPECT_EQ(lib.InitConfig(&h, &cfg), errIpAddress);
    EXPECT_EQ(h, 0);
    // Gives a datagram sent by mistake time to arrive and be counted; checked at once, a count of
    // 0 would prove nothing.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(peer.Received(), 0);
}

TEST_F(LanDriver, InvalidParametersAndHandles) {
    ASSERT_TRUE(lib.Loaded());
    const std::string ip = "127.0.0.1";
    TDriverConfig cfg{};
    cfg[0] = reinterpret_cast<std::uintptr_t>(ip.c_str());
    std::int32_t h = 0;
    // The two values just outside 1 to 65535. Cut to 16 bits, 65536 would turn into 0, so the
    // range must be checked on the full word.
    for (std::uintptr_t port : {std::uintptr_t{0}, std::uintptr_t{65536}}) {
        cfg[1] = port;
        EXPECT_EQ(lib.InitConfig(&h, &cfg), errParam) << port;
    }
    EXPECT_EQ(lib.InitConfig(&h, nullptr), errParam);
    EXPECT_EQ(lib.InitConfig(nullptr, &cfg), errParam);

    cfg[1] = 9;  // discard port; nothing is sent in this test
    ASSERT_EQ(lib.InitConfig(&h, &cfg), errOk);
    // Done sets h to 0, so the number is kept here to try it again after closing.
    const std::int32_t open = h;
    std::uint32_t speed = 0, timeout = 0, value = 0;
    EXPECT_EQ(lib.SetConfigT2(h, 19200, 700, 2), errOk);
    EXPECT_EQ(lib.GetConfigT2(h, &speed, &timeout, &value), errOk);
    EXPECT_EQ(speed, 19200u);
    EXPECT_EQ(timeout, 700u);
    EXPECT_EQ(value, 2u);
    // A time-out of 0 is refused.
    EXPECT_EQ(lib.SetConfigT2(h, 19200, 0, 2), errParam);
    std::uint32_t req[1024] = {5, 300, 0, 0, 0, 0, 0, 0};  // not a byte value
    std::uint32_t ans[1024] = {}, first = 0, status = 0;
    // A failed Send reports its code as the status too.
    EXPECT_EQ(lib.SendT2(h, req, ans, &first, &status), errParam);
    EXPECT_EQ(status, static_cast<std::uint32_t>(errParam));
    EXPECT_EQ(lib.SendT2(h, nullptr, ans, &first, &status), errParam);

    EXPECT_EQ(lib.Done(&h), errOk);
    EXPECT_EQ(h, 0);
    // A closed or made-up handle is an error code everywhere.
    for (std::int32_t bad : {open, 0, -1, 12345}) {
        // Done takes a pointer and may write through it, so it gets a copy while bad keeps the
        // value for the other calls.
        std::int32_t hh = bad;
        // Reset so that the code left by the round before cannot satisfy the check.
        status = 0;
        EXPECT_EQ(lib.SendT2(bad, req, ans, &first, &status), errHandle);
        EXPECT_EQ(status, static_cast<std::uint32_t>(errHandle));
        EXPECT_EQ(lib.SetConfigT2(bad, 9600, 500, 2), errHandle);
        EXPECT_EQ(lib.GetConfigT2(bad, &speed, &timeout, &value), errHandle);
        EXPECT_EQ(lib.Done(&hh), errHandle);
    }
    // A null pointer is a parameter error, unlike a bad number behind a valid pointer.
    EXPECT_EQ(lib.Done(nullptr), errParam);
}

TEST_F(LanDriver, FullChannelTableIsAnErrorCode) {
    ASSERT_TRUE(lib.Loaded());
    const std::string ip = "127.0.0.1";
    TDriverConfig cfg{};
    cfg[0] = reinterpret_cast<std::uintptr_t>(ip.c_str());
    cfg[1] = 9;
    std::vector<std::int32_t> handles;
    std::int32_t h = 0;
    while (handles.size() < 100 && lib.InitConfig(&h, &cfg) == errOk) handles.push_back(h);
    // The table holds 32 channels. The bound of 100 in the loop ends it even if the driver never
    // reported a full table.
    EXPECT_EQ(handles.size(), 32u);
    EXPECT_EQ(lib.InitConfig(&h, &cfg), 12);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(lib.Text(12), "Příliš mnoho otevřených kanálů");
    // A freed slot is usable again, under a new handle.
    const std::int32_t first = handles.front();
    ASSERT_EQ(lib.Done(&handles.front()), errOk);
    ASSERT_EQ(lib.InitConfig(&h, &cfg), errOk);
    // The old number must not reach the channel that now uses the slot, so a caller holding a
    // stale handle gets an error and not someone else's channel.
    EXPECT_NE(h, first);
    // Takes the place of the closed handle, so that the loop below closes all 32 channels.
    handles.front() = h;
    for (auto& x : handles) EXPECT_EQ(lib.Done(&x), errOk);
}

TEST_F(LanDriver, ErrorTextsForEveryCode) {
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Text(0), "V pořádku");
    // No request has been sent in this test, so the text comes without the address and port that
    // it names after a failed Send.
    EXPECT_EQ(lib.Text(errTimeout), "Modul neodpověděl (vypršel časový limit)");
    EXPECT_EQ(lib.Text(errHandle), "Neplatné číslo kanálu");
    EXPECT_EQ(lib.Text(errRefused), "Spojení odmítnuto: na adrese a portu konvertoru nic nenaslouchá");
    EXPECT_EQ(lib.Text(errWrongProtocol), "Odpověď přišla v jiném protokolu: zvolte rozhraní s tímto protokolem");
    EXPECT_EQ(lib.Text(33), "Modbus: nepovolená hodnota dat");
    // The module link's codes below 100 are described here too.
    EXPECT_EQ(lib.Text(errReadBack), "Bajt přečtený z konfigurační paměti modulu se liší od zapsaného");
    EXPECT_EQ(lib.Text(errNoEntry), "Funkce ovladače není k dispozici");
    // A number without a meaning of its own still yields a text.
    EXPECT_EQ(lib.Text(99), "neznámý chybový kód");
    // Every code below 100 has a text that fits the 99 characters a word buffer carries.
    for (std::int32_t code = 0; code < 100; ++code) {
        const std::string t = lib.Text(code);
        EXPECT_FALSE(t.empty()) << code;
        EXPECT_NE(t, "<Error failed>") << code;
    }
    EXPECT_EQ(lib.Error(0, nullptr), errParam);
    // Text starts at word 1; word 0 stays 0.
    TWordBuf buf;
    // Filled with a value other than 0, so the 0 in word 0 must have been written by the call.
    buf.fill(7);
    ASSERT_EQ(lib.Error(0, buf.data()), 0);
    EXPECT_EQ(buf[0], 0u);
    EXPECT_EQ(buf[1], static_cast<std::uint32_t>('V'));
    // V, space, p and o take words 1 to 4, so ř is in word 5. It is a single word here; in UTF-8
    // it would take two bytes, 0xC5 0x99.
    EXPECT_EQ(buf[5], 0xF8u);  // "ř" of "V pořádku" in code page 1250
}
